// SPDX-License-Identifier: GPL-3.0-or-later
// Account passwords in a real Secret Service (gnome-keyring-daemon on a
// private session bus): a new account's password goes to the keyring and
// Account.cfg holds only the marker; a scrambled password moves there when
// the account is saved; a changed one stays scrambled until the keyring has
// it; the next start reads it back; deleting the account deletes the entry.
// Without a keyring (and as user nobody, who cannot reach it) the scrambled
// form stays, with one log line.
#include "AccountConfig.h"
#include "AccountPasswords.h"
#include "ExternalServersClass.h"
#include "IniFile.h"
#include "Logs.h"
#include "OAuthTokenSource.h"
#include "OAuthTokenStore.h"
#include "PasswordScrambler.h"
#include "Runtime.h"
#include "SessionBus.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <qt6keychain/keychain.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = 20000;
const QByteArray kPassword = "Keyring-Secret-7";

QByteArray storedPassword(const QString &dir)
{
    return IniFile(AccountConfigPath(dir)).readString("Server", "Password");
}

QByteArray fileBytes(const QString &dir)
{
    QFile f(AccountConfigPath(dir));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What the keyring holds for an account: the password, or nullopt when it has
// no entry (or did not answer).
std::optional<QByteArray> keyringEntry(const QString &dir)
{
    auto *job = new QKeychain::ReadPasswordJob(u"Quorvel"_s);
    job->setKey(dir);
    std::optional<std::optional<QByteArray>> got;
    QObject::connect(job, &QKeychain::Job::finished, [&](QKeychain::Job *j) {
        auto *r = static_cast<QKeychain::ReadPasswordJob *>(j);
        got = r->error() == QKeychain::NoError ? std::optional(r->binaryData()) : std::nullopt;
    });
    job->start();
    QDeadlineTimer deadline(kWaitMs);
    while (!got && !deadline.hasExpired())
        QTest::qWait(20);
    return got.value_or(std::nullopt);
}

int logLinesWith(const Logs &logs, const QByteArray &text)
{
    int n = 0;
    for (const QByteArray &r : logs.records(LogKind::Connector))
        n += r.contains(text) ? 1 : 0;
    return n;
}

bool passwordLogged(const Logs &logs)
{
    for (const QByteArray &r : logs.records(LogKind::Connector)) {
        if (r.contains(kPassword))
            return true;
    }
    return false;
}

} // namespace

class TestKeyring : public QObject
{
    Q_OBJECT

    PrivateSessionBus m_bus;
    QTemporaryDir m_tmp;
    // Where the passwords made here log (the runtime's engine has its own).
    Logs m_logs;
    int m_serial = 0;

    AccountSettings account()
    {
        AccountSettings a;
        a.Name = "work " + QByteArray::number(++m_serial);
        a.Server = "pop.example.org";
        a.User = "alice";
        a.Password = kPassword;
        a.Directory = m_tmp.filePath(QString::fromLatin1(a.Name));
        return a;
    }

    // Waits until the keyring has told the outcome of count calls.
    static bool settle(QSignalSpy &answered, int count)
    {
        QDeadlineTimer deadline(kWaitMs);
        while (answered.count() < count && !deadline.hasExpired())
            QTest::qWait(20);
        return answered.count() >= count;
    }

    // The fallback runs alone: in a child when asked for, else here when no
    // keyring could be started.
    static bool childMode() { return qEnvironmentVariableIsSet("QUORVEL_KEYRING_CHILD"); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        if (childMode())
            return;
        const QString busProblem = m_bus.start();
        if (!busProblem.isEmpty())
            QSKIP(qPrintable(busProblem));
        m_bus.becomeSessionBus();
        const QString problem = m_bus.startSecretService();
        if (!problem.isEmpty())
            QSKIP(qPrintable(problem));
    }

    void newAccountGoesToTheKeyring()
    {
        if (childMode())
            QSKIP("the fallback child runs only the fallback");
        ExternalServersClass accounts;
        AccountPasswords passwords(accounts, m_logs);
        QSignalSpy moved(&passwords, &AccountPasswords::moved);
        const AccountSettings a = account();
        accounts.CreateAccount(a);
        QTRY_COMPARE_WITH_TIMEOUT(moved.count(), 1, kWaitMs);
        QCOMPARE(storedPassword(a.Directory), QByteArray(kKeyringPasswordMarker));
        QVERIFY(!fileBytes(a.Directory).contains(kPassword));
        QCOMPARE(keyringEntry(a.Directory), std::optional(kPassword));
        QVERIFY(accounts.At(0).Settings.PasswordInKeyring);
        QCOMPARE(accounts.At(0).Settings.Password, kPassword);

        // The next start: the marker is read, the password comes from the keyring.
        ExternalServersClass next;
        const LoadedAccount loaded = LoadAccountConfig(a.Directory);
        QVERIFY(!loaded.passwordCorrupted);
        QVERIFY(loaded.settings.PasswordInKeyring);
        QVERIFY(loaded.settings.Password.isEmpty());
        next.AddAccount(loaded.settings);
        AccountPasswords again(next, m_logs);
        QVERIFY(again.loadAll(kWaitMs));
        QCOMPARE(next.At(0).Settings.Password, kPassword);
        QVERIFY(!passwordLogged(m_logs));
    }

