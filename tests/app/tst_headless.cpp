// SPDX-License-Identifier: GPL-3.0-or-later
// The program itself: --headless start and stop, a second copy, --scramble.
#include "IniFile.h"
#include "PasswordScrambler.h"
#include "ProgramVersion.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <unistd.h>

using namespace Qt::StringLiterals;

// Starts the built program as a child process and judges it from outside, by its exit code, its
// output and the files it leaves. Most tests call prepare(), which gives the child a home and a
// runtime folder inside the test's own temporary folder, so that it meets neither the user's
// settings nor another test's running copy. Tests of a running program first wait with
// waitForOutput() until a known line proves that it is up, and only then send SIGTERM. Tests of a
// refused start wait for the exit and then check that nothing was created or changed.
class TestHeadless : public QObject
{
    Q_OBJECT

    QString program() const { return QStringLiteral(QUORVEL_BINARY_DIR "/bin/quorvel"); }

    // Only the runtime folder is created; the home folder is left out on purpose, because several
    // tests take its absence as proof that the program stopped early. Arguments are left to the
    // caller, and tmp must outlive the process.
    void prepare(QProcess &p, const QTemporaryDir &tmp)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUORVEL_HOME"), tmp.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), tmp.filePath(QStringLiteral("run")));
        QDir().mkpath(tmp.filePath(QStringLiteral("run")));
        QFile::setPermissions(tmp.filePath(QStringLiteral("run")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        p.setProcessEnvironment(env);
        p.setProgram(program());
    }

    // Polls for at most 100 rounds of 100 ms, about ten seconds. The text read so far stays in
    // seen, so a later call with the same buffer also finds a line that arrived together with an
    // earlier one, and returns at once.
    static bool waitForOutput(QProcess &p, const QByteArray &text, QByteArray &seen)
    {
        for (int i = 0; i < 100 && !seen.contains(text); ++i) {
            p.waitForReadyRead(100);
            seen += p.readAllStandardError();
        }
        return seen.contains(text);
    }

private Q_SLOTS:
    void headlessStartsAndWritesSettingsOnSigterm()
    {
        QTemporaryDir tmp;
        QProcess first;
        prepare(first, tmp);
        first.setArguments({QStringLiteral("--headless"), QStringLiteral("missing.ini")});
        first.start();
        QVERIFY(first.waitForStarted());
        QByteArray err;
        QVERIFY2(waitForOutput(first, "Start in Offline mode", err), err.constData());
        QVERIFY2(waitForOutput(first, "not found! Using default configuration.", err),
                 err.constData());
        const QString home = tmp.filePath(QStringLiteral("home"));
        // The data folders are made just after the message about the missing
        // file: on a busy machine the check may come first.
        for (const char *dir : {"Plugins", "DB", "MailData"})
            QTRY_VERIFY_WITH_TIMEOUT(QDir(home + QLatin1Char('/') + QLatin1String(dir)).exists(),
                                     10000);
        // The settings file appears only at the end of the run, so its absence here is what gives
        // the check after SIGTERM its meaning.
        QVERIFY(!QFile::exists(home + QStringLiteral("/Config.ini")));

        // A second copy hands over and ends without touching the settings.
        QProcess second;
        // The same tmp gives both processes the same home and runtime folder, which is how the
        // second one can find the first.
        prepare(second, tmp);
        second.setArguments({QStringLiteral("--headless")});
        second.start();
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(!QFile::exists(home + QStringLiteral("/Config.ini")));

        ::kill(pid_t(first.processId()), SIGTERM);
        QVERIFY(first.waitForFinished(10000));
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);

        const IniFile ini(home + QStringLiteral("/Config.ini"));
        const std::pair<const char *, const char *> keys[] = {
            {"Configuration", "LocalPort"}, {"Configuration", "MaxLog"},
            {"Configuration", "DebugMode"}, {"MessageList", "TableEncoding"},
            {"RBL_Settings", "DNSRetries"}, {"Connector", "LimitTime"},
            {"MainGridColumns", "6"},       {"RegExp", "M"},
            {"Statistics", "LastReset"},    {"Accounts", "ViewedBox"},
            {"Accounts", "ViewedPart"},     {"LogWindow", "AutoSaveLogs"},
            {"RBLStatGrid", "SortColumn"},  {"Language", "Language"}};
        // Presence is enough: has_value() also accepts a key whose value is empty. A missing key
        // is named in the failure message.
        for (const auto &[section, key] : keys)
            QVERIFY2(ini.value(section, key).has_value(), key);
        QCOMPARE(ini.readString("Connector", "LimitTime"), QByteArray("00:15:00"));
        // In Qt's permission bits the last two hex digits stand for group and others. A file with
        // mode 0600 has 0x6600, and 0x6600 & 0x0077 is 0; one that its group may read would leave
        // 0x0040.
        QCOMPARE(QFile(home + QStringLiteral("/Config.ini")).permissions() & 0x0077,
                 QFileDevice::Permissions());
    }

