// SPDX-License-Identifier: GPL-3.0-or-later
// Plug-ins at work on messages: the processing stage that rewrites or deletes
// downloaded mail, the example filtering plug-in's decisions, and calls from
// two threads that never meet inside a plug-in.
#include "AccountStores.h"
#include "ExternalServersClass.h"
#include "GlobalSettings.h"
#include "MessInfoClass.h"
#include "MessageProcessor.h"
#include "PluginTestUtil.h"
#include "ProcessingParts.h"
#include "WhiteBlackLists.h"

#include <thread>

namespace {
// A complete mail with CRLF line ends and the closing line with a single dot, as POP3 delivers it.
const QByteArray kMessage = "From: a@example.org\r\nSubject: Hello\r\n\r\nbody\r\n.\r\n";
}

// Takes messages through a real MessageProcessor with loaded plug-ins, and also calls filtering
// plug-ins directly. init() builds one account with its own mail directories before each test or
// data row; process() files a text there, wraps the manager in a PluginProcessingStage and runs a
// single step. The tests then look at the outcome, the Inbox and the probe's journal. The last
// test leaves the account aside and calls one plug-in from three threads at once.
class TestPluginProcessing : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Settings, logs and lists of this test's own, made anew for each.
    std::unique_ptr<LocalProcessingParts> m_parts;
    std::unique_ptr<ExternalServersClass> m_accounts;

    ServerInfo &account() { return m_accounts->At(0); }

    // Files text into Processing and runs one processing step with the plug-ins.
    MessageProcessor::Outcome process(TVPlugin &plugins, const QByteArray &text)
    {
        // The processor takes its work from the Processing store, so the text has to be filed
        // there before processFirst() runs.
        account().Processing->AddMessage(text);
        MessageProcessor::Services s;
        s.plugins = std::make_shared<PluginProcessingStage>(plugins);
        s.pluginCount = s.plugins->count();
        // The test's only account has index 0, which is the number plug-ins see and the one
        // attached to their messages.
        s.accountIndex = [] { return 0; };
        s.status = [](const QByteArray &) {};
        return MessageProcessor(account(), m_parts->shared(), std::move(s)).processFirst();
    }
    // Needs at least one message in the Inbox: with none, the index would be -1.
    QByteArray lastInInbox() { return account().Inbox->ReadMessage(account().Inbox->Count() - 1); }

