// SPDX-License-Identifier: GPL-3.0-or-later
// Mail end to end: Dovecot -> connector -> Processing -> processing thread ->
// Inbox -> local POP3 server -> a real mail client (Python's poplib).
#include "../learning/LearningTestUtil.h"
#include "AppPaths.h"
#include "Classifier.h"
#include "DovecotFixture.h"
#include "Engine.h"
#include "GlobalSettings.h"
#include "LocalServer.h"
#include "Logs.h"
#include "MessInfoClass.h"
#include "ProcessState.h"
#include "ProcessingThreads.h"
#include "RetrievalRig.h"
#include "RuntimeConnectorStages.h"
#include "TransferForm.h"
#include "WhiteBlackLists.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QByteArray kSpam = "Received: from relay (192.0.2.7)\r\nFrom: Deals <offers@spam.example>\r\n"
                         "To: alice@example.org\r\nSubject: buy\r\n\r\nbody\r\n";
const QByteArray kDots = "From: friend@example.org\r\nSubject: dots\r\n\r\n.\r\n..\r\n.leading\r\n"
                         "end\r\n";
// Broken mailers and binary parts send NUL bytes: in a header field, in the
// body, at a line start, in a run. Every byte after them must arrive.
const QByteArray kNul("From: nul@example.org\r\nSubject: a\0b\r\n\r\nbefore\0after\r\n"
                      "\0line start\r\nrun\0\0\0\0end\r\nlast line\r\n",
                      89);

// The filed text without the lines the thread added: the X-Quorvel lines and
// the given extra lines, each a whole line.
QByteArray withoutAdded(QByteArray filed, const QByteArrayList &extra)
{
    for (const QByteArray &l : extra)
        filed.replace(l + "\r\n", "");
    const qsizetype v = filed.indexOf("X-Quorvel-Version: ");
    if (v >= 0)
        filed.remove(v, filed.indexOf("\r\n", v) + 2 - v);
    const qsizetype t = filed.indexOf("X-Quorvel-Time: ");
    if (t >= 0)
        filed.remove(t, filed.indexOf("\r\n", t) + 2 - t);
    return filed;
}

// Starts poplib collecting every message of the local server's mailbox
// (and deleting it); it prints each followed by a line "=====".
void startPoplib(QProcess &client, quint16 port, const QByteArray &user, const QByteArray &password)
{
    client.start(QStandardPaths::findExecutable(QStringLiteral("python3")),
                 {QStringLiteral("-c"), QStringLiteral(R"(
import poplib, sys
p = poplib.POP3('127.0.0.1', int(sys.argv[1]))
p.user(sys.argv[2]); p.pass_(sys.argv[3])
n = len(p.list()[1])
for i in range(1, n + 1):
    sys.stdout.buffer.write(b'\r\n'.join(p.retr(i)[1]) + b'\r\n=====\r\n')
    p.dele(i)
p.quit()
)"),
                  QString::number(port), QString::fromLatin1(user), QString::fromLatin1(password)});
}

// Processing threads tied to the rig's connector as the runtime ties them.
std::unique_ptr<ProcessingThreads> attachProcessing(RetrievalRig &rig,
                                                    const ProcessingShared &shared)
{
    auto threads = std::make_unique<ProcessingThreads>(rig.accounts, shared);
    auto stages = std::make_shared<RuntimeConnectorStages>(rig.accounts);
    stages->setProcessing(threads.get());
    rig.connector.setStages(stages);
    return threads;
}

// The engine's settings, logs and state, as it hands them down to the local
// server; the connector of the rig writes to the same logs.
LocalServerShared processShared(const Engine &engine)
{
    return LocalServerShared{engine.settings(), engine.logs(), engine.settings().Stats,
                             engine.state()};
}

// The engine's parts for the processing, without the learning filter (its
// store would be the program's).
ProcessingShared processingParts(const Engine &engine)
{
    return ProcessingShared{engine.settings(), engine.lists(), engine.logs(),
                            engine.settings().Stats, engine.state()};
}

QByteArrayList collected(const QByteArray &out)
{
    const QByteArray end = "=====\r\n";
    QByteArrayList messages;
    for (qsizetype at = 0, next; (next = out.indexOf(end, at)) >= 0; at = next + end.size())
        messages.append(out.mid(at, next - at));
    return messages;
}

} // namespace

