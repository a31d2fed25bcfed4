// SPDX-License-Identifier: GPL-3.0-or-later
// Real mail from Dovecot through the connector and the processing thread with
// the example plug-ins loaded: one message rewritten, one deleted.
#include "DovecotFixture.h"
#include "Engine.h"
#include "GlobalSettings.h"
#include "Logs.h"
#include "MessInfoClass.h"
#include "PluginTestUtil.h"
#include "ProcessState.h"
#include "ProcessingThreads.h"
#include "RetrievalRig.h"
#include "RuntimeConnectorStages.h"
#include "WhiteBlackLists.h"

// Runs mail from a Dovecot server through a RetrievalRig's connector, with plug-ins loaded by a
// PluginHome. The first test passes the downloaded messages on to ProcessingThreads, so its
// plug-ins act on mail already fetched; the second sets no processing, so its plug-ins' decisions
// show in the account's boxes and the server's message count. Both keep one order: server started
// and filled, plug-ins loaded, stages set, account added and broadcast, then a single check.
// Without Dovecot both are skipped.
class TestPluginsDovecot : public QObject
{
    Q_OBJECT
    // The parts the rig's connector and the processing share, as the
    // runtime's engine hands them down.
    // A fresh engine for each test: nothing carries over from the one before.
    std::unique_ptr<Engine> m_engine;

    // The engine's parts for the processing, without the learning filter
    // (its store would be the program's).
    ProcessingShared processingParts() const
    {
        return ProcessingShared{m_engine->settings(), m_engine->lists(), m_engine->logs(),
                                m_engine->settings().Stats, m_engine->state()};
    }

private Q_SLOTS:
    void init()
    {
        // QtTest calls init() before each data row too, so the log searched at the end of a
        // filtering row comes from that row's own engine.
        m_engine = std::make_unique<Engine>();
        m_engine->state().Online = true;
    }

    void processingPluginsSeeRealMail()
    {
        if (!DovecotFixture::isInstalled())
            QSKIP(qPrintable(DovecotFixture::notInstalledReason()));
        DovecotFixture dovecot;
        dovecot.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
        QString error;
        QVERIFY2(dovecot.start(&error), qPrintable(error));
        QVERIFY(dovecot.deliver(QStringLiteral("alice"),
                                "From: a@example.org\r\nSubject: hello\r\n\r\nkeep me\r\n"));
        QVERIFY(dovecot.deliver(QStringLiteral("alice"),
                                "From: b@example.org\r\nSubject: [delete] this\r\n\r\ngone\r\n"));

        // Declared before the rig and the threads, so it is destroyed after them: the processing
        // stage built on h.manager never outlives the manager.
        PluginHome h;
        QVERIFY(h.install(QStringLiteral("examples/add_header.so"), QStringLiteral("a.so")));
        QVERIFY(h.install(QStringLiteral("examples/delete_marked.so"), QStringLiteral("b.so")));
        QVERIFY(h.scanAndLoad());

        RetrievalRig rig{m_engine->connector()};
        auto threads = std::make_unique<ProcessingThreads>(rig.accounts, processingParts());
        threads->setPlugins(std::make_shared<PluginProcessingStage>(h.manager));
        auto stages = std::make_shared<RuntimeConnectorStages>(rig.accounts);
        // Only a raw pointer is passed; the unique_ptr above stays the owner, so threads must live
        // for as long as the connector may start processing.
        stages->setProcessing(threads.get());
        rig.connector.setStages(stages);
        // Captures rig by reference, which holds because rig is declared before threads and so is
        // destroyed later.
        threads->setEndOfCheckAction([&rig](AccountId a) { rig.connector.runEndOfCheckAction(a); });
        const int acc = rig.addAccount("alice", "secret", dovecot.port());
        // Comes after addAccount, so the list the plug-ins are given already contains alice's
        // account.
        h.manager.broadcastAccounts(rig.accounts);

        QVERIFY(rig.check(acc));
        // The check can return while the account's processing thread is still running; reading the
        // boxes before it ends would race with it. The wait gives up after 30 seconds.
        QVERIFY(
            QTest::qWaitFor([&] { return !threads->HasThread(rig.accounts.idOf(acc)); }, 30000));
        const QList<QByteArray> inbox = rig.box(acc, MailBox::Inbox);
        QCOMPARE(inbox.size(), 1);
        QVERIFY(inbox[0].startsWith("X-Quorvel-Example: processed\r\n"));
        QVERIFY(inbox[0].contains("keep me"));
        // Two messages were delivered and one is in the Inbox; an empty Processing box shows the
        // other was really removed, not left waiting.
        QCOMPARE(rig.box(acc, MailBox::Processing).size(), 0);
        // The deleting plug-in's note names the account.
        QVERIFY(h.messages.contains(QPair<int, QByteArray>{acc, "deleted a marked message"}));
    }

