// SPDX-License-Identifier: GPL-3.0-or-later
// quorvel --headless killed with SIGKILL at random moments of its sessions
// against Dovecot, then restarted until the server is empty: every message that
// was on the server is afterwards in the account's boxes. And killed the moment
// a message's Inbox copy appears: once the mail client has collected it after
// the restart, the next check does not file it again.
#include "AccountConfig.h"
#include "AccountStores.h"
#include "DovecotFixture.h"
#include "MessInfoClass.h"
#include "ServerInfo.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {
// Each round delivers a few new messages, so that every kill falls into a
// session with work to do.
constexpr int kKills = 50;
constexpr int kPerRound = 6;
// 50 rounds of 6 messages give 300, numbered 0 to 299. The last loop of
// killedSessionsLoseNothing() looks for each of these numbers.
constexpr int kMessages = kKills * kPerRound;

// Counts files directly in the folder, not in its subfolders. A folder that does not exist gives
// 0, the same as an empty one.
int messageFiles(const QString &folder)
{
    return int(QDir(folder).entryList({QStringLiteral("*.msg")}, QDir::Files).size());
}

// Kills the process the moment a message file appears in folder; false when
// none appeared within timeoutMs.
bool killWhenFileAppears(const QString &folder, QProcess &child, int timeoutMs)
{
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return false;
    // IN_MOVED_TO reports a file renamed into the folder, not one created and written there, so a
    // name counts when it takes its place in the Inbox. The folder has to exist already, or the
    // watch can't be set and the result is false.
    const bool watched =
        ::inotify_add_watch(fd, QFile::encodeName(folder).constData(), IN_MOVED_TO) >= 0;
    bool seen = false;
    QElapsedTimer t;
    t.start();
    while (watched && !seen && t.elapsed() < timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        // Waiting in slices of 50 ms lets the loop look at timeoutMs again even when nothing
        // happens in the folder. An interrupted poll also lands here and is simply repeated.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        // The events are read in place through a cast, so the buffer needs their alignment.
        alignas(inotify_event) char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // One read can return several events. If it fails, n is -1 and the loop body does not run.
        for (ssize_t at = 0; at < n;) {
            const auto *e = reinterpret_cast<const inotify_event *>(buffer + at);
            // The name is padded with zero bytes up to len. QByteArray stops at the first of them,
            // so the suffix test sees the real end of the name.
            if (e->len > 0 && QByteArray(e->name).endsWith(".msg"))
                seen = true;
            // Events differ in length: a 16-byte header, then len bytes of name. With a len of 16,
            // the next event starts 32 bytes further on.
            at += ssize_t(sizeof(inotify_event) + e->len);
        }
    }
    // SIGKILL can't be caught, so the child gets no chance to tidy up. It may still get a step
    // further before the signal arrives, which is why the caller looks at the folders afterwards.
    if (seen)
        ::kill(pid_t(child.processId()), SIGKILL);
    ::close(fd);
    return seen;
}

QByteArray message(int i, QRandomGenerator &rng)
{
    // The number in the Message-ID is what killedSessionsLoseNothing() later reads back from the
    // boxes, so it has to be different for each message of a test.
    QByteArray m = "Message-ID: <" + QByteArray::number(i) +
                   "@kill.test>\r\nSubject: " + QByteArray::number(i) + "\r\n\r\n";
    // 50 to 3049 lines of 80 bytes each, so a body has between 4000 and 243920 bytes. The varying
    // size varies how long a transfer takes, and so where a kill falls.
    const int lines = 50 + int(rng.bounded(3000)); // up to about 240 KB
    for (int l = 0; l < lines; ++l)
        m += QByteArray(78, char('a' + l % 26)) + "\r\n";
    return m;
}
} // namespace

class TestKillTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    // Filled by each test before its first startChild(). The headless copy and the --get-mail
    // command both get it, so they share one home and one runtime directory.
    QProcessEnvironment m_env;

    QString home() const { return m_tmp.filePath(QStringLiteral("home")); }

    void startChild(QProcess &p)
    {
        p.setProcessEnvironment(m_env);
        p.setProgram(QStringLiteral(QUORVEL_BINARY_DIR "/bin/quorvel"));
        p.setArguments({QStringLiteral("--headless")});
        p.setProcessChannelMode(QProcess::MergedChannels);
        // Appending keeps the output of earlier children across restarts. A test that waits for a
        // line of one particular child has to remove the file before starting it.
        p.setStandardOutputFile(m_tmp.filePath(QStringLiteral("child.log")), QIODevice::Append);
        p.start();
        QVERIFY(p.waitForStarted());
    }

    // Returns true once a --get-mail command has ended with exit code 0. That says the request was
    // taken, not that the mail has been fetched, so callers wait for the result themselves.
    bool askForMail()
    {
        // The running copy may still be starting: try for a moment.
        for (int i = 0; i < 50; ++i) {
            QProcess ask;
            ask.setProcessEnvironment(m_env);
            ask.start(QStringLiteral(QUORVEL_BINARY_DIR "/bin/quorvel"),
                      {QStringLiteral("--get-mail")});
            if (ask.waitForFinished(5000) && ask.exitCode() == 0)
                return true;
            QTest::qWait(50);
        }
        return false;
    }

    // The mail client collects the whole Inbox, as Python's poplib does it;
    // the number of messages collected, or -1.
    int collectInbox(quint16 port, const QByteArray &login, const QByteArray &password)
    {
        // POP3 carries out deletions at QUIT, so the count is printed after p.quit(). Any error
        // raises an exception, which gives a nonzero exit code and another try below. With -c,
        // sys.argv[0] is "-c" and the port is sys.argv[1].
        const char *script = "import poplib, sys\n"
                             "p = poplib.POP3('127.0.0.1', int(sys.argv[1]), timeout=20)\n"
                             "p.user(sys.argv[2]); p.pass_(sys.argv[3])\n"
                             "n = len(p.list()[1])\n"
                             "for i in range(1, n + 1):\n"
                             "    p.retr(i); p.dele(i)\n"
                             "p.quit(); print(n)\n";
        // The server starts listening a moment after the program.
        for (int i = 0; i < 50; ++i) {
            QProcess client;
            client.start(QStringLiteral("python3"),
                         {QStringLiteral("-c"), QString::fromLatin1(script), QString::number(port),
                          QString::fromLatin1(login), QString::fromLatin1(password)});
            // The 30 seconds are longer than the script's own socket timeout of 20, so a
            // connection that hangs normally ends as a Python error first. An empty Inbox gives 0,
            // which is different from the -1 of a failure.
            if (client.waitForFinished(30000) && client.exitCode() == 0)
                return client.readAllStandardOutput().trimmed().toInt();
            QTest::qWait(100);
        }
        return -1;
    }

    QByteArray childLog() const
    {
        QFile f(m_tmp.filePath(QStringLiteral("child.log")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private Q_SLOTS:
    // Killed between the Inbox copy and the removal from Processing; after
    // the restart the client collects the copy, then a check runs.
    void killedWhileFilingIsNotFiledTwice()
    {
        if (!DovecotFixture::isInstalled())
            QSKIP(qPrintable(DovecotFixture::notInstalledReason()));
        DovecotFixture dovecot;
        dovecot.addUser(QStringLiteral("twice"), QStringLiteral("pw"));
        QString error;
        QVERIFY2(dovecot.start(&error), qPrintable(error));
        // Listening without a port number lets the system pick a free one. The probe is closed
        // again so that quorvel can listen there itself, on the LocalPort written into Config.ini
        // below.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 localPort = probe.serverPort();
        probe.close();

        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_tmp.filePath(QStringLiteral("run2")));
        QDir().mkpath(m_tmp.filePath(QStringLiteral("run2")));
        // A runtime directory is meant to belong to its user alone, so group and others get no
        // access.
        QFile::setPermissions(m_tmp.filePath(QStringLiteral("run2")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QRandomGenerator rng(20270101);
        // The kill has to fall between the copy's appearance and the removal
        // from Processing; a kill that came too late is tried again afresh.
        bool caught = false;
        for (int attempt = 0; attempt < 10 && !caught; ++attempt) {
            // Each attempt has its own home, so files left by a missed kill can't enter the counts
            // of the next one.
            const QString home = m_tmp.filePath(QStringLiteral("twice%1").arg(attempt));
            m_env.insert(QStringLiteral("QUORVEL_HOME"), home);
            AccountSettings a;
            a.Name = "twice";
            a.Server = "127.0.0.1";
            a.Port = dovecot.port();
            a.User = "twice";
            a.Password = "pw";
            a.Directory = home + QStringLiteral("/MailData/twice");
            // The Inbox is made before the program starts, because killWhenFileAppears() can't
            // watch a folder that is not there yet.
            QDir().mkpath(a.Directory + QStringLiteral("/Inbox"));
            QVERIFY(SaveAccountConfig(a));
            {
                // The inner block closes the file, so its content is on disk before the child
                // starts and reads it.
                QFile config(home + QStringLiteral("/Config.ini"));
                QVERIFY(config.open(QIODevice::WriteOnly));
                config.write("[Configuration]\r\nLocalPort=" + QByteArray::number(localPort) +
                             "\r\n[Accounts]\r\n0=" + QFile::encodeName(a.Directory) + "\r\n");
            }
            const QString inbox = a.Directory + QStringLiteral("/Inbox");
            const QString processing = a.Directory + QStringLiteral("/Processing");
            // After a kill that came too late, the message may still be on the server. Delivering
            // just to an empty mailbox keeps it at one message, and the counts of 1 below depend
            // on that.
            if (dovecot.messageCount(QStringLiteral("twice")) == 0)
                QVERIFY(dovecot.deliver(QStringLiteral("twice"), message(attempt, rng)));
            {
                QProcess child;
                startChild(child);
                QVERIFY(askForMail());
                QVERIFY(killWhenFileAppears(inbox, child, 30000));
                QVERIFY(child.waitForFinished(5000));
            }
            // One file in each folder means the kill fell between the two steps. With the Inbox at
            // 1 and Processing at 0, the removal had already happened and the attempt is repeated.
            caught = messageFiles(inbox) == 1 && messageFiles(processing) == 1;
            if (!caught)
                continue;
            // Whatever the server still holds is not what this is about.
            for (const char *sub : {"/cur", "/new"}) {
                // A message still on the server would be fetched anew after the restart and reach
                // the Inbox legitimately, which would spoil the final count of 0.
                QDir d(dovecot.maildir(QStringLiteral("twice")) + QLatin1String(sub));
                for (const QString &f : d.entryList(QDir::Files))
                    QVERIFY(d.remove(f));
            }

            // Without this, a "stopped" line from an earlier run could satisfy the wait below
            // before the new check has run.
            QFile::remove(m_tmp.filePath(QStringLiteral("child.log")));
            QProcess child;
            startChild(child);
            // The client has to empty the Inbox before the check is asked for. From then on, the
            // file in Processing is the sole trace of the message in the account's folders, and
            // the program has to know that it was filed already.
            QCOMPARE(collectInbox(localPort, "twice@127.0.0.1", "pw"), 1);
            QVERIFY(askForMail());
            QTRY_VERIFY_WITH_TIMEOUT(childLog().contains("Messages process: stopped"), 30000);
            ::kill(pid_t(child.processId()), SIGTERM);
            QVERIFY(child.waitForFinished(10000));
            // An Inbox of 0 shows that the leftover was not filed again, and Processing at 0 that
            // it was cleared away and not just left lying.
            QCOMPARE(messageFiles(inbox), 0);
            QCOMPARE(messageFiles(processing), 0);
        }
        QVERIFY2(caught, "no kill fell between the Inbox copy and Processing's removal");
    }

    void killedSessionsLoseNothing()
    {
        if (!DovecotFixture::isInstalled())
            QSKIP(qPrintable(DovecotFixture::notInstalledReason()));
        DovecotFixture dovecot;
        dovecot.addUser(QStringLiteral("kill"), QStringLiteral("pw"));
        QString error;
        QVERIFY2(dovecot.start(&error), qPrintable(error));
        // The fixed seed gives the same message sizes and waiting times in each run, though the
        // exact moment of a kill still depends on the machine.
        QRandomGenerator rng(20261215);

        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("QUORVEL_HOME"), home());
        m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_tmp.filePath(QStringLiteral("run")));
        QDir().mkpath(m_tmp.filePath(QStringLiteral("run")));
        QFile::setPermissions(m_tmp.filePath(QStringLiteral("run")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        AccountSettings a;
        a.Name = "kill";
        a.Server = "127.0.0.1";
        a.Port = dovecot.port();
        a.User = "kill";
        a.Password = "pw";
        a.Directory = home() + QStringLiteral("/MailData/kill");
        QDir().mkpath(a.Directory);
        QVERIFY(SaveAccountConfig(a));
        {
            QFile config(home() + QStringLiteral("/Config.ini"));
            QVERIFY(config.open(QIODevice::WriteOnly));
            config.write("[Accounts]\r\n0=" + QFile::encodeName(a.Directory) + "\r\n");
        }

        int killedInSession = 0;
        for (int round = 0; round < kKills; ++round) {
            // Numbers run on across the rounds: round 2 with i at 3 delivers message 15.
            for (int i = 0; i < kPerRound; ++i)
                QVERIFY(
                    dovecot.deliver(QStringLiteral("kill"), message(round * kPerRound + i, rng)));
            QProcess child;
            startChild(child);
            QVERIFY(askForMail());
            // The first scheduler tick comes about a second after the start.
            QTest::qWait(900 + int(rng.bounded(1200)));
            // For a process that has ended, processId() is 0, and kill() with 0 would signal the
            // test's own process group. The state is therefore checked first.
            if (child.state() == QProcess::Running) {
                ::kill(pid_t(child.processId()), SIGKILL);
                ++killedInSession;
            }
            // The killed child has to be gone before the next round starts another one on the same
            // home.
            child.waitForFinished(5000);
        }
        // Then let it finish in peace.
        for (int round = 0; round < 20 && dovecot.messageCount(QStringLiteral("kill")) > 0;
             ++round) {
            QProcess child;
            startChild(child);
            QVERIFY(askForMail());
            QTRY_VERIFY_WITH_TIMEOUT(dovecot.messageCount(QStringLiteral("kill")) == 0, 30000);
            ::kill(pid_t(child.processId()), SIGTERM);
            // SIGTERM lets the program end by itself. Waiting for that matters because the test
            // opens the same stores below.
            QVERIFY(child.waitForFinished(10000));
        }
        QCOMPARE(dovecot.messageCount(QStringLiteral("kill")), 0);

        // Every message is in the account's boxes; count duplicates.
        ServerInfo account(a);
        BindAccountStores(account);
        QMap<int, int> seen;
        // A message still in Processing counts as kept, since it has not been lost, just not yet
        // filed.
        for (MessInfoClass *box : {account.Inbox.get(), account.Processing.get()}) {
            for (int i = 0; i < box->Count(); ++i) {
                const QRegularExpressionMatch m =
                    QRegularExpression(QStringLiteral("Message-ID: <(\\d+)@kill.test>"))
                        .match(QString::fromLatin1(box->ReadTop(i, 0, true)));
                QVERIFY(m.hasMatch());
                seen[m.captured(1).toInt()] += 1;
            }
        }
        int duplicates = 0;
        for (int i = 0; i < kMessages; ++i) {
            // value() gives 0 for a number that was never seen, so a lost message fails here. One
            // seen twice adds 1 to duplicates, which is reported but does not fail the test.
            QVERIFY2(seen.value(i) >= 1, qPrintable(QStringLiteral("message %1 lost").arg(i)));
            duplicates += seen.value(i) - 1;
        }
        qInfo("kill test: %d kills during sessions, %d messages, %d filed twice", killedInSession,
              kMessages, duplicates);
    }
};

QTEST_GUILESS_MAIN(TestKillTest)
#include "tst_killtest.moc"
