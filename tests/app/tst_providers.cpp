// SPDX-License-Identifier: GPL-3.0-or-later
// The provider list shipped with the program: complete entries, found beside
// the build's bin/ as an install finds it, the domain lookup, OAuth2.ini read
// over it, and the user's client stored owner-only.
#include "MailProviders.h"
#include "OAuthProviders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The tests feed the shipped provider list, small ini files written into temporary folders, or
// both, to the mail and OAuth loaders and compare what comes out. Where both files are given, the
// shipped list comes first and the user's second, so that the user's keys are laid over the
// shipped ones. Loaders report trouble as lines of text, and most checks compare the complete list
// of them, so one unexpected problem fails the test. Saving a client is checked byte for byte on
// the file it leaves behind.
QString shipped()
{
    return MailProviders::shippedFile(QCoreApplication::applicationDirPath());
}

// Replaces what the file held, and counts a short write as failure. The bytes are flushed when f
// is destroyed on return, so the caller can load the file at once. The folder must exist already,
// since opening a file doesn't create it.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The pointer leads into the caller's list and is good only while that list lives unchanged. Null
// means no such name. Letter case counts here, unlike in OAuthProviders::find, which accepts
// "GMAIL" below.
const MailProvider *named(const QList<MailProvider> &list, const QString &name)
{
    // By reference: with a copy the address returned would be that of a loop variable already
    // gone.
    for (const MailProvider &p : list) {
        if (p.name == name)
            return &p;
    }
    return nullptr;
}

} // namespace