private Q_SLOTS:
    void init()
    {
        m_parts = std::make_unique<LocalProcessingParts>();
        m_accounts = std::make_unique<ExternalServersClass>();
        // The hook is added before AddAccount so that it is in place when the account is
        // registered; process() relies on the account's Processing and Inbox stores.
        m_accounts->addRegisterHook(BindAccountStores);
        AccountSettings s;
        s.Name = "acc";
        // m_dir serves all tests of the class, so function name and row tag together give each row
        // its own folder. Mail left by one row would otherwise upset the counts of the next.
        s.Directory = m_dir.filePath(QLatin1String(QTest::currentTestFunction()) +
                                     QLatin1String(QTest::currentDataTag()));
        ExternalServersClass::CreateAccountDirectories(s.Directory);
        m_accounts->AddAccount(s);
    }
    void cleanup() { m_accounts.reset(); }

    // The rows use four probe modes: 0 does nothing, 1 puts a header in front, 2 deletes, and 3
    // returns text without setting the changed flag.
    void processingChain_data()
    {
        QTest::addColumn<int>("first");  // probe mode of plug-in 0
        QTest::addColumn<int>("second"); // probe mode of plug-in 1
        QTest::addColumn<bool>("filed");
        QTest::addColumn<QByteArray>("startsWith");
        QTest::addColumn<int>("secondCalls");
        // Each probe writes in front, so the second one's line stands first. This shows that
        // plug-in 1 received the text as plug-in 0 had rewritten it.
        QTest::newRow("both rewrite, in order")
            << 1 << 1 << true << QByteArray("X-Probe: 2\r\nX-Probe: 1\r\nFrom:") << 1;
        QTest::newRow("text without the flag changes nothing")
            << 3 << 0 << true << QByteArray("From:") << 1;
        // Once a plug-in deletes the message the later ones are not asked, hence 0 calls of the
        // second.
        QTest::newRow("delete stops the chain") << 2 << 1 << false << QByteArray() << 0;
        QTest::newRow("rewrite then delete") << 1 << 2 << false << QByteArray() << 1;
    }
    void processingChain()
    {
        QFETCH(int, first);
        QFETCH(int, second);
        QFETCH(bool, filed);
        QFETCH(QByteArray, startsWith);
        QFETCH(int, secondCalls);
        PluginHome h;
        QVERIFY(h.install(QStringLiteral("testing/probe.so"), QStringLiteral("p0.so")));
        QVERIFY(h.install(QStringLiteral("testing/probe.so"), QStringLiteral("p1.so")));
        QVERIFY(h.scanAndLoad());
        Probe p0(h.manager.modulePath(0));
        Probe p1(h.manager.modulePath(1));
        p0.set("process", first);
        // The tag is the number in the X-Probe line, which tells the two copies of the module
        // apart.
        p0.set("tag", 1);
        p1.set("process", second);
        p1.set("tag", 2);
        const auto outcome = process(h.manager, kMessage);
        QCOMPARE(outcome,
                 filed ? MessageProcessor::Outcome::Filed : MessageProcessor::Outcome::Deleted);
        QCOMPARE(account().Inbox->Count(), filed ? 1 : 0);
        // Filed or deleted, the message must leave Processing, or the next step would take it
        // again.
        QCOMPARE(account().Processing->Count(), 0);
        if (filed)
            QVERIFY2(lastInInbox().startsWith(startsWith), lastInInbox().constData());
        int calls = 0;
        for (const QByteArray &l : p1.journal())
            calls += l.startsWith("ProcessMessage 0 ") ? 1 : 0;
        QCOMPARE(calls, secondCalls);
    }

    void examplePlugins()
    {
        PluginHome h;
        QVERIFY(h.install(QStringLiteral("examples/add_header.so"), QStringLiteral("a.so")));
        QVERIFY(h.install(QStringLiteral("examples/delete_marked.so"), QStringLiteral("b.so")));
        // The section name is the module's file name without suffix, b for b.so. The word is
        // matched in any case: SPAM finds "spam" below.
        QVERIFY(h.writeIni("[b]\r\nWord=SPAM\r\n"));
        QVERIFY(h.scanAndLoad());
        QCOMPARE(process(h.manager, kMessage), MessageProcessor::Outcome::Filed);
        QVERIFY(lastInInbox().startsWith("X-Quorvel-Example: processed\r\nFrom:"));
        QCOMPARE(process(h.manager, "Subject: buy spam now\r\n\r\nx\r\n.\r\n"),
                 MessageProcessor::Outcome::Deleted);
        // Still the one message from the first step; the deleted one never reached the Inbox.
        QCOMPARE(account().Inbox->Count(), 1);
        QCOMPARE(h.messages.last(), (QPair<int, QByteArray>{0, "deleted a marked message"}));
    }

    void crashingProcessorLeavesTheMessage()
    {
        PluginHome h;
        QVERIFY(h.install(QStringLiteral("testing/crasher.so"), QStringLiteral("a.so")));
        QVERIFY(h.install(QStringLiteral("examples/add_header.so"), QStringLiteral("b.so")));
        QVERIFY(h.scanAndLoad());
        QCOMPARE(process(h.manager, kMessage), MessageProcessor::Outcome::Filed);
        // The added header is followed directly by From:, so the faulting plug-in left no trace in
        // the text and the next one worked on the original.
        QVERIFY(lastInInbox().startsWith("X-Quorvel-Example: processed\r\nFrom:"));
        QVERIFY(h.logged("ProcessMessage: exeption in \"_ProcessMessage\""));
    }

    void subjectFilter_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("decision");
        const QByteArray h = "From: x\r\nSubject: Cheap Pills today\r\n";
        QTest::newRow("word, any case")
            << QByteArray("[sf]\r\nWord=pills\r\n") << h << qint64(100) << 1;
        QTest::newRow("word, leave")
            << QByteArray("[sf]\r\nWord=PILLS\r\nDecision=2\r\n") << h << qint64(100) << 2;
        // "From" occurs in this header but not in the subject, so the filter must not find it.
        QTest::newRow("word elsewhere only")
            << QByteArray("[sf]\r\nWord=From\r\n") << h << qint64(100) << 0;
        QTest::newRow("too big") << QByteArray("[sf]\r\nMaxSize=1000\r\n") << h << qint64(1001)
                                 << 1;
        // The limit itself is allowed: with MaxSize=1000, a size of 1001 gives decision 1 and a
        // size of 1000 gives 0.
        QTest::newRow("size limit itself")
            << QByteArray("[sf]\r\nMaxSize=1000\r\n") << h << qint64(1000) << 0;
        QTest::newRow("other section")
            << QByteArray("[other]\r\nWord=pills\r\n") << h << qint64(1) << 0;
        QTest::newRow("no settings") << QByteArray() << h << qint64(1) << 0;
    }
    void subjectFilter()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QByteArray, header);
        QFETCH(qint64, size);
        QFETCH(int, decision);
        PluginHome h;
        // The subfolder does not count for the settings: x/sf.so has the caption sf and reads
        // section [sf].
        QVERIFY(h.install(QStringLiteral("examples/subject_filter.so"), QStringLiteral("x/sf.so")));
        // The row without settings leaves the file out altogether, which differs from a file that
        // lacks the section.
        if (!ini.isEmpty())
            QVERIFY(h.writeIni(ini));
        QVERIFY(h.scanAndLoad());
        QCOMPARE(h.manager.GetPluginCaption(0), QByteArray("sf"));
        QCOMPARE(h.manager.Filtering(0, 0, header, size), decision);
    }

    void filteringThenCancel()
    {
        // Plug-in 0 does not decide, plug-in 1 leaves the message on the
        // server; plug-in 0 then cancels that decision.
        PluginHome h;
        QVERIFY(h.install(QStringLiteral("examples/subject_filter.so"), QStringLiteral("f0.so")));
        QVERIFY(h.install(QStringLiteral("examples/subject_filter.so"), QStringLiteral("f1.so")));
        QVERIFY(h.writeIni("[f0]\r\nCancel=1\r\n[f1]\r\nWord=offer\r\nDecision=2\r\n"));
        QVERIFY(h.scanAndLoad());
        const QByteArray header = "Subject: special offer\r\n";
        QCOMPARE(h.manager.Filtering(0, 0, header, 10), 0);
        // f1 finds its word "offer" and answers with its configured Decision of 2, while f0 has no
        // word to look for and stays at 0.
        QCOMPARE(h.manager.Filtering(1, 0, header, 10), 2);
        QCOMPARE(h.messages.last(), (QPair<int, QByteArray>{0, "subject word found"}));
        QVERIFY(h.manager.OnFilterEvent(0, 0, 5, header, 10, 2, "U1"));
        // f1 has no Cancel setting, so the same event leaves the decision standing.
        QVERIFY(!h.manager.OnFilterEvent(1, 0, 5, header, 10, 2, "U1"));
    }

    void callsFromTwoThreadsNeverOverlap()
    {
        PluginHome h;
        QVERIFY(h.install(QStringLiteral("testing/probe.so"), QStringLiteral("p.so")));
        QVERIFY(h.scanAndLoad());
        Probe probe(h.manager.modulePath(0));
        probe.set("dwell", 200); // microseconds inside each call: room for a second caller
        probe.set("process", 1);
        constexpr int kCalls = 200;
        PluginProcessingStage stage(h.manager);
        // This thread goes through the processing stage, while the other two call the manager
        // directly. All three routes must share the same exclusion.
        std::thread processing([&] {
            for (int i = 0; i < kCalls; ++i)
                stage.processMessage(0, 0, kMessage, {});
        });
        std::thread other([&] {
            for (int i = 0; i < kCalls; ++i) {
                h.manager.BeginCheck(0, 1);
                h.manager.Filtering(0, 1, "Subject: x", 1);
            }
        });
        for (int i = 0; i < kCalls; ++i)
            h.manager.EndCheck(0, 2); // the main thread, pumping events while it waits
        // Both threads have to be finished before the journal is read, or calls could still be on
        // their way.
        processing.join();
        other.join();
        // Each of the 200 rounds makes four calls: ProcessMessage, BeginCheck, Filtering and
        // EndCheck. With the two entries from loading that makes 2 + 4 * 200 = 802, so no call was
        // dropped to avoid an overlap.
        QCOMPARE(probe.journal().size(), 2 + 4 * kCalls); // all calls arrived
        QCOMPARE(probe.overlaps(), 0);
    }
};

QTEST_GUILESS_MAIN(TestPluginProcessing)
#include "tst_pluginprocessing.moc"