    void scrambleOutputUnscrambles()
    {
        // The shell passes the raw bytes of the file as the argument, so every
        // byte 1..255 reaches the program as it is.
        QTemporaryDir tmp;
        const QString file = tmp.filePath(QStringLiteral("pw"));
        // The fixed seed gives the same passwords in every run, so a failure can be repeated.
        QRandomGenerator rng(7);
        // Lengths go 0, 1, 2 up to 20 and then in steps of seven, 27, 34 and on to 300: every
        // short length, and a sample of the long ones.
        for (int len = 0; len <= 300; len += (len < 20 ? 1 : 7)) {
            QByteArray pw(len, '\0');
            // bounded(255) gives 0 to 254, so adding 1 leaves out the zero byte, which would end a
            // command line argument early.
            for (char &c : pw)
                c = char(1 + rng.bounded(255));
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(pw);
            f.close();
            QProcess p;
            // After the script, sh takes the program as $0 and the file as $1. Command
            // substitution drops trailing newlines, so an x is added behind the password and cut
            // off again by ${v%x}: "ab\n" is read as "ab\nx" and passed on whole. Through exec the
            // exit code is the program's own.
            p.start(
                QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"),
                 QStringLiteral("v=\"$(cat \"$1\"; echo x)\"; exec \"$0\" --scramble \"${v%x}\""),
                 program(), file});
            QVERIFY(p.waitForFinished(10000));
            QCOMPARE(p.exitCode(), 0);
            QByteArray out = p.readAllStandardOutput();
            QVERIFY(out.endsWith('\n'));
            // Exactly one newline is removed, the one that ends the output line; trimming could
            // also take bytes of the scrambled text.
            out.chop(1);
            // The fallback text keeps a failed unscrambling apart from the empty password of the
            // first round, which would otherwise look the same.
            QCOMPARE(UnscramblePassword(out).value_or("<failed>"), pw);
        }
    }

    void getMailNeedsARunningCopy()
    {
        QTemporaryDir tmp;
        QProcess p;
        // The private runtime folder matters here: with the inherited one, a copy started
        // elsewhere by the same user could answer and the exit code would not be 1.
        prepare(p, tmp);
        p.setArguments({QStringLiteral("--get-mail"), QStringLiteral("home")});
        p.start();
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 1);
        QVERIFY(p.readAllStandardError().contains("no running quorvel"));
    }

    void badArgumentsAreRefused()
    {
        QProcess p;
        p.start(program(), {QStringLiteral("--no-such-option")});
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 2);
        QVERIFY(p.readAllStandardError().contains("unknown option"));
    }

    void badCommandLines_data()
    {
        // The column names must match the variable names in the QFETCH lines of badCommandLines(),
        // which looks the values up by name.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("long option") << QStringList{u"--headless"_s, u"--verbose"_s}
                                     << QByteArray("quorvel: unknown option --verbose\n");
        QTest::newRow("short option")
            << QStringList{u"-x"_s} << QByteArray("quorvel: unknown option -x\n");
        QTest::newRow("option after the file") << QStringList{u"--headless"_s, u"my.ini"_s, u"-q"_s}
                                               << QByteArray("quorvel: unknown option -q\n");
        QTest::newRow("two settings files")
            << QStringList{u"--headless"_s, u"a.ini"_s, u"b.ini"_s}
            << QByteArray("quorvel: more than one settings file (b.ini)\n");
        // The option stands last, so no argument is left to serve as its value.
        QTest::newRow("Qt option without its value")
            << QStringList{u"--headless"_s, u"-style"_s}
            << QByteArray("quorvel: option -style needs a value\n");
    }

    // Refused before anything starts: nothing is created in the home folder.
    void badCommandLines()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, message);
        QTemporaryDir tmp;
        QProcess p;
        prepare(p, tmp);
        p.setArguments(arguments);
        p.start();
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 2);
        const QByteArray err = p.readAllStandardError();
        // Only the beginning is compared, so the program may print more after the message.
        QVERIFY2(err.startsWith(message), err.constData());
        QVERIFY(p.readAllStandardOutput().isEmpty());
        QVERIFY(!QFileInfo::exists(tmp.filePath(u"home"_s)));
    }

    // Without a display the windows cannot open: refused before anything is
    // created, with the way to run without them.
    void windowsNeedADisplay()
    {
        QTemporaryDir tmp;
        QProcess p;
        prepare(p, tmp);
        // setProcessEnvironment() replaces the whole environment, so the one set by prepare() is
        // taken back and edited; starting from a new one would lose the private folders.
        QProcessEnvironment env = p.processEnvironment();
        for (const QString &name : {u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s, u"QT_QPA_PLATFORM"_s})
            env.remove(name);
        p.setProcessEnvironment(env);
        p.start();
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 1);
        QCOMPARE(p.readAllStandardError(),
                 QByteArray("quorvel: no display found; use --headless to run without windows\n"));
        QVERIFY(!QFileInfo::exists(tmp.filePath(u"home"_s)));
    }

    // Qt's own options and their values are Qt's, not a settings file.
    void qtOptionsPassOnToQt()
    {
        QTemporaryDir tmp;
        QProcess p;
        prepare(p, tmp);
        // "Fusion" is the value of -style. Taken for a settings file it would be reported as
        // missing, which the search for "not found!" below would catch.
        p.setArguments({u"-style"_s, u"Fusion"_s, u"--headless"_s, u"-reverse"_s});
        p.start();
        QVERIFY(p.waitForStarted());
        QByteArray err;
        QVERIFY2(waitForOutput(p, "Start in Offline mode", err), err.constData());
        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(10000));
        // What was written between the awaited line and the exit is added, so the search covers
        // the output of the whole run.
        err += p.readAllStandardError();
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        QVERIFY2(!err.contains("not found!"), err.constData());
        QVERIFY(QFile::exists(tmp.filePath(u"home/Config.ini"_s)));
    }

    void versionIsTheBuildsVersion_data()
    {
        QTest::addColumn<QString>("option");
        QTest::newRow("long") << u"--version"_s;
        QTest::newRow("short") << u"-V"_s;
    }

    void versionIsTheBuildsVersion()
    {
        QFETCH(QString, option);
        QProcess p;
        // The unknown option behind it shows that the version option decides alone: the exit code
        // stays 0, where badArgumentsAreRefused() gets 2 for the same word.
        p.start(program(), {option, u"--no-such-option"_s});
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 0);
        const QByteArray out = p.readAllStandardOutput();
        // The version on the first line, for scripts; the licence on the second.
        QCOMPARE(out, QByteArray("Quorvel " QUORVEL_VERSION "\n") + kProgramLicence + '\n');
        QVERIFY(out.contains("\nLicence GPL-3.0-or-later: "));
        // The comparison above uses the same macro as its expected text and would accept any value
        // in it; the pattern also fixes the form, two dotted number pairs and exactly two lines.
        QVERIFY2(QRegularExpression(u"^Quorvel v\\d+\\.\\d+ build \\d+\\.\\d+\nLicence [^\n]+\n$"_s)
                     .match(QString::fromLatin1(out))
                     .hasMatch(),
                 out.constData());
    }

    void helpNamesEveryOptionAndExitCode()
    {
        QProcess p;
        p.start(program(), {u"--help"_s});
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 0);
        const QByteArray out = p.readAllStandardOutput();
        for (const char *word : {"--headless", "--scramble", "--get-mail", "--version",
                                 "Exit codes", "4 the settings file", "--learn-spam", "--learn-ham",
                                 "--score", "7 the learning filter's store"})
            QVERIFY2(out.contains(word), word);
    }

    // Without windows a settings file that cannot be read ends the start with
    // its own exit code (a service manager is told not to retry it), and the
    // file and the home folder are left as they were.
    void unreadableSettingsEndTheHeadlessStart()
    {
        QTemporaryDir tmp;
        const QString home = tmp.filePath(u"home"_s);
        // A folder in the place of the settings file cannot be read as a file even by root, so
        // this case works for every user. mkpath() creates the home folder along with it.
        QVERIFY(QDir().mkpath(home + u"/Config.ini"_s));
        QProcess p;
        prepare(p, tmp);
        p.setArguments({u"--headless"_s});
        p.start();
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 4);
        const QByteArray err = p.readAllStandardError();
        QVERIFY2(err.contains("quorvel: can't read the settings file " + QFile::encodeName(home) +
                              "/Config.ini: "),
                 err.constData());
        QVERIFY(QFileInfo(home + u"/Config.ini"_s).isDir());
        QVERIFY(!QFileInfo::exists(home + u"/MailData"_s));
        QVERIFY(!QFileInfo::exists(home + u"/DB"_s));
        QVERIFY(!QFileInfo::exists(home + u"/Plugins"_s));
    }

    // The same for a file its user may not read; as user nobody, since root
    // reads every file.
    void settingsWithoutReadPermissionEndTheHeadlessStart()
    {
        if (::geteuid() != 0)
            QSKIP("needs root, to run the program as user nobody");
        // findExecutable() searches PATH, which may lack the sbin folders for some users; the
        // usual location is then tried directly.
        const QString runuser = QStandardPaths::findExecutable(u"runuser"_s).isEmpty()
                                    ? u"/usr/sbin/runuser"_s
                                    : QStandardPaths::findExecutable(u"runuser"_s);
        if (!QFileInfo(runuser).isExecutable())
            QSKIP("needs runuser, to run the program as user nobody");
        QTemporaryDir tmp;
        // QTemporaryDir creates its folder for the owner alone. Without these rights for others,
        // nobody could not even reach the home folder inside, and the test would fail for the
        // wrong reason.
        QVERIFY(QFile::setPermissions(tmp.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                      QFile::ExeOwner | QFile::ReadOther |
                                                      QFile::ExeOther));
        const QString home = tmp.filePath(u"home"_s);
        const QString run = tmp.filePath(u"run"_s);
        QVERIFY(QDir().mkpath(home) && QDir().mkpath(run));
        const QByteArray settings = "[Configuration]\r\nLocalPort=1\r\n";
        QFile file(home + u"/Config.ini"_s);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(settings);
        file.close();
        // The file is written and closed first, so the recursive chown covers it too. The colon
        // after the name also sets the group to nobody's login group.
        QCOMPARE(QProcess::execute(u"chown"_s, {u"-R"_s, u"nobody:"_s, home, run}), 0);
        // A runtime folder others may read is refused by Qt, which then falls
        // back to one shared by every process of the user: another test's
        // program there would look like a running copy.
        QVERIFY(QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The owner keeps the right to write but not to read, so the failure can only come from
        // reading.
        QVERIFY(QFile::setPermissions(file.fileName(), QFile::WriteOwner));

        QProcess p;
        // runuser starts env, which sets the two folders for the program; prepare() is not used
        // because the process started here is runuser.
        p.start(runuser, {u"-u"_s, u"nobody"_s, u"--"_s, u"env"_s, u"QUORVEL_HOME="_s + home,
                          u"XDG_RUNTIME_DIR="_s + run, program(), u"--headless"_s});
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        const QByteArray err = p.readAllStandardError();
        // QVERIFY2 is used for the exit code so that a failure also prints what the program, or
        // runuser itself, wrote to stderr.
        QVERIFY2(p.exitCode() == 4, err.constData());
        QVERIFY2(err.contains("can't read the settings file " + QFile::encodeName(file.fileName()) +
                              ": "),
                 err.constData());
        QVERIFY(QFile::setPermissions(file.fileName(), QFile::ReadOwner));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The whole content is compared, so a file overwritten with default settings would fail
        // here.
        QCOMPARE(file.readAll(), settings);
    }
};

QTEST_GUILESS_MAIN(TestHeadless)
#include "tst_headless.moc"