class TestProcessingDovecot : public QObject
{
    Q_OBJECT
    // The parts the rig's connector, the processing and the local server
    // share, as the runtime's engine hands them down.
    // A fresh engine for each test: nothing carries over from the one before.
    std::unique_ptr<Engine> m_engine;

private Q_SLOTS:
    void init()
    {
        m_engine = std::make_unique<Engine>();
        m_engine->state().Online = true;
        EMailList black;
        black.append({"spam.example", "deals", 0});
        m_engine->lists().setBlackEMail(black);
    }

    void mailFlowsToTheClient()
    {
        if (!DovecotFixture::isInstalled())
            QSKIP(qPrintable(DovecotFixture::notInstalledReason()));
        DovecotFixture dovecot;
        dovecot.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
        QString error;
        QVERIFY2(dovecot.start(&error), qPrintable(error));
        QVERIFY(dovecot.deliver(QStringLiteral("alice"), kSpam));
        QVERIFY(dovecot.deliver(QStringLiteral("alice"), kDots));
        QVERIFY(dovecot.deliver(QStringLiteral("alice"), kNul));

        RetrievalRig rig{m_engine->connector()};
        auto threads = attachProcessing(rig, processingParts(*m_engine));
        threads->setEndOfCheckAction([&rig](AccountId a) { rig.connector.runEndOfCheckAction(a); });
        const int acc = rig.addAccount("alice", "secret", dovecot.port());

        QVERIFY(rig.check(acc));
        QVERIFY(
            QTest::qWaitFor([&] { return !threads->HasThread(rig.accounts.idOf(acc)); }, 30000));
        QVERIFY(!rig.accounts.At(acc).MailboxLocked);
        QCOMPARE(rig.box(acc, MailBox::Processing).size(), 0);
        const QList<QByteArray> inbox = rig.box(acc, MailBox::Inbox);
        QCOMPARE(inbox.size(), 3);

        const QByteArray mark =
            "X-Spam-Mark: BlackListed by Quorvel: EMail BlackList \"spam.example\"";
        QVERIFY(inbox[0].contains("Subject: buy\r\n" + mark + "\r\nX-Quorvel-Version: "));
        QVERIFY(inbox[0].contains("\r\n\r\nbody\r\n.\r\n"));
        QCOMPARE(withoutAdded(inbox[0], {mark}), transferForm(kSpam));
        QCOMPARE(withoutAdded(inbox[1], {}), transferForm(kDots));
        QCOMPARE(withoutAdded(inbox[2], {}), transferForm(kNul));
        QCOMPARE(rig.accounts.At(acc).Inbox->GetSummary(2).From, QByteArray("nul@example.org"));
        QCOMPARE(rig.accounts.At(acc).Inbox->GetSummary(0).SpamMark, true);
        QCOMPARE(m_engine->settings().Stats.MessagesSpamMark.load(), 1);

        // A real client collects the Inbox from the local server and deletes it.
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (python.isEmpty())
            QSKIP("python3 is not installed: the client part is not run");
        LocalServer server(rig.accounts, processShared(*m_engine), {});
        QTcpServer probe; // a free port
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        QVERIFY(server.Start(port));
        QProcess client;
        client.start(python, {QStringLiteral("-c"), QStringLiteral(R"(
import poplib, sys
p = poplib.POP3('127.0.0.1', int(sys.argv[1]))
p.user('alice@127.0.0.1'); p.pass_('secret')
n = len(p.list()[1])
for i in range(1, n + 1):
    sys.stdout.buffer.write(b'\r\n'.join(p.retr(i)[1]) + b'\r\n=====\r\n')
    p.dele(i)
p.quit()
)"),
                              QString::number(server.port())});
        QVERIFY(QTest::qWaitFor([&] { return client.state() == QProcess::NotRunning; }, 30000));
        QCOMPARE(client.exitCode(), 0);
        const QByteArray out = client.readAllStandardOutput();
        // poplib undoes the dot-stuffing and drops the final ".": the client
        // sees the message as the sender wrote it, with our lines added.
        QVERIFY(out.startsWith(inbox[0].chopped(3) + "=====\r\n"));
        QVERIFY(out.contains("\r\n\r\n.\r\n..\r\n.leading\r\nend\r\n=====\r\n"));
        QVERIFY(out.contains(mark));
        const qsizetype nulBody = kNul.indexOf("\r\n\r\n");
        QVERIFY(out.contains(kNul.mid(nulBody) + "=====\r\n"));
        QVERIFY(out.contains(QByteArray("Subject: a\0b\r\n", 14)));
        QVERIFY(QTest::qWaitFor([&] { return rig.box(acc, MailBox::Inbox).isEmpty(); }, 30000));
    }

