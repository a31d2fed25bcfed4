// Mail end to end: Dovecot -> connector -> Processing -> processing thread ->
// Inbox -> local POP3 server -> a real mail client (Python's poplib).
#include "DovecotFixture.h"
#include "GlobalSettings.h"
#include "LocalServer.h"
#include "Logs.h"
#include "MessInfoClass.h"
#include "ProcessState.h"
#include "ProcessingThreads.h"
#include "RetrievalRig.h"
#include "TransferForm.h"
#include "WhiteBlackLists.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>

namespace {

// The sender's domain is the one init() puts on the black list, so this message is to be marked
// and kDots is not.
const QByteArray kSpam = "Received: from relay (192.0.2.7)\r\nFrom: Deals <offers@spam.example>\r\n"
                         "To: alice@example.org\r\nSubject: buy\r\n\r\nbody\r\n";
// Body lines that begin with a dot, including a lone one, are what POP3 has to stuff in transfer.
// Without that, the lone dot would end the message early.
const QByteArray kDots = "From: friend@example.org\r\nSubject: dots\r\n\r\n.\r\n..\r\n.leading\r\n"
                         "end\r\n";

// The filed text without the lines the thread added: the X-Quorvel lines and
// the given extra lines, each a whole line.
QByteArray withoutAdded(QByteArray filed, const QByteArrayList &extra)
{
    for (const QByteArray &l : extra)
        filed.replace(l + "\r\n", "");
    const qsizetype v = filed.indexOf("X-Quorvel-Version: ");
    // The length runs from the start of the line through its CR LF, hence the + 2. The second
    // search starts afresh afterwards, because this removal has shifted the offsets.
    if (v >= 0)
        filed.remove(v, filed.indexOf("\r\n", v) + 2 - v);
    const qsizetype t = filed.indexOf("X-Quorvel-Time: ");
    if (t >= 0)
        filed.remove(t, filed.indexOf("\r\n", t) + 2 - t);
    return filed;
}

} // namespace

class TestProcessingDovecot : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // These objects live as long as the process, so settings, counters, logs and lists are put
        // back before each test; the exact count of marked messages below depends on it.
        GlobalSettings::instance() = GlobalSettings();
        Logs::instance().clearAll();
        ProcessState::instance().Online = true;
        EMailList black;
        black.append({"spam.example", "deals", 0});
        WhiteBlackLists::instance().clear();
        WhiteBlackLists::instance().setBlackEMail(black);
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

        RetrievalRig rig;
        auto threads = std::make_unique<ProcessingThreads>(rig.accounts);
        // The hooks already in place are fetched, completed and set again, so those that the rig
        // installed are kept.
        ConnectorHooks hooks = rig.connector.hooks();
        threads->fillHooks(hooks);
        rig.connector.setHooks(hooks);
        threads->setEndOfCheckAction([&rig](int a) { rig.connector.RunEndOfCheckAction(a); });
        const int acc = rig.addAccount("alice", "secret", dovecot.port());

        QVERIFY(rig.check(acc));
        // The check hands the messages to a processing thread, so its return does not mean they
        // are filed. The Inbox is looked at only once that thread is gone.
        QVERIFY(QTest::qWaitFor([&] { return !threads->HasThread(acc); }, 30000));
        QVERIFY(!rig.accounts.At(acc).MailboxLocked);
        QCOMPARE(rig.box(acc, 1).size(), 0);
        const QList<QByteArray> inbox = rig.box(acc, 0);
        QCOMPARE(inbox.size(), 2);

        const QByteArray mark =
            "X-Spam-Mark: BlackListed by Quorvel: EMail BlackList \"spam.example\"";
        QVERIFY(inbox[0].contains("Subject: buy\r\n" + mark + "\r\nX-Quorvel-Version: "));
        QVERIFY(inbox[0].contains("\r\n\r\nbody\r\n.\r\n"));
        // Taking out the added lines must leave exactly the transfer form of what was delivered,
        // dots included, so any other change to the message shows up here.
        QCOMPARE(withoutAdded(inbox[0], {mark}), transferForm(kSpam));
        QCOMPARE(withoutAdded(inbox[1], {}), transferForm(kDots));
        QCOMPARE(rig.accounts.At(acc).Inbox->GetSummary(0).SpamMark, true);
        QCOMPARE(GlobalSettings::instance().Stats.MessagesSpamMark.load(), 1);

        // A real client collects the Inbox from the local server and deletes it.
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        // The checks above have already run at this point; without Python only the client half is
        // left out.
        if (python.isEmpty())
            QSKIP("python3 is not installed: the client part is not run");
        LocalServer server(rig.accounts, {});
        // Listening without a port number makes the system choose one. The probe has to be closed
        // before the server can bind the same port.
        QTcpServer probe; // a free port
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        QVERIFY(server.Start(port, QHostAddress::LocalHost));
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
        // qWaitFor keeps this thread's events running while the client talks; a blocking wait
        // would hold up any server work delivered through them.
        QVERIFY(QTest::qWaitFor([&] { return client.state() == QProcess::NotRunning; }, 30000));
        QCOMPARE(client.exitCode(), 0);
        const QByteArray out = client.readAllStandardOutput();
        // poplib undoes the dot-stuffing and drops the final ".": the client
        // sees the message as the sender wrote it, with our lines added.
        QVERIFY(out.startsWith(inbox[0].chopped(3) + "=====\r\n"));
        QVERIFY(out.contains("\r\n\r\n.\r\n..\r\n.leading\r\nend\r\n=====\r\n"));
        QVERIFY(out.contains(mark));
        // POP3 deletions take effect when the client quits, so the Inbox may empty a little after
        // the script has ended.
        QVERIFY(QTest::qWaitFor([&] { return rig.box(acc, 0).isEmpty(); }, 30000));
    }
};

QTEST_GUILESS_MAIN(TestProcessingDovecot)
#include "tst_processingdovecot.moc"
