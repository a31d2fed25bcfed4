// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: the local server's state, the tree and the shown box,
// the grid's selection, the queue, closing, commands, plug-in actions, a mail
// check seen end to end, and the screenshots.
#include "AccountConfig.h"
#include "ExternalServersClass.h"
#include "GlobalSettings.h"
#include "Logs.h"
#include "MainTray.h"
#include "MainWindowBinding.h"
#include "MainWindowRig.h"
#include "MessageBoxPrompt.h"
#include "QUEUE_CLASS.h"
#include "RecordingPrompt.h"
#include "Runtime.h"
#include "ScriptedPop3Server.h"
#include "ServerInfo.h"
#include "SessionPanel.h"
#include "TFormMain.h"
#include "TVSortGrid.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

using namespace Qt::StringLiterals;

namespace {

// The message ends with the lone dot line that closes a multi-line POP3 reply. The time is written
// into the header, so this row does not depend on when the test runs.
const QByteArray kPlain = "From: Ann <ann@example.com>\r\nTo: me@example.com\r\nSubject: Lunch\r\n"
                          "X-Quorvel-Time: 14.12.2026 12:15:00\r\n\r\nSee you.\r\n.\r\n";
const QByteArray kSpam =
    "From: =?UTF-8?B?0JjQstCw0L0=?= <ivan@example.ru>\r\nTo: me@example.com\r\n"
    "Subject: =?UTF-8?Q?Cheap_=E2=82=AC_watches?=\r\nX-Spam-Mark: yes\r\n"
    "X-Quorvel-Auth: spf=pass dkim=fail dmarc=fail (p=reject)\r\n"
    "X-Quorvel-Time: 13.12.2026 08:02:00\r\n\r\nBuy.\r\n.\r\n";

// Sender and subject both carry n, so a message can be told apart in the grid and in its stored
// bytes. The closing dot line lets the same bytes serve as box content and as the body of a
// scripted RETR reply. Subjects sort as text in number order only while n has one digit, as where
// the tests here sort by subject.
QByteArray numbered(int n)
{
    return "From: n" + QByteArray::number(n) + "@example.com\r\nSubject: Message " +
           QByteArray::number(n) + "\r\n\r\nText.\r\n.\r\n";
}

// Without a child index this gives the account's own row. An account out of range gives null, as
// does a child out of range, so a test that expects a row must be sure it exists before using the
// result.
QTreeWidgetItem *node(TFormMain &w, int account, int child = -1)
{
    // Box rows are counted from 0 under their account: 0 is the Inbox, 2 the messages waiting on
    // the server. The child index is not the ViewPart number throughout, since part 3 is the
    // account row itself.
    QTreeWidgetItem *top = w.tree()->topLevelItem(account);
    return child < 0 || !top ? top : top->child(child);
}

// The folder lies in the build tree and is made on demand; mkpath also succeeds when it is already
// there. A folder that could not be made shows up later, when the caller verifies that saving the
// picture worked.
QString shots()
{
    const QString dir = QStringLiteral(QUORVEL_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    return dir;
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data fills the table that its
// partner reads with QFETCH. There are no members, so nothing passes between tests through the
// object. Tray availability and the installed prompt belong to the whole process, so a test that
// changes them puts them back.
class TestFormMain : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void localServerState_data()
    {
        QTest::addColumn<bool>("portTaken");
        QTest::newRow("listening") << false;
        QTest::newRow("port taken") << true;
    }

    // Starts a real Runtime on a hand-written configuration, without MainWindowRig, because the
    // port has to be chosen and perhaps held before the start. Both rows then go through the same
    // help box and picture steps.
    void localServerState()
    {
        QFETCH(bool, portTaken);
        // Each row runs a whole runtime start and shutdown in this process.
        QTemporaryDir tmp;
        // Both variables have to be set before the account is saved and the runtime is built, so
        // that these look in the temporary directory where the configuration is written below.
        qputenv("QUORVEL_HOME", tmp.filePath(QStringLiteral("home")).toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", tmp.filePath(QStringLiteral("run")).toLocal8Bit());
        QDir().mkpath(tmp.filePath(QStringLiteral("run")));
        // A runtime directory must belong to its user and be closed to others. mkpath alone would
        // leave the permissions to the process's umask.
        QFile::setPermissions(tmp.filePath(QStringLiteral("run")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        // Something else holds the port, or it is free again once probed.
        QTcpServer holder;
        // No port is given, so the system picks a free one and the test cannot collide with a
        // fixed number. Listening on all addresses keeps the port taken whichever local address
        // the mail server binds to.
        QVERIFY(holder.listen(QHostAddress::Any));
        // Read while the holder still listens, since a closed QTcpServer reports port 0.
        const quint16 port = holder.serverPort();
        if (!portTaken)
            holder.close();

        AccountSettings a;
        a.Name = "home";
        a.Server = "127.0.0.1";
        a.Port = 1; // never checked here; a check would stay on this machine
        a.User = "me";
        // The directory is what ties the account to the main configuration: entry 0 under
        // [Accounts] below names this path and not the account's name.
        a.Directory = tmp.filePath(QStringLiteral("home/MailData/home"));
        QDir().mkpath(a.Directory);
        QVERIFY(SaveAccountConfig(a));
        QFile config(tmp.filePath(QStringLiteral("home/Config.ini")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("[Accounts]\r\n0=" + QFile::encodeName(a.Directory) +
                     "\r\n[Configuration]\r\nLocalPort=" + QByteArray::number(port) + "\r\n");
        // Closing flushes the buffered text to disk. The runtime reads the file by its path, so it
        // must be complete before start() is called.
        config.close();

        // Stands in for message boxes and records what would have been asked. It is declared
        // before the runtime and the window, so it is destroyed after both and can still take a
        // request while they shut down.
        RecordingPrompt prompt;
        Runtime runtime(Runtime::Options{});
        TFormMain window(runtime.engine().settings(), runtime.engine().logs());
        // The window is built from the settings and logs alone. This call connects it to the
        // runtime, and it comes before start() so that the outcome of the start reaches the
        // window's status text.
        BindMainWindow(runtime, window);
        QSignalSpy started(&runtime, &Runtime::startupDone);
        QVERIFY(runtime.start());
        // wait() sees only signals that arrive while it is waiting, so startupDone has to come
        // from the event loop after start() has returned. A start that never finishes fails here
        // after ten seconds.
        QVERIFY(started.wait(10000));

        const QString portText = QString::number(port);
        if (portTaken) {
            QCOMPARE(prompt.requests.size(), 1);
            // The end of the text is the system's own reason for the failure, which differs
            // between machines, so only the beginning and the advice are compared. The prompt, the
            // window and the runtime must then all hold exactly the same text.
            const QString text = prompt.requests.first().text;
            QVERIFY2(text.startsWith(QStringLiteral("Can't start the local server on port ") +
                                     portText + QStringLiteral(": ")),
                     qPrintable(text));
            QVERIFY(text.contains(QStringLiteral("change LocalPort")));
            QCOMPARE(window.localServerStatus(), text);
            QCOMPARE(runtime.localServerError(), text);
        } else {
            QVERIFY(prompt.requests.isEmpty());
            QCOMPARE(window.localServerStatus(),
                     QStringLiteral("Mail clients: localhost, port ") + portText);
        }

        auto *help = window.findChild<QAction *>(QStringLiteral("actionMailClientHelp"));
        QVERIFY(help);
        help->trigger();
        // The help box does not block: trigger() returns while the box is open, and the box is
        // found by name as a child of the window.
        auto *box = window.findChild<QMessageBox *>(QStringLiteral("mailClientHelpBox"));
        QVERIFY(box);
        const QString text = box->text();
        QVERIFY2(text.contains(QStringLiteral("Server: localhost\n")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Port: ") + portText + QLatin1Char('\n')),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("  home: me@127.0.0.1\n")), qPrintable(text));
        // One comparison serves both rows. With the port taken the text must begin with the
        // failure and its reason; with the port free it must not.
        QCOMPARE(text.startsWith(QStringLiteral("The local server is not running:\n") +
                                 runtime.localServerError()),
                 portTaken);
        // For a person to look at: the window and the help box as shown.
        window.show();
        // Grabbing before the window is exposed could catch it before its final layout.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        box->adjustSize();
        const QString shots = QStringLiteral(QUORVEL_BINARY_DIR "/screenshots");
        QDir().mkpath(shots);
        // The row's name becomes part of the file name, so the two rows do not overwrite each
        // other: "port taken" gives main-window-port-taken.png.
        const QString row = QString::fromLatin1(QTest::currentDataTag())
                                .replace(QLatin1Char(' '), QLatin1Char('-'));
        QVERIFY(window.grab().save(shots + QStringLiteral("/main-window-") + row +
                                   QStringLiteral(".png")));
        QVERIFY(box->grab().save(shots + QStringLiteral("/mail-client-help-") + row +
                                 QStringLiteral(".png")));
        box->close();
        // Called while the window and the prompt still exist. The locals are then destroyed in
        // reverse order, the window before the runtime it is bound to.
        runtime.shutdown();
    }

    // The tree's rows and the shown box restored from ViewedBox/ViewedPart,
    // with and without the Last box; switching the Last box keeps expansion.
    void treeRestoresTheShownBox_data()
    {
        QTest::addColumn<bool>("withLast");
        // The numbers are ViewPart values as stored in the configuration: 1 is the box in
        // processing, 3 the account row and 4 the Last box.
        QTest::addColumn<int>("viewedPart");
        QTest::addColumn<QString>("caption");
        QTest::newRow("processing, no Last") << false << 1 << u"In processing"_s;
        QTest::newRow("processing, Last") << true << 1 << u"In processing"_s;
        QTest::newRow("Last") << true << 4 << u"Last 0"_s;
        // The stored part 4 has no row here because the Last box is switched off. The window must
        // fall back to the account row, so the test expects the caption "work" and part 3, the
        // same as in the row after it.
        QTest::newRow("Last without the node") << false << 4 << u"work"_s;
        QTest::newRow("account node") << false << 3 << u"work"_s;
    }

    void treeRestoresTheShownBox()
    {
        QFETCH(bool, withLast);
        QFETCH(int, viewedPart);
        QFETCH(QString, caption);
        MainWindowRig rig;
        rig.addAccount("home");
        rig.addAccount("work");
        // "0=0" under [Tree] stores the first account as collapsed. The second has no entry and is
        // expected to be expanded, so both the stored state and the default are covered.
        rig.writeConfig("[Configuration]\r\nSaveLastEnabled=" + QByteArray(withLast ? "1" : "0") +
                            "\r\n[Tree]\r\n0=0\r\n",
                        "ViewedBox=1\r\nViewedPart=" + QByteArray::number(viewedPart) + "\r\n");
        QVERIFY(rig.start());
        TFormMain &w = *rig.window;
        QCOMPARE(w.tree()->topLevelItemCount(), 2);
        QCOMPARE(node(w, 0)->childCount(), withLast ? 4 : 3);
        QCOMPARE(w.tree()->currentItem()->text(0), caption);
        QCOMPARE(w.shown().account, 1);
        // The caption tells the two account-row cases from the rest, so the fallback from part 4
        // also ends up expecting part 3.
        const bool accountNode = caption == u"work"_s;
        QCOMPARE(int(w.shown().part), accountNode ? 3 : viewedPart);
        // The account node shows the events instead of the grid.
        QCOMPARE(w.gridView()->isVisibleTo(&w), !accountNode);
        QVERIFY(!node(w, 0)->isExpanded());
        QVERIFY(node(w, 1)->isExpanded());

        // The setting is changed in memory and takes effect only with rebuildTree(). Because the
        // value is flipped, rows that began with the Last box lose a child (4 to 3) and the others
        // gain one (3 to 4).
        rig.settings().SaveLastEnabled = !withLast;
        w.rebuildTree();
        QCOMPARE(node(w, 0)->childCount(), withLast ? 3 : 4);
        QVERIFY(!node(w, 0)->isExpanded());
        QVERIFY(node(w, 1)->isExpanded());
        // Selecting a node sets the shown account and part from its row.
        w.tree()->setCurrentItem(node(w, 1, 2));
        QCOMPARE(w.shown(), (TreePosition{1, ViewPart::Server}));
        // The choice also reaches the settings through the binding, with the server box stored as
        // part 2.
        QCOMPARE(rig.settings().ViewedBox, 1);
        QCOMPARE(rig.settings().ViewedPart, 2);
    }

    // The window reads the settings it was handed and writes its own log
    // lines to the logs it was handed, not to any others.
    void readsWhatItIsHanded()
    {
        // Availability is a process-wide function, so it has to be replaced before the window asks
        // for it. The guard is needed because a failed QVERIFY or QCOMPARE returns at once and
        // would otherwise leave later tests without a tray.
        MainTray::setAvailability([] { return false; });
        const auto restore = qScopeGuard([] { MainTray::setAvailability({}); });
        GlobalSettings settings;
        settings.AlwaysOnTop = true;
        // Hiding without a tray would leave no way back to the window, so startupShow() has to
        // ignore this setting and say so in the log.
        settings.HideOnStartup = true;
        Logs logs;
        TFormMain w(settings, logs);
        w.startupShow();
        QVERIFY(w.windowFlags() & Qt::WindowStaysOnTopHint);
        const QList<QByteArray> records = logs.records(LogKind::Connector);
        QCOMPARE(records.size(), 1);
        // Only the end of the record is compared, which leaves room for whatever the log puts in
        // front of the message.
        QVERIFY(records.first().endsWith(
            "No system tray: the monitor is shown although \"Hide on startup\" is set"));
    }

    // Hints show after the pointer rests half a second.
    void hintDelay()
    {
        GlobalSettings settings;
        Logs logs;
        TFormMain w(settings, logs);
        // The delay is read from the application's style, which all windows of the process share.
        // A window built by an earlier test may already have set it, so this checks the result and
        // not which window caused it.
        QCOMPARE(QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 500);
        TFormMain again(settings, logs); // a second window keeps the one style
        QCOMPARE(QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 500);
    }

    // An account's events: the newest selected, at the start and as they come.
    void eventsSelectTheNewest()
    {
        MainWindowRig rig;
        rig.addAccount("home");
        QVERIFY(rig.start());
        TFormMain &w = *rig.window;
        ExternalServersClass &accounts = rig.engine().accounts();
        // Added before the account is shown, so this event comes in when the list is first filled.
        // The second one arrives while the list is already on screen, which is the other way in.
        accounts.AddEvent(0, "first");
        w.showPosition({0, ViewPart::Account});
        auto *events = w.findChild<QListWidget *>(u"LBEvents"_s);
        QVERIFY(events && events->count() > 0);
        QCOMPARE(events->currentRow(), events->count() - 1);
        QVERIFY(events->currentItem()->text().endsWith(u"first"_s));
        accounts.AddEvent(0, "second");
        // The new line need not be there when AddEvent() returns, so the check is repeated while
        // the event loop runs.
        QTRY_VERIFY(events->currentItem()->text().endsWith(u"second"_s));
        QCOMPARE(events->currentRow(), events->count() - 1);
        // Selecting the newest must replace the old selection, not add to it.
        QCOMPARE(events->selectedItems().size(), 1);
    }

    // After a refresh: the newest message with MoveFocus, else the same one.
    void selectionAfterRefresh_data()
    {
        QTest::addColumn<bool>("moveFocus");
        QTest::addColumn<bool>("removeSelected");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<int>("rows");
        // Adding message 4 makes the order 4, 3, 2, 1. With MoveFocus the selection goes to 4.
        // Without it the selection stays on message 2, although that message has moved from
        // display row 2 to row 3.
        QTest::newRow("move focus") << true << false << u"4"_s << 4;
        QTest::newRow("keep the selection") << false << false << u"2"_s << 4;
        // Message 3 (selected, shown on top) is gone: the top row, 2, not
        // the row of message 1 at the bottom.
        QTest::newRow("selected one gone") << false << true << u"2"_s << 2;
    }

    void selectionAfterRefresh()
    {
        QFETCH(bool, moveFocus);
        QFETCH(bool, removeSelected);
        QFETCH(QString, selected);
        QFETCH(int, rows);
        MainWindowRig rig;
        rig.addAccount("home");
        for (int n = 1; n <= 3; ++n)
            rig.addMessage(0, MailBox::Inbox, numbered(n));
        // Column 3 is the subject and direction 1 is descending, so a new message with a higher
        // number lands at the top and shifts the rows below it. A selection kept by row number
        // instead of by message would be caught.
        rig.writeConfig("[Configuration]\r\nMoveFocus=" + QByteArray(moveFocus ? "1" : "0") +
                            "\r\n[MessageList]\r\nSortColumn=3\r\nSortDirection=1\r\n",
                        "ViewedBox=0\r\nViewedPart=0\r\n");
        QVERIFY(rig.start());
        TFormMain &w = *rig.window;
        QCOMPARE(w.grid()->rowCount(), 3);
        // Sorted by subject, descending: 3, 2, 1.
        QCOMPARE(w.grid()->GetCell(0, w.grid()->DataRow(1)), u"3"_s);
        // Display rows and data rows both start at 1. DataRow() turns the position on screen into
        // the row that GetCell() reads, so the pair keeps working whatever the sorting.
        w.gridView()->SelectRow(2);
        QCOMPARE(w.grid()->GetCell(0, w.grid()->DataRow(w.gridView()->selectedDisplayRow())),
                 u"2"_s);
        ServerInfo &home = rig.engine().accounts().At(0);
        if (removeSelected) {
            w.gridView()->SelectRow(1);
            // The box counts from 0, so index 2 is message 3, the same one that display row 1
            // shows. It is removed by its unique id, which does not depend on the position.
            QVERIFY(home.Inbox->RemoveMessage(home.Inbox->GetUniqueId(2)));
        } else {
            QVERIFY(home.Inbox->AddMessage(numbered(4)) >= 0);
        }
        // This refresh works at once, unlike requestRefresh(), so the results can be compared
        // without waiting.
        w.refreshMessageList(0, MailBox::Inbox);
        QCOMPARE(w.grid()->rowCount(), rows);
        QCOMPARE(w.grid()->GetCell(0, w.grid()->DataRow(w.gridView()->selectedDisplayRow())),
                 selected);
        QCOMPARE(node(w, 0, 0)->text(0), u"Inbox (%1)"_s.arg(rows));
        QCOMPARE(w.summaryText(), u"Summary %1 message(s)"_s.arg(rows));
    }

    // A box of more than 30 messages gets a gauge over the grid while it
    // fills, moved every 15 rows, once filling has taken long enough.
    void fillProgress_data()
    {
        QTest::addColumn<int>("messages");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QList<int>>("values");
        // With 40 messages the gauge moves at rows 0, 15 and 30; the next step would be 45, which
        // is past the end. Its maximum is 39, the index of the last row.
        QTest::newRow("40, shown at once") << 40 << 0 << QList<int>{0, 15, 30};
        // Exactly 30 is the limit and still gets no gauge.
        QTest::newRow("30: none") << 30 << 0 << QList<int>{};
        // A minute's delay is far longer than the fill takes, so the gauge must stay hidden
        // although the box is large enough for one.
        QTest::newRow("40, filled before it would show") << 40 << 60000 << QList<int>{};
    }
    void fillProgress()
    {
        QFETCH(int, messages);
        QFETCH(int, delayMs);
        QFETCH(QList<int>, values);
        MainWindowRig rig;
        rig.addAccount("home");
        for (int n = 1; n <= messages; ++n)
            rig.addMessage(0, MailBox::Inbox, numbered(n));
        rig.writeConfig({}, "ViewedBox=0\r\nViewedPart=0\r\n");
        QVERIFY(rig.start());
        TFormMain &w = *rig.window;
        w.show();
        w.setFillProgressDelay(delayMs);
        QList<int> seen;
        int maximum = -1;
        bool visibleWhileFilling = true;
        // The gauge may not have been created, in which case there is nothing to connect. The
        // handler refers to locals of this test, which is sound because the signal is watched only
        // during the refresh that follows.
        const auto watch = [&] {
            QProgressBar *bar = w.fillProgress();
            if (!bar)
                return;
            QObject::connect(bar, &QProgressBar::valueChanged, bar, [&, bar](int v) {
                seen.append(v);
                // Maximum and visibility are read while the value changes, because the gauge is
                // hidden again when refreshMessageList() returns and could not be judged
                // afterwards.
                maximum = bar->maximum();
                visibleWhileFilling = visibleWhileFilling && bar->isVisible();
            });
        };
        // The first fill gives the gauge a chance to be created, so that there is an object to
        // watch. Only the second fill is recorded. Its starting 0 is seen as a change because the
        // earlier fill left another value behind.
        w.refreshMessageList(0, MailBox::Inbox);
        watch();
        seen.clear();
        w.refreshMessageList(0, MailBox::Inbox);
        if (!values.isEmpty()) {
            QCOMPARE(seen, values);
            QCOMPARE(maximum, messages - 1);
            QVERIFY(visibleWhileFilling);
            QVERIFY(!w.fillProgress()->isVisible());
        } else {
            QVERIFY(seen.isEmpty());
            // Both outcomes are allowed: a gauge that was never made, and one that exists but
            // stays hidden.
            QVERIFY(!w.fillProgress() || !w.fillProgress()->isVisible());
        }
        QCOMPARE(w.grid()->rowCount(), messages);
    }

    // A burst of refresh requests from the engine rebuilds the grid once.
    void refreshRequestsCoalesce()
    {
        MainWindowRig rig;
        rig.addAccount("home");
        rig.addAccount("work");
        rig.addMessage(0, MailBox::Inbox, numbered(1));
        rig.writeConfig({}, "ViewedBox=0\r\nViewedPart=0\r\n");
        QVERIFY(rig.start());
        TFormMain &w = *rig.window;
        QCOMPARE(w.grid()->rowCount(), 1);
        ServerInfo &home = rig.engine().accounts().At(0);
        // A rebuild shows as one reset of the grid's model. The spy is created after the start, so
        // the fills done while starting are not counted.
        QSignalSpy rebuilt(w.grid(), &QAbstractItemModel::modelReset);
        // The loop never returns to the event loop, so no delayed refresh can run in between. All
        // 58 requests are pending together when it ends.
        for (int n = 2; n <= 30; ++n) {
            QVERIFY(home.Inbox->AddMessage(numbered(n)) >= 0);
            w.requestRefresh(0, MailBox::Inbox);
            w.requestRefresh(1); // another account's change in the same burst
        }
        QCOMPARE(w.grid()->rowCount(), 1); // not yet
        QTRY_COMPARE(w.grid()->rowCount(), 30);
        // The row count is right after the first rebuild. Waiting twice the delay gives a second,
        // unwanted rebuild time to show up before the resets are counted.
        QTest::qWait(2 * TFormMain::kRefreshDelayMs);
        QCOMPARE(rebuilt.size(), 1);
        QCOMPARE(node(w, 0, 0)->text(0), u"Inbox (30)"_s);
        // A request for a box not shown rebuilds nothing, but the captions follow.
        QVERIFY(home.Server->AddMessage("X-Quorvel-Size: 5\r\n\r\n") >= 0);
        w.requestRefresh(0, MailBox::Server);
        QTRY_COMPARE(node(w, 0, 2)->text(0), u"Awaiting on server (1)"_s);
        QCOMPARE(rebuilt.size(), 1);
    }

    // The queue's lines, and "Delete" on an awaiting and an active entry.
    // An account whose login was refused is marked in the tree until the
    // wait is over.
    void refusedLoginMarksTheAccount()
    {
        MainWindowRig rig;
        rig.addAccount("home");
        rig.addAccount("work");
        QVERIFY(rig.start());
        TFormMain &w = *rig.window;
        ServerInfo &work = rig.engine().accounts().At(1);
        work.Wait.reason = LoginWait::Reason::Refused;
        w.refreshQueue();
        QTreeWidgetItem *marked = w.tree()->topLevelItem(1);
        QVERIFY(!marked->icon(0).isNull());
        QVERIFY(marked->toolTip(0).contains(u"refused the login"_s));
        // The first account was not refused, so its icon is the reference. QIcon has no comparison
        // of its own, so cache keys are compared; equal keys mean that both rows use the same
        // icon.
        const QIcon usual = w.tree()->topLevelItem(0)->icon(0);
        QVERIFY(w.tree()->topLevelItem(0)->toolTip(0).isEmpty());
        QVERIFY(marked->icon(0).cacheKey() != usual.cacheKey());
        // A default wait state means that nothing holds the account back. The mark goes with the
        // next refreshQueue(), not with the assignment.
        work.Wait = {};
        w.refreshQueue();
        QCOMPARE(marked->icon(0).cacheKey(), usual.cacheKey());
        QVERIFY(marked->toolTip(0).isEmpty());
    }

    // The queue is filled by hand and no mail check runs, so the entries keep their state until
    // the test changes it.
    void queueLinesAndDelete()
    {
        MainWindowRig rig;
        rig.addAccount("home");
        rig.addAccount("work");
        QVERIFY(rig.start());
        TFormMain &w = *rig.window;
        QUEUE_CLASS &queue = rig.runtime->queue();
        // The queue knows accounts by id, not by their place in the list, so idOf() translates
        // before each call.
        queue.Enqueue(rig.runtime->engine().accounts().idOf(0));
        queue.Enqueue(rig.runtime->engine().accounts().idOf(1));
        queue.SetActive(rig.runtime->engine().accounts().idOf(0), true);
        // The list shows the queue as of the last refresh, so this must follow the changes above.
        w.refreshQueue();
        QListWidget *list = w.sessionPanel()->queueList();
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->item(0)->text(), u"home : active"_s);
        QCOMPARE(list->item(1)->text(), u"work : awaiting"_s);

        // An awaiting entry goes without a question.
        list->setCurrentRow(1);
        // What the two actions allow depends on the selected line: an awaiting entry can only be
        // deleted, while an active one can also be broken off.
        auto *remove = w.findChild<QAction *>(u"PopupMenuQueueDelete"_s);
        auto *breakIt = w.findChild<QAction *>(u"PopupMenuQueueTerm"_s);
        QVERIFY(remove && breakIt);
        QVERIFY(remove->isEnabled());
        QVERIFY(!breakIt->isEnabled());
        remove->trigger();
        QVERIFY(rig.prompt.requests.isEmpty());
        QVERIFY(!queue.IsQueued(rig.runtime->engine().accounts().idOf(1)));
        // The selection moved to the last line left.
        QCOMPARE(list->currentRow(), 0);
        QVERIFY(breakIt->isEnabled());

        // An active one asks; No still removes it from the queue.
        rig.prompt.answer = PromptAnswer::No;
        remove->trigger();
        QCOMPARE(rig.prompt.requests.size(), 1);
        QCOMPARE(rig.prompt.requests[0].caption, u"Question"_s);
        QCOMPARE(rig.prompt.requests[0].text,
                 u"Do you want to break this connection?\n\nNote: you can also just delete it "
                 "from the queue\nwithout breaking it. The session then ends\nnormally, in "
                 "parallel\nwith other sessions."_s);
        QCOMPARE(rig.prompt.requests[0].buttons, PromptButtons::YesNo);
        QVERIFY(!queue.IsQueued(rig.runtime->engine().accounts().idOf(0)));
        QCOMPARE(list->count(), 0);
    }

    void close_data()
    {
        QTest::addColumn<bool>("confClose");
        // The answer travels as a plain int and is cast back in the test, which avoids registering
        // the enum with Qt's type system.
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closed");
        // The prepared answer is No and the window still closes, which shows that the prompt is
        // not consulted when ConfClose is off.
        QTest::newRow("no question") << false << int(PromptAnswer::No) << true;
        QTest::newRow("asked, yes") << true << int(PromptAnswer::Yes) << true;
        QTest::newRow("asked, no") << true << int(PromptAnswer::No) << false;
    }

    void close()
    {
        QFETCH(bool, confClose);
        QFETCH(int, answer);
        QFETCH(bool, closed);
        MainWindowRig rig;
        rig.writeConfig("[Configuration]\r\nConfClose=" + QByteArray(confClose ? "1" : "0") +
                        "\r\n");
        QVERIFY(rig.start());
        TFormMain &w = *rig.window;
        w.show();
        QSignalSpy requested(&w, &TFormMain::closeRequested);
        rig.prompt.answer = PromptAnswer(answer);
        // close() reports whether the window accepted the close. closeRequested must agree with
        // it: sent once when accepted and not at all when refused.
        QCOMPARE(w.close(), closed);
        QCOMPARE(requested.size(), closed ? 1 : 0);
        QCOMPARE(rig.prompt.requests.size(), confClose ? 1 : 0);
        if (confClose) {
            const PromptRequest &r = rig.prompt.requests[0];
            QCOMPARE(r.text, u"Do you really want to close Quorvel?"_s);
            QCOMPARE(r.caption, u"Question"_s);
            // No is preselected, so pressing Enter without reading does not close the program.
            QCOMPARE(r.preselected, PromptAnswer::No);
        }
    }

    // A desktop without a notification area: "Hide monitor" minimises, the
    // hide at start is skipped with one log line, closing still asks. With
    // one, both hide the window.
    void withoutATray_data()
    {
        QTest::addColumn<bool>("tray");
        QTest::newRow("no tray") << false;
        QTest::newRow("tray") << true;
    }
    void withoutATray()
    {
        QFETCH(bool, tray);
        // Replaced before the rig exists, so the start already sees the chosen answer. The guard
        // is declared before the rig and therefore runs after the rig is gone.
        MainTray::setAvailability([tray] { return tray; });
        const auto restore = qScopeGuard([] { MainTray::setAvailability({}); });
        MainWindowRig rig;
        // Counts the matching lines so far. Comparing two counts leaves out lines that were in the
        // log before this start reached the decision.
        const auto skipped = [&rig] {
            int n = 0;
            for (const QByteArray &r : rig.engine().logs().records(LogKind::Connector))
                n += r.contains("No system tray") ? 1 : 0;
            return n;
        };
        int before = 0;
        rig.writeConfig("[Configuration]\r\nHideOnStartup=1\r\nConfClose=1\r\n");
        // The callback runs during the start, before the window decides about hiding. Showing the
        // window there makes the hide visible as a change: with a tray the window must be gone
        // afterwards, without one it must remain.
        QVERIFY(rig.start([&](TFormMain &w) {
            before = skipped();
            w.show();
        }));
        TFormMain &w = *rig.window;
        QCOMPARE(w.isVisible(), !tray);
        QCOMPARE(skipped() - before, tray ? 0 : 1);
        // Brings both rows back to a visible window, so that the Hide command is tested from the
        // same state.
        w.showFromTray();
        QVERIFY(w.isVisible());
        auto *hide = w.findChild<QAction *>(u"MainMenuHide"_s);
        QVERIFY(hide);
        hide->trigger();
        // A minimised window still counts as visible in Qt, so without a tray both this check and
        // isMinimized() hold. With a tray the window is really hidden.
        QCOMPARE(w.isVisible(), !tray);
        if (!tray)
            QVERIFY(w.isMinimized());
        rig.prompt.answer = PromptAnswer::No;
        QVERIFY(!w.close());
        // A single request shows that hiding asked nothing and that the refused close asked once.
        QCOMPARE(rig.prompt.requests.size(), 1);
        rig.prompt.answer = PromptAnswer::Yes;
        QVERIFY(w.close());
    }

    // Hidden in the tray, and then the tray goes away: the window comes back
    // (minimised) rather than the program running unseen.
    void trayGoneWhileHidden()
    {
        bool tray = true;
        // The flag is captured by reference, so the test can take the tray away while the window
        // is running. It is declared before the guard and the rig and outlives both.
        MainTray::setAvailability([&tray] { return tray; });
        const auto restore = qScopeGuard([] { MainTray::setAvailability({}); });
        MainWindowRig rig;
        QVERIFY(rig.start([](TFormMain &w) { w.show(); }));
        TFormMain &w = *rig.window;
        w.hideToTray();
        QVERIFY(!w.isVisible());
        // Longer than one watch period, so the tray is looked at again at least once and the
        // window must stay hidden.
        QTest::qWait(TFormMain::kTrayWatchMs + 500);
        QVERIFY(!w.isVisible()); // the tray is still there
        tray = false;
        // The window learns of the loss at its next look and not at once; three periods leave room
        // for a slow machine.
        QTRY_VERIFY_WITH_TIMEOUT(w.isVisible(), TFormMain::kTrayWatchMs * 3);
        QVERIFY(w.isMinimized());
    }

    // Tray, Exit with the monitor and the log window hidden: the close
    // question is the only window, and answering No (button or Escape) keeps
    // the program running; Yes ends it.
    void trayExitWhileHidden_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("No button") << u"no"_s;
        QTest::newRow("Escape") << u"escape"_s;
        QTest::newRow("Yes button") << u"yes"_s;
    }
    // Uses a real message box and a real event loop, because the point is what happens when the
    // last visible window closes. A recording prompt would open no window and could not show it.
    void trayExitWhileHidden()
    {
        QFETCH(QString, answer);
        MainWindowRig rig;
        rig.writeConfig("[Configuration]\r\nConfClose=1\r\nShowLogWindow=0\r\n");
        QVERIFY(rig.start());
        MessageBoxPrompt boxes;
        // Takes the place of the rig's recording prompt for this test. The rig's own is installed
        // again after the loop, before this local object is destroyed.
        UserPrompt::install(&boxes);
        TFormMain &w = *rig.window;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.hide(); // as Ctrl+H does where there is a notification area
        QSignalSpy requested(&w, &TFormMain::closeRequested);
        QAction *exit = w.tray()->menu()->findChild<QAction *>(u"TrayMenuExit"_s);
        QVERIFY(exit);
        // The exit codes tell the outcomes apart: 1 is a requested close, 2 is a program still
        // running 300 ms after the answer, and 3 is a test stuck for 20 seconds. If Qt quit
        // because the last window had closed, the code would be 0 and match no row.
        const QMetaObject::Connection quit = QObject::connect(&w, &TFormMain::closeRequested, qApp,
                                                              [] { QCoreApplication::exit(1); });
        bool asked = false;
        // Local timers: none of them outlives the test to end another's loop.
        QTimer after, bound;
        after.setSingleShot(true);
        QObject::connect(&after, &QTimer::timeout, qApp, [] { QCoreApplication::exit(2); });
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, qApp, [] { QCoreApplication::exit(3); });
        // The message box blocks in its own event loop, but timers go on firing there. Looking
        // every 20 ms therefore finds the box and can answer it from inside.
        QTimer answerer;
        answerer.setInterval(20);
        QObject::connect(&answerer, &QTimer::timeout, &answerer, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            asked = true;
            // Stopped before answering, so the box is not answered a second time if events are
            // handled during the click.
            answerer.stop();
            if (answer == u"escape"_s)
                QTest::keyClick(box, Qt::Key_Escape);
            else
                box->button(answer == u"yes"_s ? QMessageBox::Yes : QMessageBox::No)->click();
            // Still running a while after the answer: the program went on.
            after.start(300);
        });
        answerer.start();
        // Delayed until exec() is running. A call to exit() before the loop has started would have
        // no effect, and the test would then sit until its time limit.
        QTimer::singleShot(0, exit, &QAction::trigger);
        bound.start(20000);
        const int rc = QCoreApplication::exec();
        after.stop();
        // Without this a later closeRequested, for instance while the rig is taken down, would
        // still call exit().
        QObject::disconnect(quit);
        UserPrompt::install(&rig.prompt);
        QVERIFY(asked);
        const bool yes = answer == u"yes"_s;
        QCOMPARE(rc, yes ? 1 : 2);
        QCOMPARE(requested.size(), yes ? 1 : 0);
    }

    // A first start: no accounts, the guide in the grid's place, the log
    // window beside the main window on the same screen; for the README.
    void firstStartScreenshot()
    {
        MainWindowRig rig;
        // This start's lines only.
        QVERIFY(rig.start([&rig](TFormMain &) { rig.engine().logs().clearAll(); }));
        TFormMain &w = *rig.window;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto *log = w.findChild<QWidget *>(u"FormLog"_s);
        QVERIFY(log);
        QTRY_VERIFY(log->isVisible());
        QVERIFY(w.findChild<QWidget *>(u"PanelNoAccounts"_s)->isVisible());
        // Beside, not over it, as far as the screen allows.
        const QRect screen = w.screen()->availableGeometry();
        const QRect main = w.frameGeometry(), beside = log->frameGeometry();
        QVERIFY(screen.contains(beside.topLeft()));
        // On a screen too narrow for both windows an overlap cannot be avoided, so it is forbidden
        // only when the two widths fit together.
        if (main.width() + beside.width() <= screen.width())
            QVERIFY2(!main.intersects(beside), qPrintable(u"%1,%2 %3,%4"_s.arg(main.x())
                                                              .arg(main.width())
                                                              .arg(beside.x())
                                                              .arg(beside.width())));
        // The two side by side, as a desktop shows them.
        const QPixmap one = w.grab(), two = log->grab();
        // Two pictures with a gap of 8 pixels, as high as the taller one. The fill colour shows in
        // the gap and below the shorter window.
        QPixmap both(one.width() + 8 + two.width(), std::max(one.height(), two.height()));
        both.fill(QColor(90, 110, 130));
        QPainter paint(&both);
        paint.drawPixmap(0, 0, one);
        paint.drawPixmap(one.width() + 8, 0, two);
        // Painting has to end before the pixmap is saved, since the painter still holds it until
        // then.
        paint.end();
        QVERIFY(both.save(shots() + u"/first-start.png"_s));
    }

    // At the default size the columns show a received date whole and the
    // spam mark column its title, the rest shared by the texts.
    void defaultColumnWidths()
    {
        MainWindowRig rig;
        rig.addAccount("home");
        QVERIFY(rig.start());
        TFormMain &w = *rig.window;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Measured in the grid's own font, so the check follows the machine's fonts instead of
        // fixed pixel numbers. A column must be strictly wider than the text, as a cell also needs
        // some margin.
        const QFontMetrics fm(w.gridView()->font());
        QVERIFY(w.gridView()->columnWidth(5) > fm.horizontalAdvance(u"00.00.0000 00:00:00"_s));
        QVERIFY(w.gridView()->columnWidth(4) > fm.horizontalAdvance(u"00,000,000"_s));
        QVERIFY(w.gridView()->columnWidth(1) > fm.horizontalAdvance(u"Someone Name"_s));
        // Sender and subject are the two text columns that share the remaining width, and they get
        // equal parts.
        QCOMPARE(w.gridView()->columnWidth(1), w.gridView()->columnWidth(3));
    }

    // Language files and scripts address the commands and menus by these
    // object names: each stays what it was, and is the one the window gives.
    void commandObjectNames_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("name");
        const std::pair<MainCommand, const char *> names[] = {
            {MainCommand::GetMail, "MainMenuGetMail"},
            {MainCommand::GetMailAll, "MainMenuGetMailAll"},
            {MainCommand::BreakCurrentSession, "MainMenuBreakCurrentSession"},
            {MainCommand::Break, "MainMenuBreak"},
            {MainCommand::Configuration, "MainMenuConfiguration"},
            {MainCommand::Filters, "MainMenuFilters"},
            {MainCommand::Hide, "MainMenuHide"},
            {MainCommand::Exit, "MainMenuExit"},
            {MainCommand::AccountsNew, "MainMenuAccountsNew"},
            {MainCommand::AccountsDelete, "MainMenuAccountsDelete"},
            {MainCommand::AccountsChangeIndex, "MainMenuAccountsChangeIndex"},
            {MainCommand::AccountSettings, "MainMenuAccountSettings"},
            {MainCommand::LogShow, "MainMenuLogShow"},
            {MainCommand::Statistics, "MainMenuStatistics"},
            {MainCommand::About, "MainMenuAbout"},
            {MainCommand::PluginAPIVersion, "MainMenuPluginAPIVersion"},
            {MainCommand::SendMail, "MainMenuSendMail"},
            {MainCommand::WebPage, "MainMenuWebPage"},
            {MainCommand::CheckNew, "MainMenuCheckNew"},
            {MainCommand::MarkSpam, "MainMenuMarkSpam"},
            {MainCommand::MarkHam, "MainMenuMarkHam"},
        };
        // A new command does not compile here until it is added to the table, so its object name
        // cannot go unchecked.
        static_assert(std::size(names) == kMainCommandCount);
        for (const auto &[command, name] : names)
            QTest::newRow(name) << int(command) << QString::fromLatin1(name);
    }

    void commandObjectNames()
    {
        QFETCH(int, command);
        QFETCH(QString, name);
        GlobalSettings settings;
        Logs logs;
        TFormMain w(settings, logs);
        const auto c = MainCommand(command);
        QCOMPARE(QString::fromLatin1(ObjectName(c)), name);
        // All matches are collected, not just the first, because two actions with one name would
        // make a lookup by name ambiguous. The one found must be the very object that command()
        // returns.
        const QList<QAction *> found = w.findChildren<QAction *>(name);
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.first(), w.command(c));
        QVERIFY(!w.command(c)->text().isEmpty());
    }

    void menuObjectNames()
    {
        GlobalSettings settings;
        Logs logs;
        TFormMain w(settings, logs);
        const std::pair<MainMenu, const char *> names[] = {
            {MainMenu::Mail, "MainMenuMail"}, {MainMenu::Accounts, "MainMenuAccounts"},
            {MainMenu::Log, "MainMenuLog"},   {MainMenu::PluginsActions, "MainMenuPluginsActions"},
            {MainMenu::Help, "MainMenuHelp"},
        };
        static_assert(std::size(names) == kMainMenuCount);
        for (const auto &[menu, name] : names) {
            QCOMPARE(w.findChild<QMenu *>(QLatin1String(name)), w.menu(menu));
            // The comparison above would also pass if both sides were null, so the menu itself is
            // checked here.
            QVERIFY2(w.menu(menu) && !w.menu(menu)->title().isEmpty(), name);
        }
    }

    // The window keeps no settings: what the user chooses to see goes out as
    // signals, and its binding stores it (the encoding written at once).
    void viewChoicesAreStoredByTheBinding()
    {
        {
            // First a window without a binding: the signals must go out while the settings keep
            // their old values. The second half repeats the choices with a binding and expects
            // them to be stored.
            GlobalSettings settings;
            Logs logs;
            TFormMain bare(settings, logs);
            QSignalSpy chosen(&bare, &TFormMain::tableEncodingChosen);
            bare.findChild<QAction *>(u"PopupMenuMainGridEncodingWin1251"_s)->trigger();
            QCOMPARE(chosen.size(), 1);
            // The signal carries the number of the encoding, 1 for this entry, while the stored
            // value stays at its default 0.
            QCOMPARE(chosen.first().first().toInt(), 1);
            QCOMPARE(settings.TableEncoding, 0);
            QSignalSpy sorted(&bare, &TFormMain::sortChosen);
            bare.grid()->TitleClicked(3);
            QCOMPARE(sorted.size(), 1);
            // Compared with a freshly built GlobalSettings, so the test need not know the default
            // sort column.
            QCOMPARE(settings.SortColumn, GlobalSettings().SortColumn);
        }
        MainWindowRig rig;
        rig.addAccount("home");
        rig.addAccount("work");
        rig.writeConfig({}, "ViewedBox=0\r\nViewedPart=0\r\n");
        QVERIFY(rig.start());
        TFormMain &w = *rig.window;
        const GlobalSettings &s = rig.settings();
        w.findChild<QAction *>(u"PopupMenuMainGridEncodingWin1251"_s)->trigger();
        QCOMPARE(s.TableEncoding, 1);
        // Read from disk while the program is still running, which shows that the encoding did not
        // wait for the shutdown to be saved.
        QFile ini(rig.home() + u"/Config.ini"_s);
        QVERIFY(ini.open(QIODevice::ReadOnly));
        QVERIFY(ini.readAll().contains("TableEncoding=1"));
        node(w, 1)->setExpanded(false);
        // The size is checked first because the list need not have an entry for each account, and
        // reading past its end is not allowed.
        QVERIFY(s.TreeExpanded.size() > 1 && !s.TreeExpanded[1]);
        w.grid()->TitleClicked(3);
        QCOMPARE(s.SortColumn, 3);
        // Setting the width from code makes the header report a resize just as dragging does, so
        // the same path to the settings is used.
        w.gridView()->setColumnWidth(2, 77);
        QCOMPARE(s.MainGridColumns[2], 77);
        w.tree()->setCurrentItem(node(w, 1, 1));
        QCOMPARE(s.ViewedBox, 1);
        QCOMPARE(s.ViewedPart, int(w.shown().part));
    }

    // Account commands follow the accounts; without one get and break do nothing.
    void commandEnabling_data()
    {
        QTest::addColumn<int>("accounts");
        QTest::newRow("none") << 0;
        QTest::newRow("one") << 1;
        QTest::newRow("two") << 2;
    }

    // With no account the shown position is -1, and commands that need an account must be off.
    // Changing the order needs two accounts, since a single one has nowhere to move.
    void commandEnabling()
    {
        QFETCH(int, accounts);
        MainWindowRig rig;
        for (int i = 0; i < accounts; ++i)
            rig.addAccount("account" + QByteArray::number(i));
        QVERIFY(rig.start());
        TFormMain &w = *rig.window;
        QCOMPARE(w.tree()->topLevelItemCount(), accounts);
        QCOMPARE(w.shown().account, accounts > 0 ? 0 : -1);
        // Commands no binding has shown are never enabled; the rest follow the rules.
        auto enabled = [&w](MainCommand c) { return w.command(c)->isEnabled(); };
        auto shown = [&w](MainCommand c) { return w.command(c)->isVisible(); };
        for (MainCommand c : {MainCommand::AccountsDelete, MainCommand::AccountSettings,
                              MainCommand::GetMail, MainCommand::BreakCurrentSession})
            QVERIFY2(enabled(c) == (accounts > 0 && shown(c)), ObjectName(c));
        QCOMPARE(enabled(MainCommand::AccountsChangeIndex),
                 accounts > 1 && shown(MainCommand::AccountsChangeIndex));
        if (accounts == 0) {
            for (MainCommand c : {MainCommand::GetMail, MainCommand::BreakCurrentSession})
                w.command(c)->trigger();
            // Neither command may leave anything behind: no queue entry and no question to the
            // user.
            QCOMPARE(rig.runtime->queue().Count(), 0);
            QVERIFY(rig.prompt.requests.isEmpty());
            QCOMPARE(w.summaryText(), u"Summary 0 message(s)"_s);
        }
    }

    // The example plug-in's "Add note" replaces exactly the selected message.
    void pluginActionReplacesTheSelectedMessage()
    {
        MainWindowRig rig;
        rig.addAccount("home");
        for (int n = 1; n <= 3; ++n)
            rig.addMessage(0, MailBox::Inbox, numbered(n));
        rig.writeConfig("[MessageList]\r\nSortColumn=0\r\nSortDirection=1\r\n",
                        "ViewedBox=0\r\nViewedPart=0\r\n");
        // The plug-in and its picture go into the home folder before the start, since the runtime
        // looks for plug-ins while starting. The picture lies beside the library under the same
        // base name and supplies the menu icon checked below.
        const QString plugins = rig.home() + u"/Plugins"_s;
        QDir().mkpath(plugins);
        QVERIFY(QFile::copy(QStringLiteral(QUORVEL_PLUGIN_DIR "/examples/menu_action.so"),
                            plugins + u"/menu_action.so"_s));
        QVERIFY(QFile::copy(QStringLiteral(QUORVEL_PLUGIN_DIR "/examples/menu_action.xpm"),
                            plugins + u"/menu_action.xpm"_s));
        QVERIFY(rig.start());
        TFormMain &w = *rig.window;
        auto *menu = w.findChild<QMenu *>(u"MainMenuPluginsActions"_s);
        QVERIFY(menu);
        // The menu may fill after start() has returned, so the count is awaited. The first entry
        // can be taken only once both are there.
        QTRY_COMPARE(menu->actions().size(), 2);
        QVERIFY(menu->isEnabled());
        QAction *addNote = menu->actions().first();
        QVERIFY(!addNote->icon().isNull());
        // Descending by number: display row 2 shows message 2.
        w.gridView()->SelectRow(2);
        QCOMPARE(w.grid()->GetCell(0, w.grid()->DataRow(2)), u"2"_s);
        addNote->trigger();
        MessInfoClass &inbox = *rig.engine().accounts().At(0).Inbox;
        // The box counts from 0, so index 1 is message 2. The changed message must keep its place,
        // with both neighbours unchanged byte for byte and the count still 3; a copy appended at
        // the end would fail here.
        QVERIFY(inbox.ReadMessage(1).startsWith("X-Quorvel-Note: checked\r\n"));
        QCOMPARE(inbox.ReadMessage(0), numbered(1));
        QCOMPARE(inbox.ReadMessage(2), numbered(3));
        QCOMPARE(inbox.Count(), 3);
    }

    // F2 to two new messages in the Inbox, seen in the queue, grid, tree and bar.
    void mailCheckEndToEnd()
    {
        // The script lists the whole session in the order the client must follow. A command that
        // differs is collected as a mismatch and reported once the session has ended.
        ScriptedPop3Server server;
        const QByteArray one = numbered(1), two = numbered(2);
        // The header reaches up to and including the empty line, hence the 4 bytes added for the
        // line ends found.
        const QByteArray headerOne = one.left(one.indexOf("\r\n\r\n") + 4);
        const QByteArray headerTwo = two.left(two.indexOf("\r\n\r\n") + 4);
        server.expect("USER", "+OK\r\n");
        server.expect("PASS", "+OK\r\n");
        server.expect("STAT", "+OK 2 " + QByteArray::number(one.size() + two.size()) + "\r\n");
        server.expect("UIDL", "+OK\r\n1 uid-1\r\n2 uid-2\r\n.\r\n");
        server.expect("LIST", "+OK\r\n1 " + QByteArray::number(one.size()) + "\r\n2 " +
                                  QByteArray::number(two.size()) + "\r\n.\r\n");
        // The cut header has lost the message's closing dot line, so the reply adds its own. The
        // RETR replies need none, because the message already ends with it.
        server.expect("TOP 1 0", "+OK\r\n" + headerOne + ".\r\n");
        // The server is slow with the first message: the queue shows the check.
        ScriptedPop3Server::Step &slow = server.expect("RETR 1", "+OK\r\n" + one);
        // The reply is 59 bytes long, 5 for the status line and 54 for the message. In pieces of 8
        // bytes that makes 8 pieces with pauses of 30 ms, about a fifth of a second in which the
        // active entry can be seen.
        slow.chunkSize = 8;
        slow.pauseMs = 30;
        server.expect("DELE 1", "+OK\r\n");
        server.expect("TOP 2 0", "+OK\r\n" + headerTwo + ".\r\n");
        server.expect("RETR 2", "+OK\r\n" + two);
        server.expect("DELE 2", "+OK\r\n");
        server.expect("QUIT", "+OK bye\r\n").closeAfter = true;
        QVERIFY(server.listen());

        MainWindowRig rig;
        // The port is known only after the server has begun to listen, so the account is added
        // after listen().
        rig.addAccount("home", server.port());
        rig.writeConfig({}, "ViewedBox=0\r\nViewedPart=0\r\n");
        // Downloaded mail is processed only while the machine is online.
        rig.setOnline(true);
        QVERIFY(rig.start());
        TFormMain &w = *rig.window;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(node(w, 0, 0)->text(0), u"Inbox"_s);
        // A real key press, so the shortcut is tested along with the command behind it.
        QTest::keyClick(&w, Qt::Key_F2);
        QListWidget *queue = w.sessionPanel()->queueList();
        QTRY_VERIFY_WITH_TIMEOUT(
            queue->count() == 1 && queue->item(0)->text() == u"home : active"_s, 5000);
        // If the session stalls, the failure message lists the commands received so far and so
        // shows where it stopped.
        QTRY_VERIFY2_WITH_TIMEOUT(server.commands().contains("QUIT"),
                                  server.commands().join(' ').constData(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(node(w, 0, 0)->text(0), u"Inbox (2)"_s, 10000);
        QVERIFY2(server.mismatches().isEmpty(), qPrintable(server.mismatches().join(u'\n')));
        QTRY_COMPARE(w.grid()->rowCount(), 2);
        // Read by data row and not through DataRow(), so the order checked is that of the box,
        // whatever the sorting on screen.
        QCOMPARE(w.grid()->GetCell(3, 1), u"Message 1"_s);
        QCOMPARE(w.grid()->GetCell(3, 2), u"Message 2"_s);
        QTRY_COMPARE(node(w, 0)->text(0), u"home (2)"_s); // refreshed a moment later
        // Bold marks a box that has messages in it; the caption without a number was checked
        // before the download.
        QVERIFY(node(w, 0, 0)->font(0).bold());
        QTRY_COMPARE(w.summaryText(), u"Summary 2 message(s)"_s);
        QTRY_COMPARE(queue->count(), 0);
        QTRY_COMPARE(rig.engine().accounts().At(0).Status, QByteArray("Idle"));
        QTRY_VERIFY(!w.sessionPanel()->findChild<QWidget *>(u"LStatus"_s)->isVisibleTo(&w));
    }

    // For the README and a person to look at: two accounts, a spam row, the
    // sort mark on "Received", the queue.
    void screenshot()
    {
        MainWindowRig rig;
        rig.addAccount("home");
        rig.addAccount("work");
        rig.addMessage(0, MailBox::Inbox, kPlain);
        rig.addMessage(0, MailBox::Inbox, kSpam);
        rig.addMessage(0, MailBox::Inbox, numbered(3));
        // The stored sort is by the received date, newest first. "1=0" under [Tree] keeps the
        // second account collapsed, which is checked below.
        rig.writeConfig("[MessageList]\r\nSortColumn=5\r\nSortDirection=1\r\n"
                        "[MainGridColumns]\r\n0=30\r\n1=190\r\n2=130\r\n3=190\r\n4=60\r\n"
                        "5=120\r\n6=60\r\n[Tree]\r\n1=0\r\n",
                        "ViewedBox=0\r\nViewedPart=0\r\n");
        QVERIFY(rig.start());
        TFormMain &w = *rig.window;
        w.resize(960, 560);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The queue entries are put in by hand, so the picture shows an active and an awaiting
        // account without a server.
        rig.runtime->queue().Enqueue(rig.runtime->engine().accounts().idOf(0));
        rig.runtime->queue().Enqueue(rig.runtime->engine().accounts().idOf(1));
        rig.runtime->queue().SetActive(rig.runtime->engine().accounts().idOf(0), true);
        w.refreshQueue();
        QCOMPARE(node(w, 0, 0)->text(0), u"Inbox (3)"_s);
        QVERIFY(node(w, 0, 0)->font(0).bold());
        QVERIFY(!node(w, 1)->isExpanded());
        // Finds the marked row on screen, since its place depends on the sorting. Display rows
        // begin at 1, so 0 can stand for "not found".
        const int spamRow = [&w] {
            for (int r = 1; r <= w.grid()->rowCount(); ++r) {
                if (w.grid()->GetCell(6, w.grid()->DataRow(r)) == u"Spam"_s)
                    return r;
            }
            return 0;
        }();
        QVERIFY(spamRow > 0);
        // Model rows begin at 0 and display rows at 1, hence the subtraction. The subject of a
        // spam row is in italics, while its number column keeps the usual font.
        QVERIFY(w.grid()->index(spamRow - 1, 3).data(Qt::FontRole).value<QFont>().italic());
        QVERIFY(!w.grid()->index(spamRow - 1, 0).data(Qt::FontRole).value<QFont>().italic());
        QCOMPARE(w.grid()->GetCell(1, w.grid()->DataRow(spamRow)), u"Иван <ivan@example.ru>"_s);
        QCOMPARE(w.grid()->GetCell(8, w.grid()->DataRow(spamRow)), u"DMARC fail, DKIM fail"_s);
        // Seven stored widths (a file from before the sender checks column)
        // are kept; the new column gets its default.
        QCOMPARE(w.gridView()->columnWidth(1), 190);
        QCOMPARE(w.gridView()->columnWidth(7), GlobalSettings::DefaultColumnWidths[7]);
        QCOMPARE(w.gridView()->horizontalHeader()->sortIndicatorSection(), 5);
        QVERIFY(w.grid()->cells().SortEnabled());
        // Every toolbar button shown has a picture (a caption would be cut).
        for (auto *b : w.findChildren<QToolButton *>()) {
            // Buttons without a default action are not tied to a command and are passed over.
            if (b->isVisibleTo(&w) && b->defaultAction())
                QVERIFY2(!b->icon().isNull(), qPrintable(b->objectName()));
        }
        QVERIFY(w.grab().save(shots() + u"/main-window.png"_s));
    }
};

// Creates the QApplication that the widgets need and runs the slots. The moc file included after
// it is required because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(TestFormMain)
#include "tst_formmain.moc"
