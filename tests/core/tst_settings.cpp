// SPDX-License-Identifier: GPL-3.0-or-later
// Config.ini: defaults, the order of writing, the odd values of old files;
// the table of settings that the dialog and its applying go by.
#include "AppPaths.h"
#include "ExternalServersClass.h"
#include "GlobalSettings.h"
#include "IniFile.h"
#include "RecordingPrompt.h"
#include "SettingsIO.h"
#include "SettingsManager.h"
#include "SettingsTable.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

// Checks how settings, counters and the account list travel between Config.ini and the
// GlobalSettings record, and how the settings table compares and copies such records. A Fixture
// sets up a temporary home directory with the given file content; its manager reads the file into
// the record and writes the record back. readAll has to come first, since writeAll refuses to run
// before it. The tests then look at the record, at the bytes on disk, or at both. The cases at the
// end choose the settings file and the home directory through AppPaths alone.
class TestSettings : public QObject
{
    Q_OBJECT

    struct Fixture
    {
        QTemporaryDir tmp;
        AppPaths paths;
        GlobalSettings settings;
        ExternalServersClass accounts;
        // Has to be declared after the three members it is built from, because members are
        // initialised in this order. The constructor body fills in paths only afterwards, which
        // works because the manager refers to that object and holds no early copy.
        SettingsManager manager{paths, settings, accounts};

