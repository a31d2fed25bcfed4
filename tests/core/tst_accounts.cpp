// SPDX-License-Identifier: GPL-3.0-or-later
// Accounts: the stored password, Account.cfg, the account list and its events.
#include "AccountConfig.h"
#include "ExternalServersClass.h"
#include "GlobalSettings.h"
#include "IniFile.h"
#include "PasswordScrambler.h"
#include "RecordingPrompt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Checks the account layer from the bottom up: the scrambled password text, the settings file in
// an account's folder, then the in-memory account list with its ids, events, rename listeners and
// folder handling. Qt Test runs the private slots, and where a slot has a partner ending in _data,
// that partner first fills a table and the slot runs once per row. Most file tests write a
// settings file by hand or save one into a temporary folder, load it and compare. The tests share
// no state, so they can run singly and in different orders.
class TestAccounts : public QObject
{
    Q_OBJECT

    static QByteArray readFile(const QString &path)
    {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

private Q_SLOTS:
    // Scrambled text has one leading or trailing character beyond two for each stored byte, and
    // eight bytes are stored on top of the password: a 3-byte password gives 2 * (3 + 8) + 1 = 23
    // characters. Lengths 0 to 300 are all tried.
    void scrambleRoundTripsAnyBytes()
    {
        // The fixed seed gives the same passwords on each run, so a failing length can be
        // reproduced.
        QRandomGenerator rng(20261215);
        for (int len = 0; len <= 300; ++len) {
            QByteArray pw(len, '\0');
            // bounded(255) gives 0 to 254, so adding 1 covers 1 to 255 and leaves the zero byte
            // out of the test.
            for (char &c : pw)
                c = char(1 + rng.bounded(255));
            const QByteArray s = ScramblePassword(pw);
            QCOMPARE(s.size(), 2 * (len + 8) + 1);
            for (char c : s) {
                // The cast matters where char is signed: without it a byte above 127 would be
                // negative and fail the comparison with 32. Spaces, control characters, quotes and
                // backslashes must not appear, so the text can stand unquoted as a value in the
                // settings file.
                QVERIFY2(quint8(c) > 32 && c != '\\' && c != '"' && c != '\'', s.constData());
            }
            const auto back = UnscramblePassword(s);
            QVERIFY2(back.has_value(), QByteArray::number(len).constData());
            QCOMPARE(*back, pw);
        }
    }

    void scrambleEdgeCases()
    {
        const QByteArray empty = ScramblePassword(QByteArray());
        // Even an empty password carries the eight extra bytes: 2 * (0 + 8) + 1 = 17.
        QCOMPARE(empty.size(), 17);
        QCOMPARE(UnscramblePassword(empty), std::optional<QByteArray>(QByteArray()));
        // An empty text is a valid empty password, not a decoding failure; a failure would be an
        // optional without a value.
        QCOMPARE(UnscramblePassword(QByteArray()), std::optional<QByteArray>(QByteArray()));

        // The same password twice: two texts, both unscramble to it.
        const QByteArray a = ScramblePassword("secret");
        const QByteArray b = ScramblePassword("secret");
        // Because equal passwords give different texts, two scrambled texts cannot be compared to
        // learn whether the passwords match.
        QVERIFY(a != b);
        QCOMPARE(UnscramblePassword(a).value(), QByteArray("secret"));
        QCOMPARE(UnscramblePassword(b).value(), QByteArray("secret"));
    }

    void corruptedPasswordsFail_data()
    {
        QTest::addColumn<QByteArray>("text");
        // Eight characters scramble to 2 * 16 + 1 = 33, the length the rows below are built
        // around.
        const QByteArray good = ScramblePassword("password");
        // Leaves 32 characters, while a whole text has an odd count.
        QTest::newRow("odd length") << good.left(good.size() - 1);
        // Nine characters is an odd count, but less than the 17 that even an empty password takes.
        QTest::newRow("cut short") << good.right(9);
        QTest::newRow("one char") << QByteArray("A");
        QTest::newRow("plain text") << QByteArray("hunter2");
        // Has the full length of a good 8-character password, so it can be refused only for its
        // characters, not for its size.
        QTest::newRow("nibbles out of range") << QByteArray(33, '~');
    }
    void corruptedPasswordsFail()
    {
        QFETCH(QByteArray, text);
        QVERIFY(!UnscramblePassword(text).has_value());
    }

    // Nearly all fields get a value other than the default, because a key that was not written or
    // not read would otherwise come back equal by chance. The test then fixes the file's
    // permissions, key order and line format.
    void accountConfigRoundTrip()
    {
        QTemporaryDir tmp;
        AccountSettings a;
        a.Name = "home \xc4\xee\xec"; // Cyrillic in Windows-1251
        a.Server = "pop.example.org";
        a.Port = 995;
        a.AuthType = AuthType::Apop;
        a.User = "me";
        // Holds a control byte, a space, both quotes and a backslash, the characters that the
        // scrambled text itself must not contain.
        a.Password = "p\x01w d\"'\\";
        a.Security = Security::Stls;
        a.VerifyCertificate = false;
        a.OAuthProvider = "Example Mail";
        a.Startup = true;
        a.Period = true;
        a.Interval = QTime(1, 2, 3);
        a.IgnoreAll = true;
        a.MessOnServer = 2;
        a.LeaveDays = 3;
        a.MailOnMailer = true;
        a.AlertMailer = true;
        a.CommandLine = "/usr/bin/thunderbird";
        a.Parameters = "-mail";
        a.MailerStartup = MailerWindow::Minimised;
        a.TrayFlash = false;
        a.Directory = tmp.path();
        QVERIFY(SaveAccountConfig(a));
        const LoadedAccount back = LoadAccountConfig(tmp.path());
        QVERIFY(!back.passwordCorrupted);
        QCOMPARE(back.settings, a);
        // The mask 0x0077 picks the group and other bits of Qt's permission flags. None may be
        // set, since the file holds a password that can be unscrambled without a key from the
        // user.
        QCOMPARE(QFile(AccountConfigPath(tmp.path())).permissions() & 0x0077,
                 QFileDevice::Permissions());

        // Keys in their fixed order, sections Global, Server, Settings, Mailer, Advanced.
        QList<QByteArray> keys;
        // Splitting at the line feed leaves a carriage return on each line, which trimmed()
        // removes. Section headings have no equals sign and are kept whole, so the list records
        // both the sections and the keys inside them.
        for (QByteArray line : readFile(AccountConfigPath(tmp.path())).split('\n')) {
            line = line.trimmed();
            if (!line.isEmpty())
                keys.append(line.contains('=') ? line.left(line.indexOf('=')) : line);
        }
        // Startup stands twice, under Settings and under Mailer, so a key name alone does not
        // identify a value. AuthServIds is absent because it is empty in this account.
        const QList<QByteArray> expected = {
            "[Global]",      "Name",         "[Server]",   "Server",       "Port",
            "AuthType",      "User",         "Password",   "Security",     "VerifyCertificate",
            "OAuthProvider", "[Settings]",   "Startup",    "Period",       "Interval",
            "IgnoreAll",     "MessOnServer", "LeaveDays",  "MailOnMailer", "[Mailer]",
            "AlertMailer",   "CommandLine",  "Parameters", "Startup",      "[Advanced]",
            "TrayFlash"};
        QCOMPARE(keys, expected);
        // Hours, minutes and seconds are padded to two digits, and lines end with a carriage
        // return and a line feed.
        QVERIFY(readFile(AccountConfigPath(tmp.path())).contains("Interval=01:02:03\r\n"));
    }

    // The provider's ids: stored only once named, read back as a list.
    void authServIds()
    {
        QTemporaryDir tmp;
        AccountSettings a;
        a.Directory = tmp.path();
        QVERIFY(SaveAccountConfig(a));
        QVERIFY(!readFile(AccountConfigPath(tmp.path())).contains("AuthServIds"));
        QCOMPARE(AuthServIds(a), QList<QByteArray>());
        // Mixes commas, single and double spaces, a repeated id and empty pieces. The setting
        // keeps this text as typed; the AuthServIds function splits it, drops the empty pieces and
        // the repeat, and keeps the order of first appearance, which leaves two ids.
        a.AuthServIds = "mx.google.com,mx.example.net  mx.google.com ,,";
        QVERIFY(SaveAccountConfig(a));
        const LoadedAccount back = LoadAccountConfig(tmp.path());
        QCOMPARE(back.settings.AuthServIds, a.AuthServIds);
        QCOMPARE(AuthServIds(back.settings),
                 (QList<QByteArray>{"mx.google.com", "mx.example.net"}));
        // Cleared: the key stays, empty, so the old ids do not come back.
        a.AuthServIds.clear();
        QVERIFY(SaveAccountConfig(a));
        QCOMPARE(LoadAccountConfig(tmp.path()).settings.AuthServIds, QByteArray());
    }

    // Each row gives a file and the values expected from it. A missing or unreadable value falls
    // back to its own default without spoiling the others: port 110, an interval of 15 minutes and
    // tray flashing on.
    void accountConfigDefaultsAndBadValues_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("port");
        QTest::addColumn<QTime>("interval");
        QTest::addColumn<bool>("trayFlash");
        QTest::newRow("missing file") << QByteArray() << 110 << QTime(0, 15, 0) << true;
        QTest::newRow("not numbers") << QByteArray("[Server]\r\nPort=abc\r\n[Settings]\r\nInterval="
                                                   "x:y:z\r\n[Advanced]\r\nTrayFlash=no\r\n")
                                     << 110 << QTime(0, 15, 0) << true;
        // The three parts of the interval are parsed separately: 2 and 7 are taken, while x falls
        // back to the default 15 minutes, giving 02:15:07.
        QTest::newRow("partly parsed interval")
            << QByteArray("[Settings]\r\nInterval=2:x:7\r\n") << 110 << QTime(2, 15, 7) << true;
        // Here all the parts are numbers but together make no valid time, so the whole default
        // interval is used.
        QTest::newRow("interval out of range")
            << QByteArray("[Settings]\r\nInterval=99:00:00\r\n") << 110 << QTime(0, 15, 0) << true;
        QTest::newRow("values") << QByteArray(
                                       "[Server]\r\nPort=2110\r\n[Advanced]\r\nTrayFlash=0\r\n")
                                << 2110 << QTime(0, 15, 0) << false;
    }
    void accountConfigDefaultsAndBadValues()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, port);
        QFETCH(QTime, interval);
        QFETCH(bool, trayFlash);
        QTemporaryDir tmp;
        // Empty contents mean that no file is created, which is how the first row tests a missing
        // one. The inner scope also closes the file, so that its buffered text is on disk before
        // the load.
        if (!file.isEmpty()) {
            QFile f(AccountConfigPath(tmp.path()));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(file);
        }
        const LoadedAccount a = LoadAccountConfig(tmp.path());
        QCOMPARE(a.settings.Port, port);
        QCOMPARE(a.settings.Interval, interval);
        QCOMPARE(a.settings.TrayFlash, trayFlash);
        // No row sets LeaveDays or Name, so their defaults must hold whatever else the file
        // contains.
        QCOMPARE(a.settings.LeaveDays, 7);
        QCOMPARE(a.settings.Name, QByteArray());
    }

    // Security accepts 0 to 2, and other numbers or words read as 0. VerifyCertificate stays on
    // unless the file holds a number that turns it off, so a word such as "no" leaves it on.
    void securityKeys_data()
    {
        QTest::addColumn<QByteArray>("server");
        QTest::addColumn<int>("security");
        QTest::addColumn<bool>("verify");
        QTest::newRow("absent: plain, verified") << QByteArray() << 0 << true;
        QTest::newRow("TLS") << QByteArray("Security=1\r\n") << 1 << true;
        QTest::newRow("STLS, not verified")
            << QByteArray("Security=2\r\nVerifyCertificate=0\r\n") << 2 << false;
        QTest::newRow("unknown security") << QByteArray("Security=3\r\n") << 0 << true;
        QTest::newRow("negative security") << QByteArray("Security=-1\r\n") << 0 << true;
        QTest::newRow("not numbers")
            << QByteArray("Security=tls\r\nVerifyCertificate=no\r\n") << 0 << true;
    }
    void securityKeys()
    {
        QFETCH(QByteArray, server);
        QFETCH(int, security);
        QFETCH(bool, verify);
        QTemporaryDir tmp;
        QFile f(AccountConfigPath(tmp.path()));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Server]\r\nServer=pop.example.org\r\n" + server);
        // The file object lives until the end of the test, so it must be closed here; otherwise
        // the load could see a file whose text is still in the buffer.
        f.close();
        const LoadedAccount a = LoadAccountConfig(tmp.path());
        QCOMPARE(a.settings.Server, QByteArray("pop.example.org"));
        QCOMPARE(int(a.settings.Security), security);
        QCOMPARE(a.settings.VerifyCertificate, verify);
    }

    // The sign-in kinds keep their numbers; one this version does not know is
    // kept as read (and refused by the session), so the file is not changed by
    // an older program.
    void authTypeKeys_data()
    {
        QTest::addColumn<QByteArray>("server");
        QTest::addColumn<int>("authType");
        QTest::addColumn<QByteArray>("provider");
        QTest::newRow("absent: USER/PASS") << QByteArray() << 0 << QByteArray();
        QTest::newRow("XOAUTH2") << QByteArray("AuthType=2\r\nOAuthProvider=Example Mail\r\n") << 2
                                 << QByteArray("Example Mail");
        QTest::newRow("OAUTHBEARER")
            << QByteArray("AuthType=3\r\nOAuthProvider=x\r\n") << 3 << QByteArray("x");
        QTest::newRow("unknown number") << QByteArray("AuthType=7\r\n") << 7 << QByteArray();
    }
    void authTypeKeys()
    {
        QFETCH(QByteArray, server);
        QFETCH(int, authType);
        QFETCH(QByteArray, provider);
        QTemporaryDir tmp;
        QFile f(AccountConfigPath(tmp.path()));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Server]\r\nServer=pop.example.org\r\n" + server);
        f.close();
        LoadedAccount a = LoadAccountConfig(tmp.path());
        QCOMPARE(int(a.settings.AuthType), authType);
        QCOMPARE(a.settings.OAuthProvider, provider);
        // Directory is not set here, so the load must have filled it in for the save to reach the
        // same file. The first row proves this, as its file had no AuthType key before the save.
        QVERIFY(SaveAccountConfig(a.settings));
        const QByteArray written = readFile(AccountConfigPath(tmp.path()));
        QVERIFY(written.contains("AuthType=" + QByteArray::number(authType) + "\r\n"));
        QCOMPARE(LoadAccountConfig(tmp.path()).settings, a.settings);
    }

    // The program's window mode is read by name inside and kept as its number in
    // the file, an unknown number too.
    void mailerStartupKeepsItsNumber_data()
    {
        QTest::addColumn<QByteArray>("number");
        QTest::addColumn<int>("mode");
        QTest::newRow("absent") << QByteArray() << int(MailerWindow::InBackground);
        QTest::newRow("background") << QByteArray("0") << int(MailerWindow::InBackground);
        QTest::newRow("active") << QByteArray("1") << int(MailerWindow::Active);
        QTest::newRow("minimised") << QByteArray("2") << int(MailerWindow::Minimised);
        QTest::newRow("unknown") << QByteArray("7") << 7;
    }
    void mailerStartupKeepsItsNumber()
    {
        QFETCH(QByteArray, number);
        QFETCH(int, mode);
        QTemporaryDir tmp;
        QFile f(AccountConfigPath(tmp.path()));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The row without a number writes an empty file, so the default mode has to come from the
        // loader.
        f.write(number.isEmpty() ? QByteArray() : "[Mailer]\r\nStartup=" + number + "\r\n");
        f.close();
        LoadedAccount a = LoadAccountConfig(tmp.path());
        QCOMPARE(int(a.settings.MailerStartup), mode);
        a.settings.Directory = tmp.path();
        QVERIFY(SaveAccountConfig(a.settings));
        const QByteArray written = readFile(AccountConfigPath(tmp.path()));
        // Settings has a Startup key too, so the search begins at the Mailer heading. The line
        // break in front of the key makes the match start at the beginning of a line.
        const qsizetype mailer = written.indexOf("[Mailer]");
        QVERIFY(mailer >= 0);
        QVERIFY(written.indexOf("\r\nStartup=" + QByteArray::number(mode) + "\r\n", mailer) > 0);
    }

    // A password that cannot be decoded does not stop the account from loading. The account joins
    // the list with an empty password, and the user is told once, by the account's name.
    void corruptedPasswordIsReportedAndEmpty()
    {
        QTemporaryDir tmp;
        const QString dir = tmp.filePath(QStringLiteral("acc"));
        QDir().mkpath(dir);
        QFile f(AccountConfigPath(dir));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // "pw" scrambles to 21 characters; cutting one leaves 20, an even length that cannot be
        // decoded.
        f.write("[Global]\r\nName=home\r\n[Server]\r\nPassword=" +
                ScramblePassword("pw").chopped(1) + "\r\n");
        f.close();
        IniFile config;
        // The program's settings list accounts by folder, under numbered keys; the account's name
        // comes from the file in that folder.
        config.writeString("Accounts", "0", QFile::encodeName(dir));
        // The prompt is not passed to the list, so it has to exist before the load that raises the
        // message.
        RecordingPrompt prompt;
        ExternalServersClass list;
        list.LoadFromSettings(config);
        QCOMPARE(list.Count(), 1);
        QCOMPARE(list.At(0).Settings.Password, QByteArray());
        QCOMPARE(prompt.requests.size(), 1);
        QCOMPARE(prompt.requests[0].caption, QStringLiteral("Password decoding error"));
        QCOMPARE(
            prompt.requests[0].text,
            QStringLiteral("Password for account \"home\" is corrupted.\nYou should re-enter it."));
    }

    // Long events are cut into pieces of at most 255 bytes: 600 gives 255 + 255 + 90. An exact
    // multiple such as 510 gives two full pieces and no empty third one.
    void eventPieces_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<QList<int>>("pieces");
        QTest::newRow("255") << 255 << QList<int>{255};
        QTest::newRow("256") << 256 << QList<int>{255, 1};
        QTest::newRow("600") << 600 << QList<int>{255, 255, 90};
        QTest::newRow("510") << 510 << QList<int>{255, 255};
    }
    void eventPieces()
    {
        QFETCH(int, length);
        QFETCH(QList<int>, pieces);
        QList<int> sizes;
        for (const QByteArray &p : ExternalServersClass::EventPieces(QByteArray(length, 'x')))
            sizes.append(int(p.size()));
        QCOMPARE(sizes, pieces);
    }

    void eventListKeepsMaxLogEntries()
    {
        GlobalSettings s;
        s.MaxLog = "5";
        ExternalServersClass list;
        // The limit is a function asked again as events arrive, so later changes to MaxLog take
        // effect without another call. It holds a reference to s, which is declared before the
        // list and therefore outlives it.
        list.setEventLimit([&s] { return s.logLimit(); });
        list.AddAccount(AccountSettings{});
        for (int i = 0; i < 8; ++i)
            list.AddEvent(0, "event " + QByteArray::number(i));
        // Eight events with a limit of five drop the oldest three, leaving events 3 to 7. The
        // texts are compared by their ends because AddEvent puts something in front of them.
        QCOMPARE(list.At(0).EventList.size(), 5);
        QVERIFY(list.At(0).EventList.last().endsWith(": event 7"));
        QVERIFY(list.At(0).EventList.first().endsWith(": event 3"));
        // An empty MaxLog means no limit: the 5 kept entries and 8 new ones make 13.
        s.MaxLog = "";
        for (int i = 0; i < 8; ++i)
            list.AddEvent(0, "more");
        QCOMPARE(list.At(0).EventList.size(), 13);
        // Handed a limit again, the next event trims to it.
        s.MaxLog = "4";
        // One added event is enough to cut 14 entries to 4; trimming is not limited to a single
        // entry per event.
        list.AddEvent(0, "last");
        QCOMPARE(list.At(0).EventList.size(), 4);
        // Without the hook the list grows freely, although MaxLog still says 4: 4 + 3 = 7.
        list.clearHooks(); // the runtime went: its limit with it
        for (int i = 0; i < 3; ++i)
            list.AddEvent(0, "unlimited");
        QCOMPARE(list.At(0).EventList.size(), 7);
    }

    // Characters unfit for a file name each become one space, so the length stays the same, and
    // bytes are read as Windows-1251. Two dots become spaces as well, since a folder named ".."
    // would lead out of the mail folder. Different names can share a result: "a/b" and "a:b" both
    // give "a b".
    void defaultDirectory_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("leaf");
        QTest::newRow("slash") << QByteArray("a/b") << QStringLiteral("a b");
        QTest::newRow("colon") << QByteArray("a:b") << QStringLiteral("a b");
        QTest::newRow("all bad") << QByteArray("\\/\"?*:<>") << QStringLiteral("        ");
        QTest::newRow("cyrillic") << QByteArray("\xcf\xee\xf7\xf2\xe0") << QStringLiteral(u"Почта");
        QTest::newRow("dot-dot") << QByteArray("..") << QStringLiteral("  ");
    }
    void defaultDirectory()
    {
        QFETCH(QByteArray, name);
        QFETCH(QString, leaf);
        QCOMPARE(ExternalServersClass::DefaultDirectory(QStringLiteral("/m"), name),
                 QStringLiteral("/m/") + leaf);
    }

    // An empty error means that the name is accepted. Names are compared without regard to case,
    // and only the exact old name is exempt, so changing "mail" to "Mail" is refused as a
    // duplicate.
    void validateName_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("oldName"); // "-" for a new account
        QTest::addColumn<QByteArray>("error");
        QTest::newRow("empty") << QByteArray() << QByteArray("-")
                               << QByteArray("Account name cannot be empty");
        QTest::newRow("taken, other case") << QByteArray("MAIL") << QByteArray("-")
                                           << QByteArray("You already have account with same name");
        QTest::newRow("rename only case") << QByteArray("Mail") << QByteArray("mail")
                                          << QByteArray("You already have account with same name");
        QTest::newRow("unchanged") << QByteArray("mail") << QByteArray("mail") << QByteArray();
        QTest::newRow("new name") << QByteArray("work") << QByteArray("-") << QByteArray();
    }
    void validateName()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, oldName);
        QFETCH(QByteArray, error);
        ExternalServersClass list;
        AccountSettings a;
        a.Name = "mail";
        list.AddAccount(a);
        // A null pointer marks a new account, which has no old name to exempt.
        QCOMPARE(list.ValidateName(name, oldName == "-" ? nullptr : &oldName), error);
    }

    // One function serves three changes: two names replace each exact match, an empty new name
    // removes the entry, and an empty old name appends the new one. These are the same pairs the
    // list sends to its rename listeners.
    void renameInAccountList_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QByteArray>("oldName");
        QTest::addColumn<QByteArray>("newName");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("rename") << QByteArray("a,b,a") << QByteArray("a") << QByteArray("c")
                                << QByteArray("c,b,c");
        QTest::newRow("case-sensitive")
            << QByteArray("A,b") << QByteArray("a") << QByteArray("c") << QByteArray("A,b");
        QTest::newRow("delete") << QByteArray("a,b") << QByteArray("b") << QByteArray()
                                << QByteArray("a");
        QTest::newRow("delete only entry")
            << QByteArray("b") << QByteArray("b") << QByteArray() << QByteArray();
        QTest::newRow("create appends")
            << QByteArray("a") << QByteArray() << QByteArray("n") << QByteArray("a,n");
    }
    void renameInAccountList()
    {
        QFETCH(QByteArray, list);
        QFETCH(QByteArray, oldName);
        QFETCH(QByteArray, newName);
        QFETCH(QByteArray, expected);
        QCOMPARE(RenameInAccountList(list, oldName, newName), expected);
    }

    void createDeleteAndReorder()
    {
        QTemporaryDir tmp;
        ExternalServersClass list;
        QList<std::pair<QByteArray, QByteArray>> renames;
        list.addRenameListener([&](const QByteArray &o, const QByteArray &n) {
            renames.append({o, n});
        });
        int registered = 0;
        list.setRegisterHook([&](ServerInfo &) { ++registered; });
        for (const char *name : {"c", "A", "b"}) {
            AccountSettings a;
            a.Name = name;
            a.Password = "pw";
            a.Directory = ExternalServersClass::DefaultDirectory(tmp.path(), a.Name);
            // Creating an account also makes its folders, writes its settings file, calls the
            // register hook and reports a rename from an empty name.
            list.CreateAccount(a);
            QVERIFY(QFile::exists(AccountConfigPath(a.Directory)));
            QVERIFY(QDir(a.Directory + QStringLiteral("/Processing")).exists());
        }
        QCOMPARE(registered, 3);
        QCOMPARE(renames.first(), std::make_pair(QByteArray(), QByteArray("c")));

        QVERIFY(list.Reorder(list.SortedByNameOrder()));
        QCOMPARE(list.At(0).Settings.Name, QByteArray("A"));
        QCOMPARE(list.At(2).Settings.Name, QByteArray("c"));
        // An order must name each index once; this one repeats 0 and omits 2, so it is refused.
        QVERIFY(!list.Reorder({0, 0, 1}));

        const QString dirA = list.At(0).Settings.Directory;
        // A .msg file in a box counts as the program's own, so it does not keep the folder alive
        // when the account is deleted with its files.
        QFile extra(dirA + QStringLiteral("/Inbox/deep.msg"));
        QVERIFY(extra.open(QIODevice::WriteOnly));
        extra.close();
        QVERIFY(list.DeleteAccount(0, true));
        QVERIFY(!QDir(dirA).exists());
        QCOMPARE(renames.last(), std::make_pair(QByteArray("A"), QByteArray()));
        // After the first deletion "b" has moved to index 0. Deleting with false takes it off the
        // list and leaves its folder on disk.
        const QString dirB = list.At(0).Settings.Directory;
        QVERIFY(list.DeleteAccount(0, false));
        QVERIFY(QDir(dirB).exists());
        QCOMPARE(list.Count(), 1);
        QCOMPARE(list.At(0).Settings.Name, QByteArray("c"));
    }

    // An account keeps its id through reorders and the deletion of others;
    // a deleted account's id is never given again and names no account.
    void idsOutliveIndexes()
    {
        ExternalServersClass list;
        for (const char *name : {"c", "A", "b"}) {
            AccountSettings a;
            a.Name = name;
            list.AddAccount(a);
        }
        const AccountId c = list.idOf(0), first = list.idOf(1), b = list.idOf(2);
        QVERIFY(c.isValid() && first.isValid() && b.isValid());
        QVERIFY(c != first && first != b && c != b);
        // Indexes outside the list give an invalid id, and an invalid id in turn finds no account.
        QVERIFY(!list.idOf(3).isValid() && !list.idOf(-1).isValid());
        QVERIFY(!list.find(AccountId()) && list.indexOf(AccountId()) < 0);

        QVERIFY(list.Reorder(list.SortedByNameOrder())); // A, b, c
        QCOMPARE(list.indexOf(c), 2);
        QCOMPARE(list.find(first)->Settings.Name, QByteArray("A"));
        list.ExchangeAccounts(0, 1); // b, A, c
        QCOMPARE(list.indexOf(b), 0);
        QCOMPARE(list.idOf(1), first);

        list.RemoveAccount(1); // b, c
        QVERIFY(!list.find(first));
        QCOMPARE(list.indexOf(first), -1);
        QCOMPARE(list.find(c)->Settings.Name, QByteArray("c"));
        QCOMPARE(list.indexOf(c), 1);
        AccountSettings again;
        again.Name = "A";
        // AddAccount returns the new index, here 2, after b and c.
        const AccountId next = list.idOf(list.AddAccount(again));
        QVERIFY(next.isValid() && next != first && next != b && next != c);
        QVERIFY(!list.find(first)); // the same name is another account
        // The const overload must return the account stored in the list, not a copy, so addresses
        // are compared.
        QCOMPARE(std::as_const(list).find(next), &list.At(2));
    }

    // A change replaces the settings, keeps the directory, writes Account.cfg
    // and tells the filters about a rename only when the name changed.
    void changeAccount()
    {
        QTemporaryDir tmp;
        ExternalServersClass list;
        QList<std::pair<QByteArray, QByteArray>> renames;
        list.addRenameListener([&](const QByteArray &o, const QByteArray &n) {
            renames.append({o, n});
        });
        AccountSettings a;
        a.Name = "home";
        a.Server = "pop.example.com";
        a.Password = "old";
        a.Directory = ExternalServersClass::DefaultDirectory(tmp.path(), a.Name);
        list.CreateAccount(a);
        // Drops the entry that CreateAccount reported, so that only changes are counted below.
        renames.clear();

        AccountSettings changed = a;
        changed.Name = "house";
        changed.Port = 995;
        changed.Security = Security::Tls;
        changed.Password = "new";
        // A different folder in the new settings is ignored: the account stays in its old one, and
        // this one is not even created.
        changed.Directory = tmp.filePath(QStringLiteral("elsewhere"));
        QVERIFY(list.ChangeAccount(0, changed));
        QCOMPARE(list.At(0).Settings.Name, QByteArray("house"));
        QCOMPARE(list.At(0).Settings.Directory, a.Directory);
        QCOMPARE(renames, (QList<std::pair<QByteArray, QByteArray>>{{"home", "house"}}));
        const LoadedAccount stored = LoadAccountConfig(a.Directory);
        QCOMPARE(stored.settings.Name, QByteArray("house"));
        QCOMPARE(stored.settings.Port, 995);
        QCOMPARE(stored.settings.Security, Security::Tls);
        QCOMPARE(stored.settings.Password, QByteArray("new"));
        QVERIFY(!QDir(changed.Directory).exists());

        changed.Port = 110;
        // The name is already "house", so this change saves the port without a second rename
        // report. The next call but one uses index 1, which does not exist, and is refused.
        QVERIFY(list.ChangeAccount(0, changed));
        QCOMPARE(renames.size(), 1);
        QVERIFY(!list.ChangeAccount(1, changed));
    }

    // Only the program's own files go; whatever else the folder holds stays,
    // and so does the folder then.
    void deleteAccountFilesKeepsForeignFiles_data()
    {
        QTest::addColumn<QStringList>("foreign");
        QTest::addColumn<bool>("folderGone");
        QTest::newRow("only ours") << QStringList() << true;
        QTest::newRow("a file beside") << QStringList{u"notes.txt"_s} << false;
        QTest::newRow("a folder beside") << QStringList{u"Photos/cat.jpg"_s} << false;
        QTest::newRow("a file in a box") << QStringList{u"Inbox/keep.txt"_s} << false;
    }
    void deleteAccountFilesKeepsForeignFiles()
    {
        QFETCH(QStringList, foreign);
        QFETCH(bool, folderGone);
        QTemporaryDir tmp;
        const QString dir = tmp.filePath(u"acc"_s);
        QVERIFY(ExternalServersClass::CreateAccountDirectories(dir));
        // With no foreign files the whole account folder must vanish, so the deletion has to take
        // this subfolder away too.
        QVERIFY(QDir().mkpath(dir + u"/Last"_s));
        // Creates missing parent folders first, and succeeds only if its one byte was written; the
        // file closes when the lambda returns.
        const auto touch = [](const QString &path) {
            QDir().mkpath(QFileInfo(path).path());
            QFile f(path);
            return f.open(QIODevice::WriteOnly) && f.write("x") == 1;
        };
        QStringList ours;
        // The names come from the class itself, so a file name added there is covered here as
        // well.
        for (const QString &name : ExternalServersClass::AccountFileNames())
            ours << dir + u'/' + name;
        for (const QString &box : ExternalServersClass::BoxFolderNames())
            ours << dir + u'/' + box + u"/MessList.lst"_s << dir + u'/' + box + u"/a1.msg"_s;
        for (const QString &path : ours)
            QVERIFY(touch(path));
        for (const QString &f : foreign)
            QVERIFY(touch(dir + u'/' + f));

        // The result tells whether the account folder itself is gone, not whether the program's
        // files were deleted. With a foreign file, false is the expected answer even though all of
        // the program's files are removed.
        QCOMPARE(ExternalServersClass::DeleteAccountFiles(dir), folderGone);
        for (const QString &path : ours)
            QVERIFY2(!QFile::exists(path), qPrintable(path));
        for (const QString &f : foreign)
            QVERIFY2(QFile::exists(dir + u'/' + f), qPrintable(f));
        QCOMPARE(QDir(dir).exists(), !folderGone);
    }

    // Two accounts in one folder: deleting one with its files is refused.
    void deleteRefusedForASharedDirectory()
    {
        QTemporaryDir tmp;
        ExternalServersClass list;
        AccountSettings a;
        a.Directory = tmp.filePath(u"shared"_s);
        // These two names are different accounts but would get the same default folder, which is
        // how sharing can come about.
        a.Name = "a/b";
        list.CreateAccount(a);
        a.Name = "a:b";
        list.CreateAccount(a);
        QCOMPARE(list.DirectoryUser(a.Directory), 0);
        // The second argument is an index to leave out, so an account can ask whether anyone else
        // uses its folder; -1 means nobody.
        QCOMPARE(list.DirectoryUser(a.Directory, 0), 1);
        // The path is normalised before comparing, so a detour through the parent and a trailing
        // slash still match.
        QCOMPARE(list.DirectoryUser(a.Directory + u"/../shared/"_s, 1), 0);
        QCOMPARE(list.DirectoryUser(tmp.filePath(u"other"_s)), -1);
        QVERIFY(!list.DeleteAccount(0, true));
        QCOMPARE(list.Count(), 2);
        QVERIFY(QFile::exists(AccountConfigPath(a.Directory)));
        // Taking an account off the list without its files is allowed while the folder is shared.
        // The remaining account is then its only user, so the next call may delete the files.
        QVERIFY(list.DeleteAccount(0, false));
        QVERIFY(list.DeleteAccount(0, true));
        QVERIFY(!QDir(a.Directory).exists());
    }
};

// The guiless main creates a core application only, so the tests need no display. The moc file is
// included below because the class with Q_OBJECT is defined in this source file rather than in a
// header.
QTEST_GUILESS_MAIN(TestAccounts)
#include "tst_accounts.moc"