    // The program's learning filter, trained in its home on a few dozen
    // messages, marks a spam message for the mail client and lets a ham pass.
    void learningVerdictsReachTheClient()
    {
        if (!DovecotFixture::isInstalled())
            QSKIP(qPrintable(DovecotFixture::notInstalledReason()));
        if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
            QSKIP("python3 is not installed");
        QTemporaryDir home;
        Engine engine;
        engine.paths().homeDir = engine.paths().dataDir = home.path();
        engine.state().Online = true; // the processing thread ends when offline
        Classifier &classifier = engine.classifier();
        QCOMPARE(classifier.state(), Classifier::State::Ready);
        QVERIFY(QFile::exists(home.filePath(QStringLiteral("DB/Learning.sqlite"))));
        for (int i = 0; i < 30; ++i) {
            for (bool spam : {true, false}) {
                const QByteArray text = learningMessage(spam, i);
                QCOMPARE(classifier.train(Classifier::messageId(text), text,
                                          spam ? Classifier::Label::Spam : Classifier::Label::Ham),
                         Classifier::Result::Trained);
            }
        }

        DovecotFixture dovecot;
        dovecot.addUser(QStringLiteral("carol"), QStringLiteral("pw"));
        QString error;
        QVERIFY2(dovecot.start(&error), qPrintable(error));
        const QByteArray spam = learningMessage(true, 500);
        const QByteArray ham = learningMessage(false, 500);
        QVERIFY(dovecot.deliver(QStringLiteral("carol"), spam));
        QVERIFY(dovecot.deliver(QStringLiteral("carol"), ham));

        RetrievalRig rig{engine.connector()};
        auto threads = attachProcessing(rig, engine.processing());
        const int acc = rig.addAccount("carol", "pw", dovecot.port());
        QVERIFY(rig.check(acc));
        QVERIFY(
            QTest::qWaitFor([&] { return !threads->HasThread(rig.accounts.idOf(acc)); }, 30000));
        QCOMPARE(rig.box(acc, MailBox::Inbox).size(), 2);

        LocalServer server(rig.accounts, processShared(engine), {});
        QTcpServer probe; // a free port
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        QVERIFY(server.Start(port));
        QProcess client;
        startPoplib(client, port, "carol@127.0.0.1", "pw");
        QVERIFY(QTest::qWaitFor([&] { return client.state() == QProcess::NotRunning; }, 30000));
        QCOMPARE(client.exitCode(), 0);
        const QByteArrayList got = collected(client.readAllStandardOutput());
        QCOMPARE(got.size(), 2);
        const qsizetype spamHeader = got[0].indexOf("\r\n\r\n");
        const qsizetype hamHeader = got[1].indexOf("\r\n\r\n");
        QVERIFY2(got[0].left(spamHeader).contains("\r\nX-Spam-Flag: YES\r\n"), got[0].constData());
        QVERIFY(got[0].left(spamHeader).contains("\r\nX-Spam-Status: Yes, score="));
        QVERIFY(got[0].contains("\r\nMessage-ID: <500s@example>\r\n"));
        QVERIFY(got[1].contains("\r\nMessage-ID: <500h@example>\r\n"));
        QVERIFY(!got[1].left(hamHeader).contains("X-Spam-Flag"));
        QVERIFY(got[1].left(hamHeader).contains("\r\nX-Spam-Status: No, score="));
        QCOMPARE(engine.settings().Stats.MessagesLearningMark.load(), 1);
    }

