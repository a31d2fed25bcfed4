// Real mail from Dovecot through the connector and the processing thread with
// the example plug-ins loaded: one message rewritten, one deleted.
#include "DovecotFixture.h"
#include "GlobalSettings.h"
#include "Logs.h"
#include "MessInfoClass.h"
#include "PluginTestUtil.h"
#include "ProcessState.h"
#include "ProcessingThreads.h"
#include "RetrievalRig.h"
#include "WhiteBlackLists.h"

class TestPluginsDovecot : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        GlobalSettings::instance() = GlobalSettings();
        Logs::instance().clearAll();
        ProcessState::instance().Online = true;
        WhiteBlackLists::instance().clear();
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

        PluginHome h;
        QVERIFY(h.install(QStringLiteral("examples/add_header.so"), QStringLiteral("a.so")));
        QVERIFY(h.install(QStringLiteral("examples/delete_marked.so"), QStringLiteral("b.so")));
        QVERIFY(h.scanAndLoad());

        RetrievalRig rig;
        auto threads = std::make_unique<ProcessingThreads>(rig.accounts);
        threads->setPlugins(std::make_shared<PluginProcessingStage>(h.manager));
        ConnectorHooks hooks = rig.connector.hooks();
        threads->fillHooks(hooks);
        rig.connector.setHooks(hooks);
        threads->setEndOfCheckAction([&rig](int a) { rig.connector.RunEndOfCheckAction(a); });
        const int acc = rig.addAccount("alice", "secret", dovecot.port());
        h.manager.broadcastAccounts(rig.accounts);

        QVERIFY(rig.check(acc));
        QVERIFY(QTest::qWaitFor([&] { return !threads->HasThread(acc); }, 30000));
        const QList<QByteArray> inbox = rig.box(acc, 0);
        QCOMPARE(inbox.size(), 1);
        QVERIFY(inbox[0].startsWith("X-Quorvel-Example: processed\r\n"));
        QVERIFY(inbox[0].contains("keep me"));
        QCOMPARE(rig.box(acc, 1).size(), 0);
        // The deleting plug-in's note names the account.
        QVERIFY(h.messages.contains(QPair<int, QByteArray>{acc, "deleted a marked message"}));
    }
};

QTEST_GUILESS_MAIN(TestPluginsDovecot)
#include "tst_pluginsdovecot.moc"