        // With writeFile false, config is ignored and no file is made. That is not the same as an
        // empty file: a missing file means a new install, and some defaults differ.
        explicit Fixture(const QByteArray &config = {}, bool writeFile = true)
        {
            paths.homeDir = tmp.path();
            paths.dataDir = tmp.path();
            paths.settingsFile = tmp.filePath(QStringLiteral("Config.ini"));
            paths.createDirectories();
            if (writeFile) {
                QFile f(paths.settingsFile);
                f.open(QIODevice::WriteOnly);
                f.write(config);
            }
        }
        // Reads from disk on each call, so it shows what was really saved and not what the record
        // holds.
        QByteArray file() const
        {
            QFile f(paths.settingsFile);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }
        // Makes an account folder that holds nothing but a name. It is not entered in Config.ini;
        // a test that wants it loaded has to list it under [Accounts].
        void addAccountDir(const QString &name, const QByteArray &accountName)
        {
            const QString dir = tmp.filePath(name);
            QDir().mkpath(dir);
            QFile f(dir + QStringLiteral("/Account.cfg"));
            f.open(QIODevice::WriteOnly);
            f.write("[Global]\r\nName=" + accountName + "\r\n");
        }
    };

private Q_SLOTS:
    void emptyFileRoundTripsToDefaults_data()
    {
        QTest::addColumn<bool>("fileExists");
        QTest::newRow("empty file") << true;
        QTest::newRow("no file") << false;
    }
    void emptyFileRoundTripsToDefaults()
    {
        QFETCH(bool, fileExists);
        Fixture fx({}, fileExists);
        // One second earlier, to leave room for a LastReset that is cut down to whole seconds.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        QVERIFY(fx.manager.readAll());
        QCOMPARE(fx.accounts.Count(), 0);
        // With no accounts there is no box to view, and -1 says so.
        QCOMPARE(fx.settings.ViewedBox, -1);
        QCOMPARE(fx.settings.MaxLog, QByteArray("300"));
        QCOMPARE(fx.settings.LocalPort, 1110);
        QCOMPARE(fx.settings.LimitTime, QTime(0, 15, 0));
        // A new install looks up the provider's relay alone; a file without
        // the key (from before the choice) keeps looking up every relay.
        QCOMPARE(fx.settings.RBLRelays,
                 fileExists ? GlobalSettings::EveryRelay : GlobalSettings::ProviderRelay);
        QVERIFY(fx.settings.Stats.LastReset >= before);
        QVERIFY(fx.manager.writeAll());

        const QByteArray written = fx.file();
        // Fixes the order of sections and keys as well as the defaults. It ends at "LastReset="
        // because the time after it differs from run to run; what follows is covered by the second
        // round trip below.
        const QByteArray expectedStart =
            "[Accounts]\r\nViewedBox=-1\r\nViewedPart=0\r\n[Configuration]\r\nHideOnStartup=0\r\n"
            "AlwaysOnTop=0\r\nShowLogWindow=1\r\nLocalPort=1110\r\nServerTimeout=60\r\n"
            "AccountsSessions=0\r\nUseCIDR=0\r\nMaxLog=300\r\nConfClose=1\r\nNoLocked=0\r\n"
            "HideDisabledRBL=1\r\nSaveLastEnabled=0\r\nSaveLastNum=10\r\nMoveFocus=1\r\n"
            "XSizeHeaders=0\r\nXSizeFull=0\r\nXSizeMessage=0\r\nShowFolderIcons=1\r\n"
            "DebugMode=0\r\n[MessageList]\r\nDateFormatDefault=dd.mm.yyyy hh:mm\r\n"
            "DateFormatToday=hh:mm:ss\r\nDateFormatWeek=ddd, hh:mm\r\nUseDateFormatToday=1\r\n"
            "UseDateFormatWeek=1\r\nSortDirection=0\r\nSortColumn=0\r\nTableEncoding=0\r\n"
            "[RBL_Settings]\r\nUseWinDNS=1\r\nUseUserDNS=1\r\nDNSOrder=0\r\nRBLCheckEnable=0\r\n"
            "DNSCacheUse=1\r\nDNSCacheTTL=3\r\nDNSTimeout=5000\r\nDNSRetries=5\r\n"
            "RBLTimeBudget=10\r\nRBLHealthCheck=1\r\nRBLRelays=" +
            QByteArray(fileExists ? "0" : "1") +
            "\r\nRBLTrustedHosts=\r\n[Connector]\r\n"
            "ConnectorTimeout=60\r\nUseSessionsLimits=0\r\nUseLimitMessCount=0\r\n"
            "UseLimitReceivedSize=0\r\nUseLimitSessionTime=0\r\nLimitNumMess=30\r\n"
            "LimitSize=100\r\nLimitSizeUnit=1\r\nNotify=0\r\nMaxMessageSize=1024\r\n"
            "SessionMinRate=1\r\nSessionRateGrace=60\r\nLimitTime=00:15:00\r\n"
            "[MainGridColumns]\r\n0=25\r\n1=95\r\n2=95\r\n3=95\r\n4=54\r\n5=59\r\n6=30\r\n7="
            "60\r\n8=110\r\n"
            "[RegExp]\r\nI=0\r\nR=1\r\nS=1\r\nG=1\r\nM=1\r\n[Statistics]\r\nMessagesIn=0\r\n"
            "BytesIn=0\r\nMessagesFiltered=0\r\nBytesFiltered=0\r\nMessagesSpamMark=0\r\n"
            "BytesSpamMark=0\r\nConnectionsIn=0\r\nConnectionsOut=0\r\nLastReset=";
        QVERIFY2(written.startsWith(expectedStart), written.constData());

        // Reading the written file gives the same record again.
        Fixture again(written);
        QVERIFY(again.manager.readAll());
        // Equal only if the record holds the time no finer than the text does; leftover
        // milliseconds would make the two differ.
        QCOMPARE(again.settings.Stats.LastReset, fx.settings.Stats.LastReset);
        QVERIFY(again.manager.writeAll());
        // The whole file is compared here, so reading and writing once more must not change, move
        // or add a byte.
        QCOMPARE(again.file(), written);
        QCOMPARE(QFile(fx.paths.settingsFile).permissions() & 0x0077, QFileDevice::Permissions());
    }