    // The provider's own verdict on the sender: a DMARC failure under a reject
    // policy is marked; the same verdict from another service is not.
    void providerDmarcFailureIsMarked()
    {
        if (!DovecotFixture::isInstalled())
            QSKIP(qPrintable(DovecotFixture::notInstalledReason()));
        const QByteArray body = "From: Bank <alerts@bank.example>\r\nTo: carol@example.org\r\n"
                                "Subject: verify\r\n\r\nbody\r\n";
        const QByteArray trusted =
            "Authentication-Results: mx.provider.example;\r\n"
            "\tspf=pass smtp.mailfrom=bank.example;\r\n"
            "\tdmarc=fail (p=REJECT sp=REJECT dis=NONE) header.from=bank.example\r\n" +
            body;
        const QByteArray forged =
            "Authentication-Results: mx.provider.example.evil; dmarc=fail (p=reject)\r\n"
            "X-Quorvel-Auth: dmarc=fail (p=reject)\r\n" +
            body;
        DovecotFixture dovecot;
        dovecot.addUser(QStringLiteral("carol"), QStringLiteral("pw"));
        QString error;
        QVERIFY2(dovecot.start(&error), qPrintable(error));
        QVERIFY(dovecot.deliver(QStringLiteral("carol"), trusted));
        QVERIFY(dovecot.deliver(QStringLiteral("carol"), forged));

        RetrievalRig rig{m_engine->connector()};
        auto threads = attachProcessing(rig, processingParts(*m_engine));
        const int acc = rig.addAccount("carol", "pw", dovecot.port());
        rig.accounts.At(acc).Settings.AuthServIds = "mx.provider.example";

        QVERIFY(rig.check(acc));
        QVERIFY(
            QTest::qWaitFor([&] { return !threads->HasThread(rig.accounts.idOf(acc)); }, 30000));
        const QList<QByteArray> inbox = rig.box(acc, MailBox::Inbox);
        QCOMPARE(inbox.size(), 2);
        const QByteArray mark = "X-Quorvel-Auth: spf=pass dmarc=fail (p=reject)\r\n"
                                "X-Spam-Mark: DMARC fail (p=reject)\r\n";
        QVERIFY2(inbox[0].contains("Subject: verify\r\n" + mark), inbox[0].constData());
        QVERIFY2(
            inbox[1].contains("Subject: verify\r\nX-Quorvel-Auth: none\r\nX-Quorvel-Version: "),
            inbox[1].constData());
        QVERIFY(!inbox[1].contains("X-Spam-Mark"));
        QCOMPARE(rig.accounts.At(acc).Inbox->GetSummary(0).SpamMark, true);
        QCOMPARE(rig.accounts.At(acc).Inbox->GetSummary(1).SpamMark, false);
        QCOMPARE(rig.accounts.At(acc).Inbox->GetSummary(1).AuthChecks, QByteArray("none"));
        QCOMPARE(m_engine->settings().Stats.MessagesSpamMark.load(), 1);
    }

    // One check (an account without a period gets no second one) of a burst
    // that the connector files faster than the thread processes: all of it
    // reaches the Inbox, and the mailbox stays locked until both are done.
    void burstIsProcessedInOneCheck()
    {
        if (!DovecotFixture::isInstalled())
            QSKIP(qPrintable(DovecotFixture::notInstalledReason()));
        constexpr int kMessages = 2000;
        DovecotFixture dovecot;
        dovecot.addUser(QStringLiteral("bob"), QStringLiteral("pw"));
        for (int i = 0; i < kMessages; ++i) {
            QVERIFY(dovecot.deliver(QStringLiteral("bob"),
                                    "From: a@example.org\r\nMessage-ID: <" + QByteArray::number(i) +
                                        "@burst>\r\n\r\nbody " + QByteArray::number(i) + "\r\n"));
        }
        QString error;
        QVERIFY2(dovecot.start(&error), qPrintable(error));
        m_engine->lists().clear();
        m_engine->logs().setLimit(std::nullopt);

        RetrievalRig rig{m_engine->connector()};
        auto threads = attachProcessing(rig, processingParts(*m_engine));
        const int acc = rig.addAccount("bob", "pw", dovecot.port());

        QVERIFY(rig.check(acc, 300000));
        QVERIFY(
            QTest::qWaitFor([&] { return !threads->HasThread(rig.accounts.idOf(acc)); }, 300000));
        ServerInfo &a = rig.accounts.At(acc);
        QVERIFY(!a.MailboxLocked);
        QCOMPARE(a.Processing->Count(), 0);
        QCOMPARE(a.Inbox->Count(), kMessages);
        QCOMPARE(dovecot.messageCount(QStringLiteral("bob")), 0);

        const QList<QByteArray> log = m_engine->logs().records(LogKind::Connector);
        qsizetype quit = -1;
        QList<qsizetype> unlocks;
        for (qsizetype i = 0; i < log.size(); ++i) {
            if (log[i].endsWith("Quit accepted"))
                quit = i;
            if (log[i].endsWith("Unlocking mailbox"))
                unlocks.append(i);
            QVERIFY2(!log[i].contains("Error removing message"), log[i].constData());
        }
        QVERIFY(quit >= 0);
        QCOMPARE(unlocks.size(), 1);
        QVERIFY(unlocks.first() > quit);
    }
};

QTEST_GUILESS_MAIN(TestProcessingDovecot)
#include "tst_processingdovecot.moc"