    // A hand-written or older Account.cfg: works as it is, moves when saved.
    void scrambledPasswordMovesWhenSaved()
    {
        if (childMode())
            QSKIP("the fallback child runs only the fallback");
        AccountSettings a = account();
        QVERIFY(ExternalServersClass::CreateAccountDirectories(a.Directory));
        QVERIFY(SaveAccountConfig(a));
        const QByteArray scrambled = storedPassword(a.Directory);
        QCOMPARE(UnscramblePassword(scrambled), std::optional(kPassword));

        ExternalServersClass accounts;
        accounts.AddAccount(LoadAccountConfig(a.Directory).settings);
        AccountPasswords passwords(accounts, m_logs);
        QVERIFY(passwords.loadAll(kWaitMs));
        QCOMPARE(accounts.At(0).Settings.Password, kPassword);
        QCOMPARE(storedPassword(a.Directory), scrambled); // loading alone moves nothing

        QSignalSpy moved(&passwords, &AccountPasswords::moved);
        QVERIFY(accounts.ChangeAccount(0, accounts.At(0).Settings));
        QTRY_COMPARE_WITH_TIMEOUT(moved.count(), 1, kWaitMs);
        QCOMPARE(storedPassword(a.Directory), QByteArray(kKeyringPasswordMarker));
        QCOMPARE(keyringEntry(a.Directory), std::optional(kPassword));
    }

    // A new password: scrambled at once (the keyring's is the old one), the
    // marker again once the keyring holds the new one; deleting the account
    // deletes its entry.
    void changedPasswordThenDelete()
    {
        if (childMode())
            QSKIP("the fallback child runs only the fallback");
        ExternalServersClass accounts;
        AccountPasswords passwords(accounts, m_logs);
        QSignalSpy moved(&passwords, &AccountPasswords::moved);
        const AccountSettings a = account();
        accounts.CreateAccount(a);
        QTRY_COMPARE_WITH_TIMEOUT(moved.count(), 1, kWaitMs);

        AccountSettings changed = accounts.At(0).Settings;
        changed.Password = "Another-Secret-8";
        QVERIFY(accounts.ChangeAccount(0, changed));
        QCOMPARE(UnscramblePassword(storedPassword(a.Directory)),
                 std::optional(QByteArray("Another-Secret-8")));
        QTRY_COMPARE_WITH_TIMEOUT(moved.count(), 2, kWaitMs);
        QCOMPARE(storedPassword(a.Directory), QByteArray(kKeyringPasswordMarker));
        QCOMPARE(keyringEntry(a.Directory), std::optional(QByteArray("Another-Secret-8")));

        // Saved again unchanged: the marker stays, nothing is written.
        QVERIFY(accounts.ChangeAccount(0, accounts.At(0).Settings));
        QCOMPARE(storedPassword(a.Directory), QByteArray(kKeyringPasswordMarker));

        QSignalSpy answered(&passwords, &AccountPasswords::answered);
        QVERIFY(accounts.DeleteAccount(0, true));
        QVERIFY(settle(answered, 1));
        QCOMPARE(keyringEntry(a.Directory), std::nullopt);
    }

    // The marker without an entry (a keyring reset, a copied folder): the
    // start goes on, the password is empty, a log line names the account;
    // the marker stays until the user types the password again.
    void markerWithoutEntry()
    {
        if (childMode())
            QSKIP("the fallback child runs only the fallback");
        AccountSettings a = account();
        a.PasswordInKeyring = true;
        QVERIFY(ExternalServersClass::CreateAccountDirectories(a.Directory));
        QVERIFY(SaveAccountConfig(a));
        ExternalServersClass accounts;
        accounts.AddAccount(LoadAccountConfig(a.Directory).settings);
        AccountPasswords passwords(accounts, m_logs);
        const int before = logLinesWith(m_logs, "not read from the keyring");
        QVERIFY(passwords.loadAll(kWaitMs));
        QVERIFY(accounts.At(0).Settings.Password.isEmpty());
        QCOMPARE(logLinesWith(m_logs, "not read from the keyring") - before, 1);
        QVERIFY(accounts.ChangeAccount(0, accounts.At(0).Settings));
        QCOMPARE(storedPassword(a.Directory), QByteArray(kKeyringPasswordMarker));
    }

