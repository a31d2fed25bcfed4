// SPDX-License-Identifier: GPL-3.0-or-later
// Main window figures:
//  1. a box of 20,000 messages: time to show it with the summary cache cold and
//     warm, and to re-sort it, against a plain Qt table (QStandardItemModel with
//     a QSortFilterProxyModel) showing and sorting the same texts;
//  2. the event loop's longest stall (goal: none over 50 ms, the window never
//     freezes) while the local server serves a 100 MB message to Python's
//     poplib, and while 2,000 messages are fetched from Dovecot and processed.
//   usage: bench_mainwindow [MESSAGES]
#include "../tests/store/LocalServerTestUtil.h"
#include "DovecotFixture.h"
#include "MainWindowRig.h"
#include "MessagesCache.h"
#include "QUEUE_CLASS.h"
#include "Scheduler.h"
#include "TVSortGrid.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <cstdio>

namespace {

// Builds a message in transfer form, closed by the line with a single dot; no other line starts
// with a dot, so none needs stuffing. The multiplication scatters the subject numbers (i = 1, 2, 3
// give 7919, 15838, 3746), so that sorting by subject has real work to do; they don't repeat for i
// below 20011. Days stay within 1 to 28 and minutes within 10 to 59, so each date is valid.
QByteArray message(int i, int size)
{
    QByteArray m = "From: Sender " + QByteArray::number(i % 97) + " <s" + QByteArray::number(i) +
                   "@example.org>\r\nTo: me@example.org\r\nSubject: =?UTF-8?Q?message_" +
                   QByteArray::number(i * 7919 % 20011) +
                   "?=\r\nX-Quorvel-Time: " + QByteArray::number(1 + i % 28) +
                   ".11.2026 12:" + QByteArray::number(10 + i % 50) + ":00\r\n" +
                   (i % 5 == 0 ? "X-Spam-Mark: yes\r\n" : "") + "\r\n";
    // Each line adds 77 bytes, so the text may pass size by up to 76 bytes before the 3-byte
    // terminator.
    while (m.size() < size)
        m += "text " + QByteArray(70, char('a' + m.size() % 26)) + "\r\n";
    return m + ".\r\n";
}

// The longest time the event loop went without running a 1 ms timer.
class StallMeter : public QObject
{
public:
    // Each tick restarts the clock and keeps the longest gap in milliseconds. If the loop is
    // blocked for 60 ms, the next tick comes late and records about 60. The timer fires only while
    // this thread's event loop runs.
    StallMeter()
    {
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, this,
                         [this] { m_longest = std::max(m_longest, m_clock.restart()); });
    }
    void start()
    {
        m_longest = 0;
        // The clock must run before the first tick, which reads it through restart().
        m_clock.start();
        m_timer.start();
    }
    qint64 stop()
    {
        m_timer.stop();
        return m_longest;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

// Runs the event loop in slices of up to 10 ms until done() holds. A timeout isn't reported, so
// the caller has to show by its own figures whether the goal was reached.
void waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Leaves the timer running; the caller restarts it between figures. Nanoseconds keep the fraction:
// 1,500,000 ns are 1.5 ms.
double msSince(QElapsedTimer &t)
{
    return t.nsecsElapsed() / 1e6;
}

// Fills the Inbox on disk, times the window's grid on it, then gives the texts read back from that
// grid to a plain Qt table, so that both show the same cells.
void gridFigures(int count)
{
    MainWindowRig rig;
    rig.addAccount("home");
    {
        // The inner block destroys this store, after Sync(), before the window opens the same
        // folder.
        MessInfoClass store;
        store.SetFolder(rig.home() + QStringLiteral("/MailData/home/Inbox"));
        for (int i = 0; i < count; ++i)
            store.AddMessage(message(i, 600));
        store.Sync();
    }
    rig.writeConfig("[MessageList]\r\nSortColumn=0\r\n", "ViewedBox=0\r\nViewedPart=3\r\n");
    if (!rig.start())
        return;
    TFormMain &w = *rig.window;
    w.resize(1000, 700);
    w.show();
    QCoreApplication::processEvents();
    // Goes to the account view first, so that the step to the Inbox is a real change even when the
    // Inbox is already shown. repaint() draws at once, where update() would leave the drawing to a
    // later event, outside the measured time.
    auto show = [&w] {
        QElapsedTimer t;
        t.start();
        w.showPosition({0, ViewPart::Account});
        w.showPosition({0, ViewPart::Inbox});
        w.gridView()->viewport()->repaint();
        return msSince(t);
    };
    // Showing the window may already have filled the cache, so it is emptied first. The first
    // show() then fills it for the second, so their order matters.
    MESSAGES_CACHE_CLASS::instance().clear();
    const double cold = show();
    const double warm = show();
    QElapsedTimer t;
    t.start();
    // Column 3 is the subject and column 5 the received time, as the output below labels them.
    w.grid()->TitleClicked(3);
    w.gridView()->viewport()->repaint();
    const double sortText = msSince(t);
    t.restart();
    w.grid()->TitleClicked(5);
    w.gridView()->viewport()->repaint();
    const double sortDate = msSince(t);

    // The same texts in a plain Qt table.
    QList<QStringList> rows;
    // Message rows start at 1 in the grid but at 0 in the model. The texts are copied before the
    // timer restarts, so reading them isn't charged to the plain table.
    for (int r = 1; r <= count; ++r) {
        QStringList row;
        for (int c = 0; c < MessageGridFiller::kColumns; ++c)
            row << w.grid()->GetCell(c, r);
        rows << row;
    }
    // Declared in this order so that the view is destroyed before the proxy, and the proxy before
    // the model.
    QStandardItemModel model;
    QSortFilterProxyModel proxy;
    QTableView view;
    view.resize(800, 600);
    view.show();
    t.restart();
    model.setColumnCount(MessageGridFiller::kColumns);
    model.setRowCount(int(rows.size()));
    // The model takes ownership of the items. It is filled before the proxy is attached, so the
    // proxy doesn't have to follow each single insertion.
    for (int r = 0; r < rows.size(); ++r)
        for (int c = 0; c < MessageGridFiller::kColumns; ++c)
            model.setItem(r, c, new QStandardItem(rows[r][c]));
    proxy.setSourceModel(&model);
    view.setModel(&proxy);
    view.viewport()->repaint();
    const double plainShow = msSince(t);
    t.restart();
    // The same column as the grid's subject sort, so that the two times can be compared.
    proxy.sort(3);
    view.viewport()->repaint();
    const double plainSort = msSince(t);
    std::printf("%d messages in the Inbox:\n", count);
    std::printf("  show, summaries cold  %8.1f ms\n", cold);
    // The ratio is the window's time over the plain table's: 2.00 means twice as slow.
    std::printf("  show, summaries warm  %8.1f ms   plain Qt table %8.1f ms: ratio %.2f\n", warm,
                plainShow, warm / plainShow);
    std::printf("  re-sort by subject    %8.1f ms   plain Qt table %8.1f ms: ratio %.2f\n",
                sortText, plainSort, sortText / plainSort);
    std::printf("  re-sort by received   %8.1f ms\n", sortDate);
}

// The client is a process of its own, so its work in Python doesn't block this event loop. The
// message and the configuration with the port are in place before the rig starts.
void stallWhileServing()
{
    MainWindowRig rig;
    rig.addAccount("home");
    rig.addMessage(0, MailBox::Inbox, message(1, 100 * 1024 * 1024));
    const quint16 port = LocalServerTestUtil::freePort();
    rig.writeConfig("[Configuration]\r\nLocalPort=" + QByteArray::number(port) + "\r\n",
                    "ViewedBox=0\r\nViewedPart=0\r\n");
    if (!rig.start())
        return;
    rig.window->show();
    StallMeter meter;
    QTemporaryDir out;
    QElapsedTimer t;
    t.start();
    meter.start();
    const LocalServerTestUtil::Process p = LocalServerTestUtil::run(
        QStringLiteral("python3"),
        {LocalServerTestUtil::clientScript(), QStringLiteral("fetch"), QStringLiteral("127.0.0.1"),
         QString::number(port), QStringLiteral("me@127.0.0.1"), QStringLiteral("secret"),
         out.path(), QStringLiteral("user"), QStringLiteral("keep")},
        600000);
    const qint64 stall = meter.stop();
    std::printf("100 MB message served to poplib in %.2f s (client exit %d): longest stall %lld ms "
                "(goal <= 50): ratio %.2f\n",
                t.elapsed() / 1000.0, p.exitCode, stall, stall / 50.0);
}

// Delivers the mail and starts Dovecot before the rig gets its account, because the account needs
// the server's port.
void stallWhileFetching(int count)
{
    if (!DovecotFixture::isInstalled()) {
        std::printf("Dovecot not installed: fetch stall not measured\n");
        return;
    }
    DovecotFixture dovecot;
    dovecot.addUser(QStringLiteral("me"), QStringLiteral("secret"));
    QRandomGenerator rng(7);
    for (int i = 0; i < count; ++i) {
        // 5,000 to 50,000 bytes; with the fixed seed, the sizes are the same in each run.
        QByteArray raw = message(i, 5000 + int(rng.bounded(45001)));
        raw.chop(3); // Dovecot adds the terminator itself
        dovecot.deliver(QStringLiteral("me"), raw);
    }
    QString error;
    if (!dovecot.start(&error)) {
        std::printf("Dovecot did not start: %s\n", qPrintable(error));
        return;
    }
    MainWindowRig rig;
    rig.addAccount("home", dovecot.port());
    rig.writeConfig({}, "ViewedBox=0\r\nViewedPart=0\r\n");
    rig.setOnline(true);
    if (!rig.start())
        return;
    rig.window->show();
    StallMeter meter;
    QElapsedTimer t;
    t.start();
    // Started before getMail(), so that a stall while the check is being set up counts too.
    meter.start();
    rig.runtime->scheduler().getMail(rig.runtime->engine().accounts().idOf(0));
    ServerInfo &home = rig.runtime->engine().accounts().At(0);
    // Both conditions are needed: the last message can be in the Inbox while the queue still has
    // work, and an empty queue alone could be seen before the first message arrives. After a
    // timeout of ten minutes the count printed below is what shows how far it got.
    waitFor([&] { return home.Inbox->Count() >= count && rig.runtime->queue().Count() == 0; },
            600000);
    const qint64 stall = meter.stop();
    std::printf("%d messages fetched from Dovecot and processed in %.2f s (%d in the Inbox): "
                "longest stall %lld ms (goal <= 50): ratio %.2f\n",
                count, t.elapsed() / 1000.0, home.Inbox->Count(), stall, stall / 50.0);
}

} // namespace

// The argument sets the size of the box in the grid figures only; the fetch uses 2,000 messages
// regardless.
int main(int argc, char **argv)
{
    // Must come before QApplication, whose constructor chooses the platform plugin. A value set by
    // the user is kept, so the figures can also be taken on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 20000;
    gridFigures(count);
    stallWhileServing();
    stallWhileFetching(2000);
    return 0;
}