class TestProviders : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shippedListIsComplete()
    {
        // The build tree keeps the list where an install does.
        QVERIFY2(QFileInfo::exists(shipped()), qPrintable(shipped()));
        QStringList problems;
        const QList<MailProvider> list = MailProviders::load({shipped()}, &problems);
        QCOMPARE(problems, QStringList());
        // These names must be there; further providers in the list don't fail the test, but the
        // loop below holds them to the same rules.
        for (const char *name : {"Gmail", "Outlook.com / Microsoft 365", "Yahoo", "AOL", "iCloud",
                                 "GMX", "Yandex", "Mail.ru"})
            QVERIFY2(named(list, QString::fromLatin1(name)), name);
        for (const MailProvider &p : list) {
            // Printed when a check fails, since the loop would otherwise not tell which provider
            // it was at.
            const QByteArray what = p.name.toUtf8();
            QVERIFY2(!p.domains.isEmpty(), what);
            QVERIFY2(!p.signIn.isEmpty(), what);
            // A provider may be listed without POP3, as iCloud is, and then has no port or
            // security to check.
            if (p.offersPop3()) {
                QVERIFY2(p.pop3Port > 0, what);
                QVERIFY2(p.security != Security::Plain, what);
            }
            // Each way of signing in needs its own data: OAuth2 two acceptable endpoints, a scope
            // and an https client page, an app password the https page for it.
            if (p.offers(SignInWay::OAuth2)) {
                QVERIFY2(OAuthProviders::isSafeEndpoint(p.oauth.authorizationUrl), what);
                QVERIFY2(OAuthProviders::isSafeEndpoint(p.oauth.tokenUrl), what);
                QVERIFY2(!p.oauth.scope.isEmpty(), what);
                QVERIFY2(p.clientPage.scheme() == u"https"_s, what);
            }
            if (p.offers(SignInWay::AppPassword))
                QVERIFY2(p.appPasswordPage.scheme() == u"https"_s, what);
            // No client of our own is shipped.
            QVERIFY2(p.oauth.clientId.isEmpty() && p.oauth.clientSecret.isEmpty(), what);
        }
        // named can be used without a null check here, because the loop over the names has already
        // failed the test if one was missing.
        QVERIFY(!named(list, u"iCloud"_s)->offersPop3());
        QCOMPARE(named(list, u"Gmail"_s)->authServId, QByteArray("mx.google.com"));
        // Without a client id of the user's, no shipped provider can sign in yet.
        problems.clear();
        // This loader leaves out an entry without a client id and puts the reason in problems. The
        // list was cleared first, so the lines can only come from this call.
        QVERIFY(OAuthProviders::load(QStringList{shipped()}, &problems).isEmpty());
        QVERIFY(problems.contains(u"Gmail: no ClientId"_s));
    }

    // An empty provider stands for "no match", an empty host for a provider without POP3. The
    // domain must match as a whole, so neither gmail.com.example.org nor mail.gmail.com finds
    // Gmail. In "a@b"@outlook.com, with its quotes, the domain follows the last @; cutting at the
    // first would give b"@outlook.com.
    void domainLookup_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("host");
        QTest::newRow("gmail") << u"alice@gmail.com"_s << u"Gmail"_s << u"pop.gmail.com"_s;
        QTest::newRow("letter case, blanks")
            << u" Bob@GoogleMail.COM "_s << u"Gmail"_s << u"pop.gmail.com"_s;
        QTest::newRow("hotmail") << u"x@hotmail.com"_s << u"Outlook.com / Microsoft 365"_s
                                 << u"outlook.office365.com"_s;
        QTest::newRow("yahoo") << u"y@yahoo.com"_s << u"Yahoo"_s << u"pop.mail.yahoo.com"_s;
        QTest::newRow("aol") << u"y@aol.com"_s << u"AOL"_s << u"pop.aol.com"_s;
        QTest::newRow("gmx") << u"y@gmx.de"_s << u"GMX"_s << u"pop.gmx.net"_s;
        QTest::newRow("yandex") << u"y@ya.ru"_s << u"Yandex"_s << u"pop.yandex.ru"_s;
        QTest::newRow("mail.ru family") << u"y@bk.ru"_s << u"Mail.ru"_s << u"pop.mail.ru"_s;
        QTest::newRow("no POP3") << u"z@me.com"_s << u"iCloud"_s << QString();
        QTest::newRow("quoted local part")
            << u"\"a@b\"@outlook.com"_s << u"Outlook.com / Microsoft 365"_s
            << u"outlook.office365.com"_s;
        QTest::newRow("unknown") << u"a@example.org"_s << QString() << QString();
        QTest::newRow("look-alike") << u"a@gmail.com.example.org"_s << QString() << QString();
        QTest::newRow("subdomain") << u"a@mail.gmail.com"_s << QString() << QString();
        QTest::newRow("no address") << u"gmail.com"_s << QString() << QString();
        QTest::newRow("empty") << QString() << QString() << QString();
    }
    void domainLookup()
    {
        QFETCH(QString, address);
        QFETCH(QString, provider);
        QFETCH(QString, host);
        const QList<MailProvider> list = MailProviders::load({shipped()});
        // Null for an address that matches nothing; the next line turns that into an empty name so
        // one comparison serves both kinds of row.
        const MailProvider *p = MailProviders::forAddress(list, address);
        QCOMPARE(p ? p->name : QString(), provider);
        if (p)
            QCOMPARE(p->pop3Host, host);
    }

    // OAuth2.ini adds the user's client to a shipped provider key by key,
    // changes a value, and adds a provider of its own.
    void userFileOverrides()
    {
        QTemporaryDir home;
        // The section is written [gmail] while the shipped entry is Gmail: they must merge into
        // one provider, and the shipped spelling is the name that stays.
        QVERIFY(writeFile(OAuthProviders::filePath(home.path()),
                          "[gmail]\r\nClientId=my-id\r\nClientSecret=my-secret\r\nPop3Port=1995\r\n"
                          "[Own Mail]\r\nAuthorizationUrl=https://own.example/a\r\n"
                          "TokenUrl=https://own.example/t\r\nClientId=own\r\n"
                          "Scope=\"mail offline_access\"\r\n"));
        // The order matters: port 1995 from the second file replaces the shipped port, while the
        // host and scope, which the second file doesn't give for Gmail, stay as shipped.
        const QStringList files{shipped(), OAuthProviders::filePath(home.path())};
        QStringList problems;
        const QList<MailProvider> list = MailProviders::load(files, &problems);
        QCOMPARE(problems, QStringList());
        const MailProvider *gmail = named(list, u"Gmail"_s);
        QVERIFY(gmail);
        QCOMPARE(gmail->pop3Port, 1995);
        QCOMPARE(gmail->pop3Host, u"pop.gmail.com"_s);
        QCOMPARE(gmail->oauth.scope, u"https://mail.google.com/"_s);
        QVERIFY(named(list, u"Own Mail"_s));
        // Quotes around a value, as files written for QSettings have them.
        QCOMPARE(named(list, u"Own Mail"_s)->oauth.scope, u"mail offline_access"_s);

        // Only the two providers with a client id are left, in the order of the files. The rest of
        // the shipped list is dropped without failing the load.
        const QList<OAuthProvider> oauth = OAuthProviders::load(files);
        QStringList names;
        for (const OAuthProvider &p : oauth)
            names << p.name;
        // The extra parentheses keep the comma between the braces from splitting the macro's
        // arguments.
        QCOMPARE(names, (QStringList{u"Gmail"_s, u"Own Mail"_s}));
        QCOMPARE(oauth.first().clientId, u"my-id"_s);
        QCOMPARE(oauth.first().clientSecret, u"my-secret"_s);
        QString why;
        QVERIFY(OAuthProviders::find(files, u"GMAIL"_s, &why).has_value());
        // A provider that is known but can't be used gives no result, and why names the reason.
        QVERIFY(!OAuthProviders::find(files, u"Yandex"_s, &why));
        QCOMPARE(why, u"Yandex: no ClientId"_s);
    }

    // Each row adds one line to an otherwise good section X. For Pop3Port and SignIn the key is
    // then there twice, and the expected problem shows that the later value counts. "password
    // magic" holds one known way and one unknown: the known one doesn't save the entry.
    void badValues_data()
    {
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<QString>("problem");
        QTest::newRow("security") << QByteArray("Security=SSL\r\n")
                                  << u"X: Security is not TLS, STLS or None"_s;
        QTest::newRow("port") << QByteArray("Pop3Port=99999\r\n")
                              << u"X: Pop3Port is not a port number"_s;
        QTest::newRow("way") << QByteArray("SignIn=password magic\r\n")
                             << u"X: SignIn names a way other than password, apppassword and "
                                "oauth2"_s;
        QTest::newRow("page") << QByteArray("AppPasswordPage=http://x.example/\r\n")
                              << u"X: a page address is not an https address"_s;
    }
    void badValues()
    {
        QFETCH(QByteArray, section);
        QFETCH(QString, problem);
        QTemporaryDir home;
        const QString path = OAuthProviders::filePath(home.path());
        // The row's line goes in at the end of X, just before Y begins, so it can't be taken for
        // part of Y.
        QVERIFY(writeFile(path, "[X]\r\nDomains=x.example\r\nPop3Host=pop.x.example\r\n"
                                "Pop3Port=995\r\nSignIn=password\r\n" +
                                    section + "[Y]\r\nDomains=y.example\r\nSignIn=password\r\n"));
        QStringList problems;
        const QList<MailProvider> list = MailProviders::load({path}, &problems);
        // Exactly one problem: the bad value is reported once, and Y adds none of its own.
        QCOMPARE(problems, QStringList{problem});
        // The rest of the file still counts.
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first().name, u"Y"_s);
    }

    void saveClient()
    {
        QTemporaryDir home;
        const QString path = OAuthProviders::filePath(home.path());
        QVERIFY(writeFile(path, "; mine\r\n[gmail]\r\nPop3Port=1995\r\nClientSecret=old\r\n"));
        QString why;
        // The blanks around the id are trimmed. An empty secret means "leave it": ClientSecret=old
        // stays, and ClientId is added at the end of the existing [gmail] section in place of a
        // second section being opened.
        QVERIFY(MailProviders::saveClient(path, u"Gmail"_s, u" id-1 "_s, QString(), &why));
        QVERIFY(MailProviders::saveClient(path, u"Yandex"_s, u"id-2"_s, u"s-2"_s, &why));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Comment, foreign key, order and CRLF line ends must survive both saves; Yandex, which
        // had no section, gets one at the end.
        QCOMPARE(f.readAll(),
                 QByteArray("; mine\r\n[gmail]\r\nPop3Port=1995\r\nClientSecret=old\r\n"
                            "ClientId=id-1\r\n[Yandex]\r\nClientId=id-2\r\n"
                            "ClientSecret=s-2\r\n"));
        // writeFile asked for no special permissions, so it is the save that must shut out group
        // and others on a file that already existed.
        QCOMPARE(QFile::permissions(path) & 0x0077, QFileDevice::Permissions());

        // A new user has no OAuth2.ini yet: it is made, owner-only.
        QTemporaryDir fresh;
        const QString made = OAuthProviders::filePath(fresh.path());
        QVERIFY(MailProviders::saveClient(made, u"Gmail"_s, u"id-3"_s, u"s-3"_s, &why));
        QFile m(made);
        QVERIFY(m.open(QIODevice::ReadOnly));
        QCOMPARE(m.readAll(), QByteArray("[Gmail]\r\nClientId=id-3\r\nClientSecret=s-3\r\n"));
        QCOMPARE(QFile::permissions(made) & 0x0077, QFileDevice::Permissions());

        // A file that can't be read is not written over.
        const QString blocked = home.filePath(u"blocked.ini"_s);
        // A folder can't be read as a file by anyone, root included, so the case doesn't depend on
        // who runs the test, as removed read permission would.
        QVERIFY(QDir().mkdir(blocked));
        QVERIFY(!MailProviders::saveClient(blocked, u"Gmail"_s, u"id"_s, QString(), &why));
        QVERIFY(why.contains(u"cannot be read"_s));
        QVERIFY(QFileInfo(blocked).isDir());
    }
};

QTEST_GUILESS_MAIN(TestProviders)
#include "tst_providers.moc"
