// SPDX-License-Identifier: GPL-3.0-or-later
// The back interface: its refusals, the action table and running an action
// on exactly the selected message.
#include "MessInfoClass.h"
#include "PluginActions.h"
#include "PluginTestUtil.h"

#include <QSignalSpy>
#include <csignal>
#include <stdexcept>

namespace {
// Sets the flag before it throws, so the test can tell whether a change announced by a failed
// action is still applied.
const char *throwingAction(int32_t, const char *, uint8_t *changed, qv_message_slot)
{
    *changed = 1;
    throw std::runtime_error("broken action");
}
// The same with a real signal instead of an exception. runAction has to survive it and report
// Failed, or the whole test program would end here.
const char *crashingAction(int32_t, const char *, uint8_t *changed, qv_message_slot)
{
    *changed = 1;
    raise(SIGSEGV);
    return nullptr;
}
// Returns text but leaves the flag alone. The flag decides, so the text must not replace the
// message.
const char *quietAction(int32_t, const char *, uint8_t *, qv_message_slot)
{
    return "ignored: flag not set";
}
} // namespace

// Takes plug-in menu actions from registration to their effect on a message. PluginHome loads
// copies of built modules, PluginActions collects what they add through the back interface, and
// runAction applies an action to a row of a message box. The other tests register the small
// functions above by hand, to reach refusals, a full table and failing actions.
class TestPluginActions : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // A box with three messages whose subjects are their numbers.
    std::unique_ptr<MessInfoClass> box(const QString &name)
    {
        // Every box is a folder inside m_dir, which is shared by all tests of the class, so boxes
        // that must not see each other need different names.
        auto b = std::make_unique<MessInfoClass>();
        b->SetFolder(m_dir.filePath(name));
        for (int n = 1; n <= 3; ++n)
            b->AddMessage("Subject: " + QByteArray::number(n) + "\r\n\r\nbody\r\n.\r\n");
        return b;
    }

