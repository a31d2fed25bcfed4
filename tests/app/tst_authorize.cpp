// SPDX-License-Identifier: GPL-3.0-or-later
// quorvel --authorize ACCOUNT, run as the real program against the test's own
// OAuth2 provider on loopback; the test plays the browser by opening the
// printed address.
#include "../common/OAuthServer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

using namespace Qt::StringLiterals;

// Runs the built program as a separate process with --authorize and checks its exit code, its
// output and the token file it leaves or must not leave. Every data row gets a fresh home in a
// temporary folder; what rows share is the provider started by initTestCase, whose addresses
// makeHome writes into the providers file. A row calls makeHome first, then prepare or
// prepareAsNobody, then runAndBrowse, which feeds the printed address to a network client until
// the program exits.
class TestAuthorize : public QObject
{
    Q_OBJECT

    std::unique_ptr<OAuthServer> m_provider;

    static bool writeFile(const QString &path, const QByteArray &bytes)
    {
        // The result needs no check: without the folder, the open below fails and the caller gets
        // false.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
    }
    // A file that can't be opened reads as empty. Parsed as JSON that gives an empty object, so a
    // missing token file fails the contains() checks.
    static QByteArray readAll(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // A home with one account "Work" (of the given AuthType and provider) and
    // the providers file naming the test's provider under "Test".
    bool makeHome(const QTemporaryDir &tmp, int authType, const QByteArray &provider,
                  const QByteArray &clientId = "quorvel-test")
    {
        // Config.ini points to the account folder, and Account.cfg names the provider section to
        // look up in OAuth2.ini. The user "alice" and the default client id are the ones
        // initTestCase gives the provider; a test that passes another client id gets refused
        // there. The first write that fails ends the chain with false.
        const QString home = tmp.filePath(u"home"_s);
        const QString account = home + u"/MailData/Work"_s;
        return writeFile(home + u"/Config.ini"_s,
                         "[Accounts]\r\n0=" + QFile::encodeName(account) + "\r\n") &&
               writeFile(account + u"/Account.cfg"_s,
                         "[Global]\r\nName=Work\r\n[Server]\r\nServer=pop.example.test\r\n"
                         "Port=995\r\nUser=alice\r\nSecurity=1\r\nAuthType=" +
                             QByteArray::number(authType) + "\r\nOAuthProvider=" + provider +
                             "\r\n") &&
               writeFile(
                   home + u"/OAuth2.ini"_s,
                   "[Test]\r\nAuthorizationUrl=" + m_provider->url(u"/authorize"_s).toEncoded() +
                       "\r\nTokenUrl=" + m_provider->url(u"/token"_s).toEncoded() +
                       "\r\nScope=mail offline_access\r\nClientId=" + clientId + "\r\n");
    }

    static QString runuser()
    {
        // The search path of an ordinary user often lacks /usr/sbin. The fallback may not exist
        // either, so the caller has to check the result before running it.
        const QString found = QStandardPaths::findExecutable(u"runuser"_s);
        return found.isEmpty() ? u"/usr/sbin/runuser"_s : found;
    }

    // The program as user nobody (file modes mean nothing to root), in a home
    // nobody owns.
    static bool prepareAsNobody(QProcess &p, const QTemporaryDir &tmp, const QStringList &arguments)
    {
        // ExeOther lets nobody pass through the temporary folder, which belongs to root, to reach
        // the home inside it, without being able to list it.
        if (!QFile::setPermissions(tmp.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                   QFile::ExeOwner | QFile::ExeOther))
            return false;
        // The colon after the name also hands the files to nobody's login group. makeHome must
        // have run by now, because files written later keep the owner who wrote them.
        if (QProcess::execute(u"chown"_s, {u"-R"_s, u"nobody:"_s, tmp.filePath(u"home"_s)}) != 0)
            return false;
        // The home is the runtime folder too: Qt refuses one others may read
        // and falls back to a folder every process of the user shares.
        if (!QFile::setPermissions(tmp.filePath(u"home"_s),
                                   QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return false;
        // env sets the variables after the change of user, so they don't depend on what runuser
        // passes on. The "--" ends runuser's own options. The bus address leads nowhere, so no
        // keyring answers here either.
        p.setProgram(runuser());
        p.setArguments(QStringList{u"-u"_s, u"nobody"_s, u"--"_s, u"env"_s,
                                   u"QUORVEL_HOME="_s + tmp.filePath(u"home"_s),
                                   u"XDG_RUNTIME_DIR="_s + tmp.filePath(u"home"_s),
                                   u"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"_s,
                                   QStringLiteral(QUORVEL_BINARY_DIR "/bin/quorvel")} +
                       arguments);
        return true;
    }

    static void prepare(QProcess &p, const QTemporaryDir &tmp, const QStringList &arguments)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"QUORVEL_HOME"_s, tmp.filePath(u"home"_s));
        env.insert(u"XDG_RUNTIME_DIR"_s, tmp.filePath(u"home"_s));
        // No keyring answers here: the tokens go to the owner-only file.
        env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path=/nonexistent/quorvel-test-bus"_s);
        // A platform plugin chosen for the test's own run must not carry over to the program.
        env.remove(u"QT_QPA_PLATFORM"_s);
        p.setProcessEnvironment(env);
        p.setProgram(QStringLiteral(QUORVEL_BINARY_DIR "/bin/quorvel"));
        p.setArguments(arguments);
    }

    // Runs --authorize, opening the printed address like a browser would.
    static int runAndBrowse(QProcess &p, QByteArray *out, QByteArray *err, int *opened)
    {
        QNetworkAccessManager browser;
        p.start();
        // -1 stands for a program that did not start or crashed. No row expects it, so either case
        // fails the comparison of exit codes.
        if (!p.waitForStarted())
            return -1;
        *opened = 0;
        while (p.state() != QProcess::NotRunning) {
            // Wakes up for standard output only; the short limit makes sure that standard error is
            // drained as well while the program runs.
            p.waitForReadyRead(100);
            *out += p.readAllStandardOutput();
            *err += p.readAllStandardError();
            // Everything collected so far is scanned again in each round, and *opened keeps the
            // address from being fetched twice. It is therefore 0 or 1: whether an address was
            // printed, not how many.
            for (const QByteArray &line : out->split('\n')) {
                if (*opened == 0 && line.startsWith("http")) {
                    ++*opened;
                    // Qt 6 follows redirects by itself, so one request is enough to go from the
                    // provider back to the program.
                    QNetworkReply *r = browser.get(QNetworkRequest(QUrl(QString::fromUtf8(line))));
                    QObject::connect(r, &QNetworkReply::finished, r, &QObject::deleteLater);
                }
            }
            // waitForReadyRead does not run the test's event loop. Without this call the browser's
            // request would stall while the program waits for its answer.
            QCoreApplication::processEvents();
            if (p.state() != QProcess::NotRunning && QTest::currentTestFailed())
                break;
        }
        // Output written between the last read in the loop and the exit is collected after this,
        // so the closing message is not lost.
        p.waitForFinished();
        *out += p.readAllStandardOutput();
        *err += p.readAllStandardError();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_provider = std::make_unique<OAuthServer>();
        // A skip in initTestCase skips all the tests, since none can run without the provider.
        if (!m_provider->error().isEmpty())
            QSKIP(qPrintable(m_provider->error()));
        // The program must present this client id; the row "provider refuses the client" fails at
        // this setting.
        QVERIFY(m_provider->configure(u"client_id"_s, "quorvel-test"));
        QVERIFY(m_provider->configure(u"user"_s, "alice"));
        QVERIFY(m_provider->configure(u"expires_in"_s, "3600"));
    }

    // Signed in: the tokens are in the owner-only file, keyed by provider and
    // user, and neither token appears in anything the program printed.
    void storesTokensWithoutPrintingThem_data()
    {
        QTest::addColumn<int>("authType");
        QTest::newRow("XOAUTH2") << 2;
        QTest::newRow("OAUTHBEARER") << 3;
    }
    void storesTokensWithoutPrintingThem()
    {
        QFETCH(int, authType);
        QTemporaryDir tmp;
        QVERIFY(makeHome(tmp, authType, "Test"));
        QProcess p;
        // The account name as typed: case does not matter, as elsewhere.
        prepare(p, tmp, {u"--authorize"_s, u"work"_s});
        QByteArray out, err;
        int opened = 0;
        // The provider lives through all rows, so its count may already include codes of an
        // earlier one; only the difference belongs to this run.
        const int codesBefore = m_provider->count(u"code"_s);
        QCOMPARE(runAndBrowse(p, &out, &err, &opened), 0);
        QCOMPARE(opened, 1);
        QCOMPARE(m_provider->count(u"code"_s) - codesBefore, 1);
        QVERIFY2(out.contains("Account \"Work\" is signed in with Test"), out.constData());

        const QString file = tmp.filePath(u"home/OAuth2Tokens.json"_s);
        // Only the group and other bits are kept, and none may be set: mode 0600 leaves nothing,
        // 0640 would leave ReadGroup.
        QCOMPARE(QFile::permissions(file) &
                     (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
        const QJsonObject all = QJsonDocument::fromJson(readAll(file)).object();
        // The key is made of the section name in OAuth2.ini and User in Account.cfg.
        QVERIFY(all.contains(u"Test/alice"_s));
        const QJsonObject tokens = all.value(u"Test/alice"_s).toObject();
        const QByteArray access = tokens.value(u"access_token"_s).toString().toUtf8();
        const QByteArray refresh = tokens.value(u"refresh_token"_s).toString().toUtf8();
        // A missing token reads as empty, and contains() finds an empty array in any text. A very
        // short one could turn up in the output by chance, so the length is checked before the
        // search.
        QVERIFY(access.size() >= 8);
        QVERIFY(refresh.size() >= 8);
        for (const QByteArray &printed : {out, err}) {
            QVERIFY(!printed.contains(access));
            QVERIFY(!printed.contains(refresh));
        }
    }

    // Refused before any address is printed or any port opened, with a line
    // saying why; or refused by the provider after the browser came back.
    void refused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("authType");
        QTest::addColumn<QByteArray>("provider");
        QTest::addColumn<QByteArray>("clientId");
        // In these rows 2 goes with a refusal before the browser is needed, and 5 with a sign-in
        // that failed afterwards.
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("error");
        QTest::addColumn<bool>("browsed");
        QTest::newRow("unknown account")
            << QStringList{u"--authorize"_s, u"Home"_s} << 2 << QByteArray("Test")
            << QByteArray("quorvel-test") << 2
            << QByteArray("quorvel: no account named \"Home\"; known accounts: Work") << false;
        QTest::newRow("no account name")
            << QStringList{u"--authorize"_s} << 2 << QByteArray("Test")
            << QByteArray("quorvel-test") << 2 << QByteArray("--authorize needs an account name")
            << false;
        // Provider and client id are good here, so AuthType 0 alone causes the refusal.
        QTest::newRow("password account") << QStringList{u"--authorize"_s, u"Work"_s} << 0
                                          << QByteArray("Test") << QByteArray("quorvel-test") << 2
                                          << QByteArray("does not sign in with OAuth2") << false;
        // Only the start of the message is compared; the wording after the account name is left
        // open.
        QTest::newRow("provider not described")
            << QStringList{u"--authorize"_s, u"Work"_s} << 2 << QByteArray("Elsewhere")
            << QByteArray("quorvel-test") << 2 << QByteArray("account \"Work\": ") << false;
        QTest::newRow("provider refuses the client")
            << QStringList{u"--authorize"_s, u"Work"_s} << 3 << QByteArray("Test")
            << QByteArray("someone-else") << 5 << QByteArray("sign-in failed: ") << true;
    }
    void refused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, authType);
        QFETCH(QByteArray, provider);
        QFETCH(QByteArray, clientId);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, error);
        QFETCH(bool, browsed);
        QTemporaryDir tmp;
        QVERIFY(makeHome(tmp, authType, provider, clientId));
        QProcess p;
        prepare(p, tmp, arguments);
        QByteArray out, err;
        int opened = 0;
        QCOMPARE(runAndBrowse(p, &out, &err, &opened), exitCode);
        QVERIFY2(err.contains(error), err.constData());
        // For the rows refused early, 0 also shows that no address was printed, since runAndBrowse
        // would have opened it.
        QCOMPARE(opened, browsed ? 1 : 0);
        QVERIFY(!out.contains("signed in"));
        // A refused sign-in must not leave even an empty token file behind.
        QVERIFY(!QFile::exists(tmp.filePath(u"home/OAuth2Tokens.json"_s)));
    }

    // As an unprivileged user: the token file is made owner-only, and one the
    // user can't read (here: root's own) is neither read nor written over.
    void tokenFileAsUnprivilegedUser_data()
    {
        QTest::addColumn<bool>("foreignFile");
        QTest::newRow("new file") << false;
        QTest::newRow("unreadable file") << true;
    }
    void tokenFileAsUnprivilegedUser()
    {
        QFETCH(bool, foreignFile);
        // Giving files to another user and starting a program as that user both need root.
        if (::geteuid() != 0)
            QSKIP("needs root, to run the program as user nobody");
        if (!QFile::exists(runuser()))
            QSKIP("needs runuser, to run the program as user nobody");
        QTemporaryDir tmp;
        QVERIFY(makeHome(tmp, 2, "Test"));
        QProcess p;
        QVERIFY(prepareAsNobody(p, tmp, {u"--authorize"_s, u"Work"_s}));
        const QString file = tmp.filePath(u"home/OAuth2Tokens.json"_s);
        const QByteArray foreign = "{\"Test/bob\": {\"access_token\": \"bob-at\"}}";
        if (foreignFile) {
            // Written after prepareAsNobody, whose recursive chown would otherwise give this file
            // to nobody too. With owner root and mode 0600 the program can't open it.
            QVERIFY(writeFile(file, foreign));
            QVERIFY(QProcess::execute(u"chown"_s, {u"root:"_s, file}) == 0);
            QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner));
        }
        QByteArray out, err;
        int opened = 0;
        const int rc = runAndBrowse(p, &out, &err, &opened);
        // Holds for both rows: an unreadable token file stops the run only after the address was
        // printed.
        QCOMPARE(opened, 1);
        if (foreignFile) {
            QCOMPARE(rc, 5);
            QVERIFY2(err.contains("the tokens could not be stored: cannot read"), err.constData());
            // The folder belongs to nobody, who could therefore replace the file without being
            // able to read it. Comparing the content rules that out; the test itself runs as root
            // and can read it.
            QCOMPARE(readAll(file), foreign);
            return;
        }
        QVERIFY2(rc == 0, err.constData());
        const QFileInfo info(file);
        QCOMPARE(info.owner(), u"nobody"_s);
        // The User bits tell what the user running the test may do, here root, so they are masked
        // out. What remains must be exactly read and write for the owner.
        QCOMPARE(info.permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                 QFile::ReadOwner | QFile::WriteOwner);
        QVERIFY(QJsonDocument::fromJson(readAll(file)).object().contains(u"Test/alice"_s));
    }
};

// Creates the application object before the tests run; the event loop and the network client need
// it.
QTEST_MAIN(TestAuthorize)
#include "tst_authorize.moc"