    void valuesOfOldFiles_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QByteArray>("expectedLine"); // as written back
        // Fields count from the left: 1 is the hour, 30 the minute, and the missing seconds are 0.
        QTest::newRow("LimitTime one digit")
            << QByteArray("[Connector]\r\nLimitTime=1:30\r\n") << QByteArray("LimitTime=01:30:00");
        QTest::newRow("LimitTime garbage fields count 0")
            << QByteArray("[Connector]\r\nLimitTime=x:5:y\r\n") << QByteArray("LimitTime=00:05:00");
        // One field out of range spoils the whole time. The default 00:15:00 is used, not the
        // nearest valid hour.
        QTest::newRow("LimitTime hour out of range keeps default")
            << QByteArray("[Connector]\r\nLimitTime=25:00:00\r\n")
            << QByteArray("LimitTime=00:15:00");
        // Date and time are written without leading zeros, so an old entry comes back exactly as
        // it was.
        QTest::newRow("LastReset kept")
            << QByteArray("[Statistics]\r\nLastReset=2003.7.18 9:5:0\r\n")
            << QByteArray("LastReset=2003.7.18 9:5:0");
        // An empty value is a choice of its own and differs from garbage, which falls back to 300.
        // The line end is part of the expected text because "MaxLog=" alone would also match
        // "MaxLog=300".
        QTest::newRow("MaxLog empty stays empty")
            << QByteArray("[Configuration]\r\nMaxLog=\r\n") << QByteArray("MaxLog=\r\n");
        QTest::newRow("MaxLog garbage is default")
            << QByteArray("[Configuration]\r\nMaxLog=abc\r\n") << QByteArray("MaxLog=300");
        // Junk after the digits makes the whole value invalid: "11x" gives the default 1110, not
        // 11.
        QTest::newRow("integer not a number")
            << QByteArray("[Configuration]\r\nLocalPort=11x\r\n") << QByteArray("LocalPort=1110");
        // A port ends at 65535. A value out of range gives the default and is not cut down to the
        // limit.
        QTest::newRow("integer out of range")
            << QByteArray("[Configuration]\r\nLocalPort=70000\r\n") << QByteArray("LocalPort=1110");
        // A privileged port already in the file stays: the user may run with the capability.
        QTest::newRow("LocalPort 110 kept") << QByteArray("[Configuration]\r\nLocalPort=110\r\n")
                                            << QByteArray("LocalPort=110\r\n");
        // Any number but 0 counts as true, and it is written back as 1.
        QTest::newRow("bool non-zero is true")
            << QByteArray("[Configuration]\r\nUseCIDR=5\r\n") << QByteArray("UseCIDR=1");
        // A word is no number, so the default stays, which is 1 for ConfClose.
        QTest::newRow("bool 'true' is not a number")
            << QByteArray("[Configuration]\r\nConfClose=true\r\n") << QByteArray("ConfClose=1");
        // The existing line is updated and keeps its spelling. Writing must not add a second
        // LocalPort beside it.
        QTest::newRow("keys case-insensitive")
            << QByteArray("[CONFIGURATION]\r\nlocalport=2110\r\n") << QByteArray("localport=2110");
        QTest::newRow("LF line ends")
            << QByteArray("[Connector]\nLimitNumMess=7\n") << QByteArray("LimitNumMess=7\r\n");
        QTest::newRow("RBL time budget kept") << QByteArray("[RBL_Settings]\r\nRBLTimeBudget=3\r\n")
                                              << QByteArray("RBLTimeBudget=3\r\n");
        QTest::newRow("RBL time budget 0 is default")
            << QByteArray("[RBL_Settings]\r\nRBLTimeBudget=0\r\n")
            << QByteArray("RBLTimeBudget=10\r\n");
        // 601 is the first value past the limit of ten minutes, so this row fixes the upper bound;
        // the row before fixes 0 as too small.
        QTest::newRow("RBL time budget beyond ten minutes is default")
            << QByteArray("[RBL_Settings]\r\nRBLTimeBudget=601\r\n")
            << QByteArray("RBLTimeBudget=10\r\n");
        QTest::newRow("RBL health checks off kept")
            << QByteArray("[RBL_Settings]\r\nRBLHealthCheck=0\r\n")
            << QByteArray("RBLHealthCheck=0\r\n");
        // 0 is a valid rate and switches the bound off, while a negative rate falls back to 1. For
        // SessionRateGrace below, 0 is not valid and gives 60.
        QTest::newRow("session bound off kept") << QByteArray("[Connector]\r\nSessionMinRate=0\r\n")
                                                << QByteArray("SessionMinRate=0\r\n");
        QTest::newRow("session rate negative is default")
            << QByteArray("[Connector]\r\nSessionMinRate=-5\r\n")
            << QByteArray("SessionMinRate=1\r\n");
        QTest::newRow("session grace kept") << QByteArray("[Connector]\r\nSessionRateGrace=300\r\n")
                                            << QByteArray("SessionRateGrace=300\r\n");
        QTest::newRow("session grace 0 is default")
            << QByteArray("[Connector]\r\nSessionRateGrace=0\r\n")
            << QByteArray("SessionRateGrace=60\r\n");
        // The heading is part of the expected text, so the key has to come first in its own
        // section and not just somewhere in the file.
        QTest::newRow("learning filter on by default")
            << QByteArray() << QByteArray("[Learning]\r\nLearningEnabled=1\r\n");
        QTest::newRow("learning filter off kept")
            << QByteArray("[Learning]\r\nLearningEnabled=0\r\n")
            << QByteArray("[Learning]\r\nLearningEnabled=0\r\n");
        QTest::newRow("dmarc policy marks by default")
            << QByteArray() << QByteArray("[SenderChecks]\r\nDmarcPolicySpam=1\r\n");
        QTest::newRow("dmarc policy off kept")
            << QByteArray("[SenderChecks]\r\nDmarcPolicySpam=0\r\n")
            << QByteArray("[SenderChecks]\r\nDmarcPolicySpam=0\r\n");
        // 9000000000 does not fit into 32 bits, whose largest unsigned value is 4294967295, so the
        // counter needs a wider type on the way in and out.
        QTest::newRow("big counter") << QByteArray("[Statistics]\r\nBytesIn=9000000000\r\n")
                                     << QByteArray("BytesIn=9000000000");
        // The leading line break makes sure that the key starts a line and is not the tail of a
        // longer name.
        QTest::newRow("learning filter's counter read back")
            << QByteArray("[Statistics]\r\nMessagesLearningMark=42\r\n")
            << QByteArray("\r\nMessagesLearningMark=42\r\n");
    }
    void valuesOfOldFiles()
    {
        QFETCH(QByteArray, config);
        QFETCH(QByteArray, expectedLine);
        Fixture fx(config);
        fx.manager.readAll();
        QVERIFY(fx.manager.writeAll());
        QVERIFY2(fx.file().contains(expectedLine), fx.file().constData());
    }

    // A file from before the sender checks column keeps its seven widths; the
    // new column gets its default.
    void sevenColumnWidthsStillRead()
    {
        Fixture fx("[MainGridColumns]\r\n0=1\r\n1=2\r\n2=3\r\n3=4\r\n4=5\r\n5=6\r\n6=7\r\n");
        QVERIFY(fx.manager.readAll());
        const std::array<int, 9> expected{1,
                                          2,
                                          3,
                                          4,
                                          5,
                                          6,
                                          7,
                                          GlobalSettings::DefaultColumnWidths[7],
                                          GlobalSettings::DefaultColumnWidths[8]};
        QCOMPARE(fx.settings.MainGridColumns, expected);
        QVERIFY(fx.manager.writeAll());
        // The two widths that the file lacked are added behind the seven old keys, so the next
        // read finds all nine.
        QVERIFY2(fx.file().contains("6=7\r\n7=60\r\n8=110\r\n"), fx.file().constData());
    }

    // A section only the table knows is read as well as written.
    void learningSwitchIsRead()
    {
        Fixture fx("[Learning]\r\nLearningEnabled=0\r\n");
        QVERIFY(fx.manager.readAll());
        QVERIFY(!fx.settings.LearningEnabled);
        // An empty file gives true, which shows that the false above came from the key and not
        // from the default.
        Fixture fresh;
        QVERIFY(fresh.manager.readAll());
        QVERIFY(fresh.settings.LearningEnabled);
    }

    void tableNamesTheChangedKeys()
    {
        GlobalSettings before;
        GlobalSettings after;
        QVERIFY(SettingsTable::changed(before, after).isEmpty());
        after.DNSRetries = 7;
        after.LimitTime = QTime(1, 2, 3);
        after.DateFormatToday = "hh";
        after.RegExpM = false;
        after.LearningEnabled = false;
        after.Stats.MessagesIn = 5; // a counter, no setting
        // The names come in the order of the table, not in the order of the assignments:
        // DNSRetries was changed first but follows DateFormatToday.
        const QByteArrayList expected{"MessageList/DateFormatToday", "RBL_Settings/DNSRetries",
                                      "Connector/LimitTime", "RegExp/M",
                                      "Learning/LearningEnabled"};
        QCOMPARE(SettingsTable::changed(before, after), expected);
        // The source comes first: before receives the settings of after.
        SettingsTable::copy(after, before);
        QVERIFY(SettingsTable::changed(before, after).isEmpty());
        QCOMPARE(before.LimitTime, QTime(1, 2, 3));
        // Counters stay out of the copy. MessagesIn is 5 in the source and still 0 here, so
        // applying settings cannot overwrite counts made in the meantime.
        QCOMPARE(before.Stats.MessagesIn.load(), 0);
    }

    void tableRowsAreComplete()
    {
        QSet<QByteArray> names;
        for (const SettingsTable::Setting &k : SettingsTable::all()) {
            // Each name may occur once, because changed() reports settings by name and a double
            // could not be told apart.
            QVERIFY2(!names.contains(k.name()), k.name().constData());
            names.insert(k.name());
            // Compares addresses, so the lookup by field must end at this very row. If two rows
            // named the same field, one of them would fail here.
            QCOMPARE(SettingsTable::find(k.field), &k);
            QVERIFY(k.min <= k.max);
            // Every default is a value the file would accept.
            if (const auto *f = std::get_if<SettingsTable::IntField>(&k.field)) {
                const int def = GlobalSettings().*(*f);
                QVERIFY2(def >= k.min && def <= k.max, k.name().constData());
            }
        }
        // The same twelve keys as in the [RBL_Settings] part of the expected text in
        // emptyFileRoundTripsToDefaults. A new key there needs both places changed.
        QCOMPARE(SettingsTable::section("RBL_Settings").size(), 12u);
        QCOMPARE(SettingsTable::laterSections(),
                 (QByteArrayList{"Learning", "SenderChecks", "Desktop"}));
        // ViewedBox is stored in the file too, but it is not a row of the table, so the lookup
        // gives null.
        QCOMPARE(SettingsTable::find(&GlobalSettings::ViewedBox), nullptr);
    }

    void lastResetNeedsSixNumbers()
    {
        // Three numbers give a date without a time. The entry is not filled up with midnight but
        // dropped, and the time of reading takes its place.
        Fixture fx("[Statistics]\r\nLastReset=2003.7.18\r\n");
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        fx.manager.readAll();
        QVERIFY(fx.settings.Stats.LastReset >= before);
    }

    void doNotSaveVersionNeedsExactPhrase_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("expected");
        QTest::newRow("exact") << QByteArray(SettingsIO::kDoNotSaveVersionPhrase) << true;
        // Key names ignore letter case, but this value does not: the phrase has to match exactly
        // to have an effect.
        QTest::newRow("other case")
            << QByteArray(SettingsIO::kDoNotSaveVersionPhrase).toLower() << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void doNotSaveVersionNeedsExactPhrase()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, expected);
        Fixture fx("[DoNotSaveVersion]\r\nIDoNotWantSaveVersionInHeaders=" + value + "\r\n");
        fx.manager.readAll();
        QCOMPARE(fx.settings.DoNotSaveVersion, expected);
        fx.manager.writeAll();
        // Never written, but kept as the user put it.
        QVERIFY(fx.file().contains("IDoNotWantSaveVersionInHeaders=" + value));
    }

    void extendedModifierOffAtEveryStart()
    {
        Fixture fx("[RegExp]\r\nI=1\r\nX=1\r\n");
        // Set beforehand, so that the check below shows that readAll switches it off. If reading
        // merely passed over X=1 in the file, the flag would still be true. I=1 from the same
        // section is read as usual.
        fx.settings.RegExpX = true;
        fx.manager.readAll();
        QVERIFY(fx.settings.RegExpI);
        QVERIFY(!fx.settings.RegExpX);
    }

    void accountsStopAtFirstGap()
    {
        Fixture fx;
        fx.addAccountDir(QStringLiteral("a0"), "zero");
        fx.addAccountDir(QStringLiteral("a2"), "two");
        QFile f(fx.paths.settingsFile);
        f.open(QIODevice::WriteOnly);
        // Entry 1 is missing. Reading counts up from 0 and stops there, so entry 2 is not loaded
        // although its folder and Account.cfg exist.
        f.write("[Accounts]\r\n0=" + QFile::encodeName(fx.tmp.filePath(QStringLiteral("a0"))) +
                "\r\n2=" + QFile::encodeName(fx.tmp.filePath(QStringLiteral("a2"))) +
                "\r\nViewedBox=7\r\n");
        // QFile buffers what is written and f lives until the end of the test, so the content has
        // to be flushed by closing before readAll opens the file.
        f.close();
        fx.manager.readAll();
        QCOMPARE(fx.accounts.Count(), 1);
        QCOMPARE(fx.accounts.At(0).Settings.Name, QByteArray("zero"));
        QCOMPARE(fx.settings.ViewedBox, 0); // limited to the last account
        // addAccountDir made none of these folders, so loading the account has to create them.
        for (const char *box : {"Inbox", "Processing", "Server"})
            QVERIFY(QDir(fx.tmp.filePath(QStringLiteral("a0/") + QLatin1String(box))).exists());
        fx.manager.writeAll();
        // ViewedBox follows directly after entry 0, so the entry behind the gap is gone from the
        // file after writing. Its folder is not looked at here.
        QVERIFY(fx.file().contains(
            "[Accounts]\r\n0=" + QFile::encodeName(fx.tmp.filePath(QStringLiteral("a0"))) +
            "\r\nViewedBox=0\r\n"));
        QVERIFY(fx.file().contains("[Tree]\r\n0=1\r\n"));
    }

    void unknownKeysAndSectionsSurvive()
    {
        // Neither the section [MonitorWindow] nor the key Future is known to the settings code;
        // both stand before known content, so a change of order would show.
        Fixture fx("[MonitorWindow]\r\nNormPos=1,2,3,4\r\n[Configuration]\r\nFuture=yes\r\n"
                   "LocalPort=2110\r\n");
        fx.manager.readAll();
        QCOMPARE(fx.settings.LocalPort, 2110);
        fx.manager.writeAll();
        const QByteArray out = fx.file();
        QVERIFY(out.startsWith("[MonitorWindow]\r\nNormPos=1,2,3,4\r\n"));
        // Future keeps its place before LocalPort: known keys are updated where they stand, and
        // the missing ones are added after them.
        QVERIFY(out.contains("[Configuration]\r\nFuture=yes\r\nLocalPort=2110\r\n"));
    }

    void legacyRblServersMovedOnce()
    {
        // The literal is split after \x87 because the b would otherwise be read as one more hex
        // digit. The byte is not ASCII, so any decoding on the way to the new file could change
        // it.
        Fixture fx("[Configuration]\r\nLocalPort=2110\r\n[RBLServers]\r\nZone1=a\x87"
                   "b\r\nZone2=c\r\n");
        QString loadedFrom;
        // Stands in for the real loading and only notes the path. Set before readAll, because the
        // move and the call happen inside it.
        fx.manager.hooks().loadRblServers = [&](const QString &path) { loadedFrom = path; };
        fx.manager.readAll();
        QCOMPARE(loadedFrom, fx.paths.dbFile(QStringLiteral("RBLServers.db")));
        QFile db(loadedFrom);
        QVERIFY(db.open(QIODevice::ReadOnly));
        // The section arrives byte for byte, with its heading.
        QCOMPARE(db.readAll(), QByteArray("[RBLServers]\r\nZone1=a\x87"
                                          "b\r\nZone2=c\r\n"));
        // There is no writeAll in this test, so readAll itself has taken the section out of
        // Config.ini. The next start then finds nothing left to move.
        QVERIFY(!fx.file().contains("RBLServers"));
        QVERIFY(fx.file().contains("LocalPort=2110"));
    }

    void neverWritesBeforeReadOrAsSecondInstance()
    {
        Fixture fx("[Configuration]\r\nLocalPort=2110\r\n");
        // Before reading, the record holds only defaults. Writing now would replace the user's
        // 2110 with 1110.
        QVERIFY(!fx.manager.writeAll());
        fx.manager.readAll();
        fx.manager.setSkipSettingsSave(true);
        // Changed so that a write that slipped through would show in the comparison of the file
        // below.
        fx.settings.LocalPort = 1;
        QVERIFY(!fx.manager.writeAll());
        QCOMPARE(fx.file(), QByteArray("[Configuration]\r\nLocalPort=2110\r\n"));
    }

    void settingsFileChoice_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<bool>("create");
        QTest::addColumn<QString>("expectedFile"); // relative to the temp dir
        QTest::addColumn<QString>("expectedDataDir");
        QTest::addColumn<bool>("missing");
        // Without an argument the default file is chosen even though it does not exist here, and
        // that is not reported as missing.
        QTest::newRow("none") << QString() << false << QStringLiteral("home/Config.ini")
                              << QStringLiteral("home") << false;
        QTest::newRow("plain name in home")
            << QStringLiteral("other.ini") << true << QStringLiteral("home/other.ini")
            << QStringLiteral("home") << false;
        // The @ stands for the temporary directory, whose path is known only when the test runs.
        // An argument with a slash also moves the data directory to the folder of the file.
        QTest::newRow("path names its folder")
            << QStringLiteral("@/data/my.ini") << true << QStringLiteral("data/my.ini")
            << QStringLiteral("data") << false;
        // The file is not created for this row, so both file and data directory fall back to home,
        // and missingFile tells the caller about it.
        QTest::newRow("missing falls back")
            << QStringLiteral("@/data/none.ini") << false << QStringLiteral("home/Config.ini")
            << QStringLiteral("home") << true;
    }
    void settingsFileChoice()
    {
        QFETCH(QString, argument);
        QFETCH(bool, create);
        QFETCH(QString, expectedFile);
        QFETCH(QString, expectedDataDir);
        QFETCH(bool, missing);
        QTemporaryDir tmp;
        QDir(tmp.path()).mkpath(QStringLiteral("home"));
        QDir(tmp.path()).mkpath(QStringLiteral("data"));
        argument.replace(QLatin1Char('@'), tmp.path());
        const QString home = tmp.filePath(QStringLiteral("home"));
        if (create) {
            // Same rule as in the code under test: a name with a slash is taken as a path, a bare
            // one belongs to the home directory.
            const QString target =
                argument.contains(QLatin1Char('/')) ? argument : home + QLatin1Char('/') + argument;
            QFile f(target);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        const SettingsChoice c = AppPaths::chooseSettingsFile(home, argument);
        QCOMPARE(c.settingsFile, tmp.filePath(expectedFile));
        QCOMPARE(c.dataDir, tmp.filePath(expectedDataDir));
        QCOMPARE(!c.missingFile.isEmpty(), missing);
    }

    void homeDirectoryChoice()
    {
        QTemporaryDir tmp;
        const QByteArray oldHome = qgetenv("QUORVEL_HOME");
        const QByteArray oldXdg = qgetenv("XDG_DATA_HOME");
        // The order of precedence is checked step by step: QUORVEL_HOME wins over the rest, and
        // once it is unset, XDG_DATA_HOME leads to its quorvel folder.
        qputenv("QUORVEL_HOME", tmp.filePath(QStringLiteral("h")).toLocal8Bit());
        QCOMPARE(AppPaths::findHomeDirectory(tmp.path()), tmp.filePath(QStringLiteral("h")));
        qunsetenv("QUORVEL_HOME");
        qputenv("XDG_DATA_HOME", tmp.filePath(QStringLiteral("xdg")).toLocal8Bit());
        QCOMPARE(AppPaths::findHomeDirectory(tmp.path()),
                 tmp.filePath(QStringLiteral("xdg/quorvel")));
        // XDG_DATA_HOME is still set, so the result shows that a Config.ini in the directory
        // passed in comes before it.
        QFile portable(tmp.filePath(QStringLiteral("Config.ini")));
        QVERIFY(portable.open(QIODevice::WriteOnly));
        portable.close();
        QCOMPARE(AppPaths::findHomeDirectory(tmp.path()), tmp.path());
        qputenv("QUORVEL_HOME", oldHome);
        qputenv("XDG_DATA_HOME", oldXdg);
        // qgetenv gives an empty array for a variable that was not set, and qputenv has just
        // created it with an empty value. Removing it again brings back the unset state for
        // whatever runs later in this process.
        if (oldHome.isEmpty())
            qunsetenv("QUORVEL_HOME");
        if (oldXdg.isEmpty())
            qunsetenv("XDG_DATA_HOME");
    }
};

// Runs on a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
