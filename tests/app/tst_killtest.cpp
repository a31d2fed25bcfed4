// quorvel --headless killed with SIGKILL at random moments of its sessions
// against Dovecot, then restarted until the server is empty: every message that
// was on the server is afterwards in the account's boxes.
#include "AccountConfig.h"
#include "AccountStores.h"
#include "DovecotFixture.h"
#include "MessInfoClass.h"
#include "ServerInfo.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

namespace {
// Each round delivers a few new messages, so that every kill falls into a
// session with work to do.
constexpr int kKills = 50;
constexpr int kPerRound = 6;
constexpr int kMessages = kKills * kPerRound;

QByteArray message(int i, QRandomGenerator &rng)
{
    QByteArray m = "Message-ID: <" + QByteArray::number(i) +
                   "@kill.test>\r\nSubject: " + QByteArray::number(i) + "\r\n\r\n";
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
    QProcessEnvironment m_env;

    QString home() const { return m_tmp.filePath(QStringLiteral("home")); }

    void startChild(QProcess &p)
    {
        p.setProcessEnvironment(m_env);
        p.setProgram(QStringLiteral(QUORVEL_BINARY_DIR "/bin/quorvel"));
        p.setArguments({QStringLiteral("--headless")});
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setStandardOutputFile(m_tmp.filePath(QStringLiteral("child.log")), QIODevice::Append);
        p.start();
        QVERIFY(p.waitForStarted());
    }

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

private Q_SLOTS:
    void killedSessionsLoseNothing()
    {
        if (!DovecotFixture::isInstalled())
            QSKIP(qPrintable(DovecotFixture::notInstalledReason()));
        DovecotFixture dovecot;
        dovecot.addUser(QStringLiteral("kill"), QStringLiteral("pw"));
        QString error;
        QVERIFY2(dovecot.start(&error), qPrintable(error));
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
            for (int i = 0; i < kPerRound; ++i)
                QVERIFY(
                    dovecot.deliver(QStringLiteral("kill"), message(round * kPerRound + i, rng)));
            QProcess child;
            startChild(child);
            QVERIFY(askForMail());
            // The first scheduler tick comes about a second after the start.
            QTest::qWait(900 + int(rng.bounded(1200)));
            if (child.state() == QProcess::Running) {
                ::kill(pid_t(child.processId()), SIGKILL);
                ++killedInSession;
            }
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
            QVERIFY(child.waitForFinished(10000));
        }
        QCOMPARE(dovecot.messageCount(QStringLiteral("kill")), 0);

        // Every message is in the account's boxes; count duplicates.
        ServerInfo account(a);
        BindAccountStores(account);
        QMap<int, int> seen;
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
            QVERIFY2(seen.value(i) >= 1, qPrintable(QStringLiteral("message %1 lost").arg(i)));
            duplicates += seen.value(i) - 1;
        }
        qInfo("kill test: %d kills during sessions, %d messages, %d filed twice", killedInSession,
              kMessages, duplicates);
    }
};

QTEST_GUILESS_MAIN(TestKillTest)
#include "tst_killtest.moc"
