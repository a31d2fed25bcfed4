// SPDX-License-Identifier: GPL-3.0-or-later
// quorvel --headless with its mail on a small file system that fills up, while
// a real mail client collects and deletes from the local server: every message
// reaches the client exactly once, the shortage is logged once, and the checks
// resume by themselves when the client's deletions make room.
#include "AccountConfig.h"
#include "DovecotFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <unistd.h>

namespace {

// Runs the built program against a mail server whose messages together exceed the disk meant to
// hold them, then counts what a POP3 client gets out of it. Messages go to Dovecot first, the
// program fetches them into an account folder on a tmpfs until space runs short, and repeated
// rounds of a Python client then empty its local server. The ids that message() puts in the
// headers come back in the client's output, which is how a loss or a duplicate shows. The client
// must not run before the shortage has been logged, since its deletions end it.
constexpr int kMessages = 20;
// Each line is 78 letters plus CR LF, so a body is 6400 * 80 = 512,000 bytes and twenty messages
// make about 10 MB against a 6 MB disk. With numbers small enough for everything to fit, the
// shortage would not come and the test would time out.
constexpr int kLinesPerMessage = 6400; // about 500 KB

QByteArray message(int i)
{
    QByteArray m = "Message-ID: <" + QByteArray::number(i) +
                   "@full>\r\nSubject: " + QByteArray::number(i) + "\r\n\r\n";
    for (int l = 0; l < kLinesPerMessage; ++l)
        m += QByteArray(78, char('a' + (i + l) % 26)) + "\r\n";
    return m;
}

bool run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    // waitForFinished() is also false when the program cannot be started, so a missing mount
    // command ends as a plain false.
    const bool ok =
        p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (output)
        *output = p.readAll();
    return ok;
}

// A tmpfs of the given size mounted for the life of the object.
class SmallFileSystem
{
public:
    SmallFileSystem(const QString &path, const QByteArray &size) : m_path(path)
    {
        QDir().mkpath(path);
        m_mounted =
            run(QStringLiteral("mount"),
                {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                 QStringLiteral("size=") + QLatin1String(size), QStringLiteral("tmpfs"), path},
                &m_error);
    }
    ~SmallFileSystem()
    {
        // The lazy unmount detaches the folder even while a process still has a file open in it.
        // After a failed mount there is nothing to undo.
        if (m_mounted)
            run(QStringLiteral("umount"), {QStringLiteral("-l"), m_path});
    }
    bool mounted() const { return m_mounted; }
    QByteArray error() const { return m_error; }

private:
    QString m_path;
    bool m_mounted = false;
    QByteArray m_error;
};

quint16 freePort()
{
    // No port is given, so the system picks an unused one; the probe closes on return, which frees
    // the number for the program to listen on.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// An id is printed before dele(), and POP3 carries out deletions only at quit(). Errors go to
// stderr, which the test does not read, so a round that cannot connect yields no ids and the next
// round tries again.
const char kClient[] = R"(
import poplib, re, sys
try:
    p = poplib.POP3('127.0.0.1', int(sys.argv[1]), timeout=60)
    p.user('bob@127.0.0.1'); p.pass_('pw')
    for i in range(1, len(p.list()[1]) + 1):
        for line in p.retr(i)[1]:
            m = re.match(rb'Message-ID: <(\d+)@full>', line)
            if m:
                print(m.group(1).decode(), flush=True)
                break
        p.dele(i)
    p.quit()
except Exception as e:
    print('client:', e, file=sys.stderr)
)";

} // namespace

