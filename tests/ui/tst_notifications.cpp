// SPDX-License-Identifier: GPL-3.0-or-later
// Desktop notifications against a notification server on a private session
// bus that records what it receives: one per check that brought mail, with
// the account, the count and the spam count; a click on ours shows the
// monitor, on another's does nothing; none when switched off or headless.
#include "Connector.h"
#include "DesktopNotifier.h"
#include "ExternalServersClass.h"
#include "GlobalSettings.h"
#include "MainWindowRig.h"
#include "NotificationServer.h"
#include "QUEUE_CLASS.h"
#include "Runtime.h"
#include "ScriptedPop3Server.h"
#include "SessionBus.h"
#include "TFormMain.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

QByteArray message(int n)
{
    return "From: n" + QByteArray::number(n) + "@example.com\r\nSubject: Message " +
           QByteArray::number(n) + "\r\n\r\nText.\r\n.\r\n";
}

// A server with two messages for one check.
void scriptTwoMessages(ScriptedPop3Server &server)
{
    const QByteArray one = message(1), two = message(2);
    server.expect("USER", "+OK\r\n");
    server.expect("PASS", "+OK\r\n");
    server.expect("STAT", "+OK 2 " + QByteArray::number(one.size() + two.size()) + "\r\n");
    server.expect("UIDL", "+OK\r\n1 uid-1\r\n2 uid-2\r\n.\r\n");
    server.expect("LIST", "+OK\r\n1 " + QByteArray::number(one.size()) + "\r\n2 " +
                              QByteArray::number(two.size()) + "\r\n.\r\n");
    server.expect("TOP 1 0", "+OK\r\n" + one.left(one.indexOf("\r\n\r\n") + 4) + ".\r\n");
    server.expect("RETR 1", "+OK\r\n" + one);
    server.expect("DELE 1", "+OK\r\n");
    server.expect("TOP 2 0", "+OK\r\n" + two.left(two.indexOf("\r\n\r\n") + 4) + ".\r\n");
    server.expect("RETR 2", "+OK\r\n" + two);
    server.expect("DELE 2", "+OK\r\n");
    server.expect("QUIT", "+OK bye\r\n").closeAfter = true;
}

} // namespace

class TestNotifications : public QObject
{
    Q_OBJECT

    PrivateSessionBus m_bus;
    std::unique_ptr<NotificationServer> m_server;

private Q_SLOTS:
    void initTestCase()
    {
        const QString problem = m_bus.start();
        if (!problem.isEmpty())
            QSKIP(qPrintable(problem));
        m_bus.becomeSessionBus();
        m_server = std::make_unique<NotificationServer>(m_bus.address());
        QVERIFY(m_server->start());
    }

    void init() { m_server->received.clear(); }

    // The notifier alone: what the server gets; which clicks count.
    void clickOnOursOnly_data()
    {
        QTest::addColumn<int>("idOffset"); // 0: our notification's id
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("activated");
        QTest::newRow("ours, default") << 0 << u"default"_s << true;
        QTest::newRow("ours, another action") << 0 << u"reply"_s << false;
        QTest::newRow("another program's") << 1000 << u"default"_s << false;
    }
    void clickOnOursOnly()
    {
        QFETCH(int, idOffset);
        QFETCH(QString, action);
        QFETCH(bool, activated);
        DesktopNotifier notifier;
        QSignalSpy sent(&notifier, &DesktopNotifier::sent);
        QSignalSpy clicked(&notifier, &DesktopNotifier::activated);
        notifier.notify(DesktopNotifier::summaryText(), DesktopNotifier::bodyText("work", 3, 1));
        QVERIFY(sent.wait(5000));
        QCOMPARE(m_server->received.size(), 1);
        const ReceivedNotification &n = m_server->received[0];
        QCOMPARE(n.app, u"Quorvel"_s);
        QCOMPARE(n.summary, u"New mail"_s);
        QCOMPARE(n.body, u"work: 3 new message(s), 1 marked as spam"_s);
        QVERIFY(n.actions.contains(u"default"_s));
        QCOMPARE(sent[0][0].toUInt(), n.id);
        m_server->invoke(n.id + uint(idOffset), action);
        if (activated) {
            QVERIFY(clicked.wait(5000));
        } else {
            QTest::qWait(300);
            QCOMPARE(clicked.size(), 0);
        }
    }