private Q_SLOTS:
    void menuActionsAreRegistered()
    {
        PluginHome h;
        QVERIFY(
            h.install(QStringLiteral("examples/menu_action.so"), QStringLiteral("menu_action.so")));
        QVERIFY(h.install(QStringLiteral("examples/menu_action.xpm"),
                          QStringLiteral("menu_action.xpm")));
        QVERIFY(h.scanAndLoad());
        PluginActions actions(h.manager);
        // Has to watch before the back interface is handed out, as the plug-in adds its menus
        // during the broadcast.
        QSignalSpy added(&actions, &PluginActions::actionAdded);
        h.manager.broadcastBackInterface(actions.function());
        QCOMPARE(actions.count(), 2);
        QCOMPARE(added.count(), 2);
        QCOMPARE(added.at(0).at(0).toInt(), 0);
        QCOMPARE(added.at(1).at(0).toInt(), 1);
        QCOMPARE(actions.caption(0), QByteArray("Add note"));
        QCOMPARE(actions.icon(0), h.pluginsDir() + QStringLiteral("/menu_action.xpm"));
        QCOMPARE(actions.caption(1), QByteArray("Delete message"));
        QVERIFY(actions.icon(1).isEmpty()); // names no picture: added without one
        QVERIFY(h.logged("GetPluginIconResID: FindResource fail: no such picture"));
        QCOMPARE(h.lines.count("Command \"AddMenu\" completed successfully"), 2);

        // Running: exactly the selected message changes.
        auto inbox = box(QStringLiteral("inbox"));
        // Rows count from 1 and ReadMessage from 0, so row 2 is message 1 below. Row 0 stands for
        // no selection.
        QCOMPARE(actions.runAction(0, 0, inbox.get(), 2), PluginActions::Outcome::Replaced);
        QCOMPARE(inbox->ReadMessage(1),
                 QByteArray("X-Quorvel-Note: checked\r\nSubject: 2\r\n\r\nbody\r\n.\r\n"));
        QVERIFY(inbox->ReadMessage(0).startsWith("Subject: 1"));
        QVERIFY(inbox->ReadMessage(2).startsWith("Subject: 3"));
        QVERIFY(h.logged("Calling Action: Caption: Add note"));
        QCOMPARE(h.messages.last(), (QPair<int, QByteArray>{0, "note added"}));

        // Created after the first action, so it counts only the signal of the deletion.
        QSignalSpy changed(&actions, &PluginActions::messagesChanged);
        QCOMPARE(actions.runAction(1, 0, inbox.get(), 3), PluginActions::Outcome::Deleted);
        QCOMPARE(inbox->Count(), 2);
        QVERIFY(inbox->ReadMessage(0).startsWith("Subject: 1"));
        // The note added earlier is still there, now in the last message of the box.
        QVERIFY(inbox->ReadMessage(1).startsWith("X-Quorvel-Note: checked\r\nSubject: 2"));
        QCOMPARE(changed.count(), 1);

        // No message: the account node shown, no account, or no such row.
        QCOMPARE(actions.runAction(1, 0, nullptr, 1), PluginActions::Outcome::Unchanged);
        QCOMPARE(actions.runAction(1, -1, inbox.get(), 1), PluginActions::Outcome::Unchanged);
        // Only two rows are left after the deletion, so 9 lies past the end.
        QCOMPARE(actions.runAction(1, 0, inbox.get(), 9), PluginActions::Outcome::Unchanged);
        // The action is called even without a message and says so itself, as the text kept by the
        // message sink shows.
        QCOMPARE(actions.runAction(0, 0, nullptr, 0), PluginActions::Outcome::Unchanged);
        QCOMPARE(h.messages.last(), (QPair<int, QByteArray>{0, "no message selected"}));
        QCOMPARE(inbox->Count(), 2);
        // Two actions are registered, so 2 is the first index without one.
        QCOMPARE(actions.runAction(2, 0, inbox.get(), 1), PluginActions::Outcome::NoSuchAction);
    }

    void refusals_data()
    {
        QTest::addColumn<int>("shift"); // added to the plug-in's own id
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<bool>("withArgs");
        QTest::addColumn<bool>("withCaption");
        QTest::addColumn<bool>("withAction");
        QTest::addColumn<int>("result");
        QTest::addColumn<QByteArray>("line");
        // One module is loaded and its id is 0, so 1 is the first id out of range.
        QTest::newRow("id = module count") << 1 << QByteArray("AddMenu") << true << true << true
                                           << -98 << QByteArray("Invalid PluginID");
        QTest::newRow("negative id") << -5 << QByteArray("AddMenu") << true << true << true << -98
                                     << QByteArray("Invalid PluginID");
        // Command names are matched with their case. An unknown command has its own code, -99,
        // while a bad id or bad arguments give -98.
        QTest::newRow("small letters") << 0 << QByteArray("addmenu") << true << true << true << -99
                                       << QByteArray("Unknown or unsupported command");
        QTest::newRow("no args") << 0 << QByteArray("AddMenu") << false << true << true << -98
                                 << QByteArray("Bad arguments");
        QTest::newRow("no caption") << 0 << QByteArray("AddMenu") << true << false << true << -98
                                    << QByteArray("Bad arguments");
        QTest::newRow("no action") << 0 << QByteArray("AddMenu") << true << true << false << -98
                                   << QByteArray("Bad arguments");
        QTest::newRow("accepted") << 0 << QByteArray("AddMenu") << true << true << true << 0
                                  << QByteArray("Command \"AddMenu\" completed successfully");
    }
    void refusals()
    {
        QFETCH(int, shift);
        QFETCH(QByteArray, command);
        QFETCH(bool, withArgs);
        QFETCH(bool, withCaption);
        QFETCH(bool, withAction);
        QFETCH(int, result);
        QFETCH(QByteArray, line);
        PluginHome h;
        QVERIFY(h.install(QStringLiteral("testing/probe.so"), QStringLiteral("p.so")));
        QVERIFY(h.scanAndLoad());
        PluginActions actions(h.manager);
        h.manager.broadcastBackInterface(actions.function());
        // Only the caption and the action are required. The picture in the middle is null in every
        // row, also in the accepted one.
        qv_add_menu_record record = {withCaption ? "Caption" : nullptr, nullptr,
                                     withAction ? quietAction : nullptr};
        // Drops the lines from loading, so that the fixed position checked below belongs to this
        // call.
        h.lines.clear();
        // A static function, as plug-ins get a plain function pointer; it finds the PluginActions
        // object created above.
        QCOMPARE(PluginActions::BackInterface(0 + shift, command.constData(),
                                              withArgs ? &record : nullptr),
                 result);
        QVERIFY2(h.logged(line), line.constData());
        // The second line names the id and command as given, also for calls that are refused.
        QCOMPARE(h.lines.at(1), "PluginID: " + QByteArray::number(shift) + " Command: " + command);
        // Has to come before the probe's call, which adds another entry when it is accepted.
        QCOMPARE(actions.count(), result == 0 ? 1 : 0);
        // The plug-in reaches the same function through _SetBackInterface.
        Probe probe(h.manager.modulePath(0));
        // The probe passes its own id, so the shifted ids play no part. Those rows are otherwise
        // complete and are accepted with 0; the rest must give the same result as the direct call.
        QCOMPARE(probe.back(command.constData(), withArgs ? &record : nullptr),
                 shift == 0 ? result : 0);
    }

    void tableFullIsRefused()
    {
        PluginHome h;
        QVERIFY(h.install(QStringLiteral("testing/probe.so"), QStringLiteral("p.so")));
        QVERIFY(h.scanAndLoad());
        // Keeps the many registrations below out of the log.
        h.manager.setDiagnostics(false);
        PluginActions actions(h.manager);
        qv_add_menu_record record = {"Same", nullptr, quietAction};
        // The same caption each time: equal entries are not merged, and each takes a place of its
        // own.
        for (int i = 0; i < PluginActions::kCapacity; ++i)
            QCOMPARE(actions.handle(0, "AddMenu", &record), 0);
        // A full table refuses with the code for bad arguments and keeps what it has.
        QCOMPARE(actions.handle(0, "AddMenu", &record), -98);
        QCOMPARE(actions.count(), PluginActions::kCapacity);
    }

    void failingActionsChangeNothing_data()
    {
        // The functions travel through the table as void * and are cast back to qv_action before
        // they are registered.
        QTest::addColumn<void *>("action");
        QTest::addColumn<int>("outcome");
        QTest::newRow("throws") << reinterpret_cast<void *>(throwingAction)
                                << int(PluginActions::Outcome::Failed);
        QTest::newRow("crashes") << reinterpret_cast<void *>(crashingAction)
                                 << int(PluginActions::Outcome::Failed);
        QTest::newRow("flag not set")
            << reinterpret_cast<void *>(quietAction) << int(PluginActions::Outcome::Unchanged);
    }
    void failingActionsChangeNothing()
    {
        QFETCH(void *, action);
        QFETCH(int, outcome);
        PluginHome h;
        QVERIFY(h.install(QStringLiteral("testing/probe.so"), QStringLiteral("p.so")));
        QVERIFY(h.scanAndLoad());
        PluginActions actions(h.manager);
        qv_add_menu_record record = {"Risky", nullptr, reinterpret_cast<qv_action>(action)};
        QCOMPARE(actions.handle(0, "AddMenu", &record), 0);
        // The row's name makes the folder unique; otherwise a later row would find the messages of
        // the one before.
        auto inbox = box(QStringLiteral("inbox") + QLatin1String(QTest::currentDataTag()));
        const QByteArray before = inbox->ReadMessage(0);
        QCOMPARE(int(actions.runAction(0, 0, inbox.get(), 1)), outcome);
        QCOMPARE(inbox->Count(), 3);
        QCOMPARE(inbox->ReadMessage(0), before);
        // The line must be there when the action failed and be absent when it merely left the flag
        // unset.
        QCOMPARE(h.logged("Exeption in menu function"),
                 outcome == int(PluginActions::Outcome::Failed));
    }
};

QTEST_GUILESS_MAIN(TestPluginActions)
#include "tst_pluginactions.moc"