    // Filtering plug-ins decide in a real session: one leaves a message on the
    // server, one deletes one; a third cancels every decision.
    void filteringPluginsDecideInASession_data()
    {
        QTest::addColumn<bool>("withCanceller");
        QTest::newRow("decisions") << false;
        QTest::newRow("cancelled") << true;
    }
    void filteringPluginsDecideInASession()
    {
        QFETCH(bool, withCanceller);
        if (!DovecotFixture::isInstalled())
            QSKIP(qPrintable(DovecotFixture::notInstalledReason()));
        DovecotFixture dovecot;
        dovecot.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
        QString error;
        QVERIFY2(dovecot.start(&error), qPrintable(error));
        for (const char *subject : {"leaveme", "dropme", "plain"})
            QVERIFY(dovecot.deliver(QStringLiteral("alice"),
                                    QByteArray("Received: by mx\r\nSubject: ") + subject +
                                        "\r\n\r\nbody\r\n"));
        PluginHome h;
        QVERIFY(h.install(QStringLiteral("examples/subject_filter.so"), QStringLiteral("a.so")));
        QVERIFY(h.install(QStringLiteral("examples/subject_filter.so"), QStringLiteral("b.so")));
        if (withCanceller)
            QVERIFY(
                h.install(QStringLiteral("examples/subject_filter.so"), QStringLiteral("c.so")));
        // Each section is named after an installed copy, so one library acts as separate plug-ins
        // with their own settings. [c] is written in both rows but matters only where c.so is
        // installed.
        QVERIFY(h.writeIni("[a]\r\nWord=leaveme\r\nDecision=2\r\n[b]\r\nWord=dropme\r\n"
                           "Decision=1\r\n[c]\r\nCancel=1\r\n"));
        QVERIFY(h.scanAndLoad());

        RetrievalRig rig{m_engine->connector()};
        auto stages = std::make_shared<RuntimeConnectorStages>(rig.accounts);
        // No setProcessing here: downloaded messages stay in Processing, where they are counted
        // below.
        stages->setPlugins(&h.manager);
        rig.connector.setStages(stages);
        const int acc = rig.addAccount("alice", "secret", dovecot.port());
        h.manager.broadcastAccounts(rig.accounts);
        QVERIFY(rig.check(acc));
        if (withCanceller) {
            // With the decisions cancelled, all three are downloaded and then removed from the
            // server, "leaveme" and "dropme" included.
            QCOMPARE(rig.box(acc, MailBox::Processing).size(), 3);
            QCOMPARE(rig.box(acc, MailBox::Server).size(), 0);
            QCOMPARE(dovecot.messageCount(QStringLiteral("alice")), 0);
        } else {
            QCOMPARE(rig.box(acc, MailBox::Processing).size(), 1); // "plain" downloaded
            const QList<QByteArray> server = rig.box(acc, MailBox::Server);
            QCOMPARE(server.size(), 1);
            QVERIFY(server[0].contains("Subject: leaveme"));
            // The three are accounted for: "plain" left the server once downloaded, "dropme" was
            // deleted without a download, and "leaveme" remains.
            QCOMPARE(dovecot.messageCount(QStringLiteral("alice")), 1); // "dropme" deleted
        }
        const QList<QByteArray> log = m_engine->logs().records(LogKind::Connector);
        const QByteArray all = log.join('\n');
        QVERIFY(all.contains("Checking on filtering plugins"));
        // Checks both ways: the line must appear with the canceller and be absent without it.
        QCOMPARE(all.contains("canceled filtering"), withCanceller);
    }
};

// Needs no GUI or display. The moc include below is required because the Q_OBJECT class is defined
// in a .cpp file.
QTEST_GUILESS_MAIN(TestPluginsDovecot)
#include "tst_pluginsdovecot.moc"