    // A whole check through the windows' runtime: one notification for two
    // messages, one of them black-listed; its click brings the hidden monitor back.
    void oneNotificationPerCheck_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::newRow("on") << true;
        QTest::newRow("switched off") << false;
    }
    void oneNotificationPerCheck()
    {
        QFETCH(bool, enabled);
        ScriptedPop3Server server;
        scriptTwoMessages(server);
        QVERIFY(server.listen());
        MainWindowRig rig;
        rig.addAccount("home", server.port());
        rig.writeConfig(enabled ? QByteArray() : "[Desktop]\r\nDesktopNotifications=0\r\n");
        QDir().mkpath(rig.home() + u"/DB"_s);
        QFile black(rig.home() + u"/DB/EMailBlackList.db"_s);
        QVERIFY(black.open(QIODevice::WriteOnly));
        black.write("n2@example.com\x87\x87"
                    "0\r\n"); // position 0: the sender
        black.close();
        rig.setOnline(true);
        QVERIFY(rig.start());
        QCOMPARE(rig.settings().DesktopNotifications, enabled);
        TFormMain &w = *rig.window;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTest::keyClick(&w, Qt::Key_F2);
        QTRY_VERIFY_WITH_TIMEOUT(server.commands().contains("QUIT"), 10000);
        QVERIFY2(server.mismatches().isEmpty(), qPrintable(server.mismatches().join(u'\n')));
        QTRY_COMPARE_WITH_TIMEOUT(rig.engine().accounts().At(0).CheckFiled.load(), 2, 10000);
        QTest::qWait(500);
        if (!enabled) {
            QCOMPARE(m_server->received.size(), 0);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_server->received.size(), 1, 5000);
        QTest::qWait(300); // and no second one
        QCOMPARE(m_server->received.size(), 1);
        QCOMPARE(m_server->received[0].body, u"home: 2 new message(s), 1 marked as spam"_s);

        w.hide();
        m_server->invoke(m_server->received[0].id, u"default"_s);
        QTRY_VERIFY_WITH_TIMEOUT(w.isVisible(), 5000);

        // The next check brings nothing: no notification, the count of the
        // last one is not told again.
        server.expect("USER", "+OK\r\n");
        server.expect("PASS", "+OK\r\n");
        server.expect("STAT", "+OK 0 0\r\n");
        server.expect("QUIT", "+OK bye\r\n").closeAfter = true;
        const qsizetype before = server.commands().size();
        QTest::keyClick(&w, Qt::Key_F2);
        QTRY_VERIFY_WITH_TIMEOUT(server.commands().size() > before &&
                                     server.commands().last().startsWith("QUIT"),
                                 10000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.runtime->queue().Count(), 0, 5000);
        QTest::qWait(500);
        QCOMPARE(m_server->received.size(), 1);
    }

    // Without windows nobody is told on the desktop.
    void noneHeadless()
    {
        QTemporaryDir tmp;
        qputenv("QUORVEL_HOME", tmp.filePath(u"home"_s).toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", tmp.filePath(u"run"_s).toLocal8Bit());
        QDir().mkpath(tmp.filePath(u"run"_s));
        QFile::setPermissions(tmp.filePath(u"run"_s),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        Runtime::Options options;
        options.headless = true;
        options.startupDelayMs = 10;
        Runtime runtime(options);
        QVERIFY(runtime.start());
        AccountSettings a;
        a.Name = "quiet";
        a.Directory = tmp.filePath(u"home/MailData/quiet"_s);
        ExternalServersClass &accounts = runtime.engine().accounts();
        const int index = accounts.CreateAccount(a);
        accounts.At(index).CheckFiled = 2;
        Q_EMIT runtime.connector().checkEnded(accounts.idOf(index));
        QTest::qWait(500);
        QCOMPARE(m_server->received.size(), 0);
        runtime.shutdown();
    }
};

QTEST_MAIN(TestNotifications)
#include "tst_notifications.moc"
