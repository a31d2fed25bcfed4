// The program itself: --headless start and stop, a second copy, --scramble.
#include "IniFile.h"
#include "PasswordScrambler.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

class TestHeadless : public QObject
{
    Q_OBJECT

    QString program() const { return QStringLiteral(QUORVEL_BINARY_DIR "/bin/quorvel"); }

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
        for (const char *dir : {"Plugins", "DB", "MailData"})
            QVERIFY(QDir(home + QLatin1Char('/') + QLatin1String(dir)).exists());
        QVERIFY(!QFile::exists(home + QStringLiteral("/Config.ini")));

        // A second copy hands over and ends without touching the settings.
        QProcess second;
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
        for (const auto &[section, key] : keys)
            QVERIFY2(ini.value(section, key).has_value(), key);
        QCOMPARE(ini.readString("Connector", "LimitTime"), QByteArray("00:15:00"));
        QCOMPARE(QFile(home + QStringLiteral("/Config.ini")).permissions() & 0x0077,
                 QFileDevice::Permissions());
    }

    void scrambleOutputUnscrambles()
    {
        // The shell passes the raw bytes of the file as the argument, so every
        // byte 1..255 reaches the program as it is.
        QTemporaryDir tmp;
        const QString file = tmp.filePath(QStringLiteral("pw"));
        QRandomGenerator rng(7);
        for (int len = 0; len <= 300; len += (len < 20 ? 1 : 7)) {
            QByteArray pw(len, '\0');
            for (char &c : pw)
                c = char(1 + rng.bounded(255));
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(pw);
            f.close();
            QProcess p;
            p.start(
                QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"),
                 QStringLiteral("v=\"$(cat \"$1\"; echo x)\"; exec \"$0\" --scramble \"${v%x}\""),
                 program(), file});
            QVERIFY(p.waitForFinished(10000));
            QCOMPARE(p.exitCode(), 0);
            QByteArray out = p.readAllStandardOutput();
            QVERIFY(out.endsWith('\n'));
            out.chop(1);
            QCOMPARE(UnscramblePassword(out).value_or("<failed>"), pw);
        }
    }

    void getMailNeedsARunningCopy()
    {
        QTemporaryDir tmp;
        QProcess p;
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
};

QTEST_GUILESS_MAIN(TestHeadless)
#include "tst_headless.moc"