class TestFullDisk : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fullDiskLosesAndDuplicatesNothing()
    {
        if (::geteuid() != 0)
            QSKIP("mounting the small file system needs root (CI runs as root)");
        if (!DovecotFixture::isInstalled())
            QSKIP(qPrintable(DovecotFixture::notInstalledReason()));
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (python.isEmpty())
            QSKIP("python3 is not installed");
        QTemporaryDir tmp;
        // Declared after tmp and so destroyed before it: the unmount has to come before the
        // temporary folder is removed.
        SmallFileSystem small(tmp.filePath(QStringLiteral("small")), "6m");
        if (!small.mounted())
            QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs here: ") +
                             QString::fromLocal8Bit(small.error())));

        DovecotFixture dovecot;
        dovecot.addUser(QStringLiteral("bob"), QStringLiteral("pw"));
        for (int i = 0; i < kMessages; ++i)
            QVERIFY(dovecot.deliver(QStringLiteral("bob"), message(i)));
        QString error;
        QVERIFY2(dovecot.start(&error), qPrintable(error));

        const QString home = tmp.filePath(QStringLiteral("home"));
        AccountSettings a;
        a.Name = "bob";
        a.Server = "127.0.0.1";
        a.Port = dovecot.port();
        a.User = "bob";
        a.Password = "pw";
        a.Period = true;
        a.Interval = QTime(0, 0, 2);
        a.Directory = tmp.filePath(QStringLiteral("small/bob"));
        QDir().mkpath(a.Directory);
        QDir().mkpath(home);
        QVERIFY(SaveAccountConfig(a));
        const quint16 localPort = freePort();
        {
            // The inner block closes the file, and so flushes it, before the program starts and
            // reads it.
            QFile config(home + QStringLiteral("/Config.ini"));
            QVERIFY(config.open(QIODevice::WriteOnly));
            config.write("[Configuration]\r\nLocalPort=" + QByteArray::number(localPort) +
                         "\r\n[Accounts]\r\n0=" + QFile::encodeName(a.Directory) + "\r\n");
        }

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUORVEL_HOME"), home);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), tmp.filePath(QStringLiteral("run")));
        QDir().mkpath(tmp.filePath(QStringLiteral("run")));
        QFile::setPermissions(tmp.filePath(QStringLiteral("run")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcess program;
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::MergedChannels);
        // A log file, unlike a pipe, can be read from the beginning at every poll, which counting
        // the lines of the whole run needs.
        const QString logPath = tmp.filePath(QStringLiteral("program.log"));
        program.setStandardOutputFile(logPath);
        program.start(QStringLiteral(QUORVEL_BINARY_DIR "/bin/quorvel"),
                      {QStringLiteral("--headless")});
        QVERIFY(program.waitForStarted());
        auto programLog = [&] {
            QFile f(logPath);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        const QByteArray shortLine = "Not enough free space in " + QFile::encodeName(a.Directory);

        // The first check fills the small disk up to the reserve and stops.
        QVERIFY2(QTest::qWaitFor([&] { return programLog().contains(shortLine); }, 120000),
                 programLog().right(3000).constData());
        // Checks are due every 2 s, but none runs while the disk is short.
        QTest::qWait(6000);
        // Three checks fall due within the six seconds, so a line logged by each of them would
        // raise the count above 1.
        QCOMPARE(programLog().count(shortLine), 1);
        QVERIFY(dovecot.messageCount(QStringLiteral("bob")) > 0);

        // The client collects whatever is there; its deletions make room and
        // the checks resume until the server is empty.
        QMap<int, int> received;
        int total = 0;
        QElapsedTimer clock;
        clock.start();
        // Reaching 20 ids does not end the loop while the server still holds mail, so a message
        // fetched a second time can still turn up. The time limit ends a run that makes no
        // progress, and the comparisons below then fail.
        while ((total < kMessages || dovecot.messageCount(QStringLiteral("bob")) > 0) &&
               clock.elapsed() < 240000) {
            QProcess client;
            client.start(
                python, {QStringLiteral("-c"), QLatin1String(kClient), QString::number(localPort)});
            QVERIFY(client.waitForFinished(120000));
            // Output such as "3\n4\n" splits into "3", "4" and an empty piece; without the skip,
            // toInt() would make that piece 0 and count message 0 once too often.
            for (const QByteArray &id : client.readAllStandardOutput().split('\n')) {
                if (id.isEmpty())
                    continue;
                received[id.toInt()] += 1;
                ++total;
            }
            QTest::qWait(1000);
        }
        ::kill(pid_t(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(30000));

        QCOMPARE(dovecot.messageCount(QStringLiteral("bob")), 0);
        for (int i = 0; i < kMessages; ++i)
            QVERIFY2(
                received.value(i) == 1,
                qPrintable(
                    QStringLiteral("message %1 received %2 times").arg(i).arg(received.value(i))));
        // The loop above looks only at ids 0 to 19; an id outside that range shows up here, as a
        // total over 20.
        QCOMPARE(total, kMessages);
    }
};

QTEST_GUILESS_MAIN(TestFullDisk)
#include "tst_fulldisk.moc"