    // Deleted with its files kept: the kept Account.cfg gets the scrambled
    // form back before the entry goes, so adding the folder again works.
    void deleteKeepingTheFiles()
    {
        if (childMode())
            QSKIP("the fallback child runs only the fallback");
        ExternalServersClass accounts;
        AccountPasswords passwords(accounts, m_logs);
        QSignalSpy moved(&passwords, &AccountPasswords::moved);
        const AccountSettings a = account();
        accounts.CreateAccount(a);
        QTRY_COMPARE_WITH_TIMEOUT(moved.count(), 1, kWaitMs);
        QSignalSpy answered(&passwords, &AccountPasswords::answered);
        QVERIFY(accounts.DeleteAccount(0, false));
        QVERIFY(settle(answered, 1));
        QCOMPARE(UnscramblePassword(storedPassword(a.Directory)), std::optional(kPassword));
        QCOMPARE(keyringEntry(a.Directory), std::nullopt);
    }

    // An OAuth2 account's tokens go with it, unless another account signs in
    // as the same user of the same provider.
    void deleteForgetsTheTokens()
    {
        if (childMode())
            QSKIP("the fallback child runs only the fallback");
        OAuthTokenStore tokens(m_tmp.filePath(u"OAuth2Tokens.json"_s), m_logs);
        ExternalServersClass accounts;
        AccountPasswords passwords(accounts, m_logs);
        passwords.setTokenStore(&tokens);
        AccountSettings a = account();
        a.AuthType = AuthType::XOAuth2;
        a.OAuthProvider = "Test";
        a.Password.clear();
        AccountSettings twin = account();
        twin.AuthType = a.AuthType;
        twin.OAuthProvider = a.OAuthProvider;
        twin.Password.clear();
        const QString key = OAuthTokenSource::storeKey(a);
        std::optional<bool> written;
        tokens.write(key, {"at-1", "rt-1", {}}, [&](bool ok, const QString &) { written = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(written.has_value(), kWaitMs);
        QVERIFY(*written);
        QVERIFY(!tokens.usesFile());
        accounts.CreateAccount(a);
        accounts.CreateAccount(twin);
        const auto stored = [&] {
            std::optional<std::optional<OAuthTokens>> got;
            tokens.read(key,
                        [&](const std::optional<OAuthTokens> &t, const QString &) { got = t; });
            QDeadlineTimer deadline(kWaitMs);
            while (!got && !deadline.hasExpired())
                QTest::qWait(20);
            return got.has_value() && got->has_value();
        };
        QVERIFY(accounts.DeleteAccount(0, true));
        QTest::qWait(300);
        QVERIFY(stored()); // the twin still uses them
        QVERIFY(accounts.DeleteAccount(0, true));
        QTRY_VERIFY_WITH_TIMEOUT(!stored(), kWaitMs);
    }

    // An account made again on the folder of one whose password is in the
    // keyring (the wizard keeps the marker): the entry fills the password in.
    void madeAgainOnTheFolder()
    {
        if (childMode())
            QSKIP("the fallback child runs only the fallback");
        ExternalServersClass first;
        AccountPasswords firstPasswords(first, m_logs);
        QSignalSpy moved(&firstPasswords, &AccountPasswords::moved);
        AccountSettings a = account();
        first.CreateAccount(a);
        QTRY_COMPARE_WITH_TIMEOUT(moved.count(), 1, kWaitMs);

        ExternalServersClass again;
        AccountPasswords passwords(again, m_logs);
        QSignalSpy answered(&passwords, &AccountPasswords::answered);
        a.Password.clear();
        a.PasswordInKeyring = true;
        again.CreateAccount(a);
        QVERIFY(settle(answered, 1));
        QCOMPARE(again.At(0).Settings.Password, kPassword);
        QCOMPARE(storedPassword(a.Directory), QByteArray(kKeyringPasswordMarker));
    }

    // The program's start: the keyring's password is in memory when start()
    // returns, before the first check can begin.
    void runtimeReadsThePasswordsAtStart()
    {
        if (childMode())
            QSKIP("the fallback child runs only the fallback");
        const QString home = m_tmp.filePath(u"runtime-home"_s);
        const QString run = m_tmp.filePath(u"runtime-run"_s);
        QVERIFY(QDir().mkpath(home + u"/MailData"_s));
        QVERIFY(QDir().mkpath(run));
        QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("QUORVEL_HOME", home.toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", run.toLocal8Bit());
        AccountSettings a = account();
        a.Directory = home + u"/MailData/work"_s;
        {
            ExternalServersClass before;
            AccountPasswords passwords(before, m_logs);
            QSignalSpy moved(&passwords, &AccountPasswords::moved);
            before.CreateAccount(a);
            QTRY_COMPARE_WITH_TIMEOUT(moved.count(), 1, kWaitMs);
        }
        QFile config(home + u"/Config.ini"_s);
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("[Accounts]\r\n0=" + QFile::encodeName(a.Directory) + "\r\n");
        config.close();

        Runtime::Options options;
        options.headless = true;
        options.startupDelayMs = 10;
        Runtime runtime(options);
        QVERIFY(runtime.start());
        ExternalServersClass &accounts = runtime.engine().accounts();
        QCOMPARE(accounts.Count(), 1);
        QVERIFY(accounts.At(0).Settings.PasswordInKeyring);
        QCOMPARE(accounts.At(0).Settings.Password, kPassword);
        runtime.shutdown();
        QCOMPARE(storedPassword(a.Directory), QByteArray(kKeyringPasswordMarker));
        QVERIFY(!passwordLogged(m_logs) && !passwordLogged(runtime.engine().logs()));
    }

    // No keyring answers: the password stays scrambled (and works), one log
    // line says so however often accounts are saved.
    void noKeyringKeepsTheScrambledForm()
    {
        if (!childMode()) {
            // A bus address nobody listens on; this process's bus is the
            // keyring's, so the fallback runs in a child.
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(u"QUORVEL_KEYRING_CHILD"_s, u"1"_s);
            env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path=/nonexistent/quorvel-bus"_s);
            child.setProcessEnvironment(env);
            child.start(QCoreApplication::applicationFilePath(),
                        {u"noKeyringKeepsTheScrambledForm"_s});
            QVERIFY(child.waitForFinished(120000));
            QVERIFY2(child.exitCode() == 0, child.readAllStandardOutput().constData());
            return;
        }
        ExternalServersClass accounts;
        AccountPasswords passwords(accounts, m_logs);
        QSignalSpy answered(&passwords, &AccountPasswords::answered);
        const AccountSettings a = account();
        accounts.CreateAccount(a);
        QVERIFY(settle(answered, 1));
        QVERIFY(!passwords.keyringAnswers());
        QCOMPARE(UnscramblePassword(storedPassword(a.Directory)), std::optional(kPassword));
        QVERIFY(!accounts.At(0).Settings.PasswordInKeyring);
        const AccountSettings b = account();
        accounts.CreateAccount(b);
        QVERIFY(accounts.ChangeAccount(0, accounts.At(0).Settings));
        QTest::qWait(200);
        QCOMPARE(UnscramblePassword(storedPassword(b.Directory)), std::optional(kPassword));
        QCOMPARE(logLinesWith(m_logs, "No keyring answers"), 1);
        QVERIFY(!passwordLogged(m_logs));
        // The next start finds it without a keyring.
        const LoadedAccount loaded = LoadAccountConfig(a.Directory);
        QCOMPARE(loaded.settings.Password, kPassword);
        QVERIFY(!loaded.settings.PasswordInKeyring);
    }

    // User nobody cannot reach this keyring's bus: the same fallback.
    void asNobodyKeepsTheScrambledForm()
    {
        if (childMode())
            QSKIP("the fallback child runs only the fallback");
        if (::geteuid() != 0)
            QSKIP("needs root, to run as user nobody");
        const QString runuser = QStandardPaths::findExecutable(
            u"runuser"_s, {u"/usr/sbin"_s, u"/sbin"_s, u"/usr/bin"_s});
        if (runuser.isEmpty())
            QSKIP("needs runuser");
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"QUORVEL_KEYRING_CHILD"_s, u"1"_s);
        env.insert(u"HOME"_s, u"/nonexistent"_s);
        env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, m_bus.address());
        child.setProcessEnvironment(env);
        child.start(runuser,
                    {u"-u"_s, u"nobody"_s, u"--"_s, QCoreApplication::applicationFilePath(),
                     u"noKeyringKeepsTheScrambledForm"_s});
        QVERIFY(child.waitForFinished(120000));
        const QByteArray out = child.readAllStandardOutput() + child.readAllStandardError();
        QVERIFY2(child.exitCode() == 0, out.constData());
        QVERIFY2(out.contains("PASS   : TestKeyring::noKeyringKeepsTheScrambledForm"),
                 out.constData());
    }
};

QTEST_GUILESS_MAIN(TestKeyring)
#include "tst_keyring.moc"
