// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's view of the accounts: tree, message grid, event list,
// session panel, queue and the commands that depend on them.
#include "TFormMain.h"

#include "Connector.h"
#include "ConnectorSession.h"
#include "DisplayText.h"
#include "ExternalServersClass.h"
#include "GlobalSettings.h"
#include "MessInfoClass.h"
#include "PlainText.h"
#include "PluginActions.h"
#include "QUEUE_CLASS.h"
#include "Scheduler.h"
#include "ServerInfo.h"
#include "SessionBreak.h"
#include "SessionPanel.h"
#include "TVSortGrid.h"
#include "Translation.h"
#include "TreePictures.h"
#include "UserPrompt.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <algorithm>

namespace {

// Turns the engine's accounts into tree nodes and shows whatever belongs to the current one.
// rebuildTree creates the nodes and must run before a position can be shown; showPosition or a
// click then leads to treeSelectionChanged, which stores the position in m_shown and picks the
// event list or the grid. m_filled names the position the grid was last filled for, and both
// refilling and reading ids from selected rows depend on comparing it with m_shown. Bursts of
// changes pass through requestRefresh, which joins them into one refreshMessageList call.
QString eventText(const QByteArray &piece)
{
    return DisplayHeaderText(piece, 1);
}

} // namespace

// Keeps a copy of the set of engine pointers. Any of them may be null, so the methods here test
// the ones they need before use. Only the commands are updated; the tree stays as it is until
// rebuildTree runs.
void TFormMain::attach(const MainWindowEngine &engine)
{
    m_engine = engine;
    updateCommands();
}

// Gives -1 when nothing is shown or when the index in m_shown no longer names an account, for
// instance after a removal. Callers test for a negative value before they index the accounts.
int TFormMain::shownAccount() const
{
    if (!m_engine.accounts || !m_engine.accounts->IsValidIndex(m_shown.account))
        return -1;
    return m_shown.account;
}

void TFormMain::rebuildTree()
{
    if (!m_engine.accounts)
        return;
    const ExternalServersClass &accounts = *m_engine.accounts;
    const GlobalSettings &s = m_settings;
    // Clearing and filling the tree can change the current item; while this flag is set
    // treeSelectionChanged ignores that and m_shown is not set from a half-built tree.
    m_rebuilding = true;
    // Row arithmetic must match the nodes that exist, so the setting is copied once here. Reading
    // it live elsewhere would misplace rows if it changed before the next rebuild.
    m_withLast = s.SaveLastEnabled;
    m_tree->clear();
    static constexpr ViewPart kBoxes[] = {ViewPart::Inbox, ViewPart::Processing, ViewPart::Server,
                                          ViewPart::Last};
    for (int i = 0; i < accounts.Count(); ++i) {
        auto *node = new QTreeWidgetItem(m_tree);
        for (ViewPart part : kBoxes) {
            if (part == ViewPart::Last && !m_withLast)
                continue;
            new QTreeWidgetItem(node);
        }
        // An account beyond the end of the saved list, such as a newly added one, starts expanded.
        node->setExpanded(i >= s.TreeExpanded.size() || s.TreeExpanded[i]);
    }
    m_rebuilding = false;
    // Captions come before the width, which is measured from the texts, fonts and icons they set.
    refreshCaptions();
    fitTreeWidth();
    buildGetMailMenu();
    // The nodes are new and an equal position may now mean another account, so forgetting the last
    // fill forces the grid to be filled again.
    m_filled.reset();
    if (accounts.Count() > 0)
        showPosition({0, ViewPart::Account});
    else
        showPosition({});
    updateCommands();
}

// The entries capture an account's index, not its id, so the menu has to be built again whenever
// accounts are added, removed or moved; rebuildTree does so. The id is looked up only when an
// entry is triggered.
void TFormMain::buildGetMailMenu()
{
    m_getMailMenu->clear();
    if (!m_engine.accounts)
        return;
    for (int i = 0; i < m_engine.accounts->Count(); ++i) {
        QAction *a = m_getMailMenu->addAction(
            MenuText(DisplayHeaderText(m_engine.accounts->At(i).Settings.Name, 1)));
        connect(a, &QAction::triggered, this, [this, i] {
            // At once, without waiting for the tick; a running check is left alone.
            if (!m_engine.connector || !m_engine.accounts->IsValidIndex(i))
                return;
            const AccountId id = m_engine.accounts->idOf(i);
            if (m_engine.queue && m_engine.queue->IsQueued(id) && m_engine.queue->IsActive(id))
                return;
            if (m_engine.scheduler)
                m_engine.scheduler->checkNow(id); // by hand: a login wait ends
            else
                m_engine.connector->StartCheck(id);
            refreshQueue();
        });
    }
}

void TFormMain::showPosition(TreePosition position)
{
    // Rows are counted as if the whole tree were expanded, k rows to an account: its own node,
    // then its boxes. With four boxes k is 5, so row 7 gives 7 / 5 = 1, the second account, and 7
    // % 5 - 1 = 1, its second box. A remainder of 0 is the account node itself.
    const int row = TreeRows::rowOf(position, m_withLast);
    const int k = TreeRows::perAccount(m_withLast);
    QTreeWidgetItem *node = row >= 0 ? m_tree->topLevelItem(row / k) : nullptr;
    if (node && row % k > 0)
        node = node->child(row % k - 1);
    // No such node: the position is emptied and the grid keeps its heading row 0 and one blank
    // row.
    if (!node) {
        m_shown = {};
        Q_EMIT shownChanged(m_shown);
        m_tree->clearSelection();
        m_grid->BeginUpdate();
        m_grid->cells().SetRowCount(2);
        for (int c = 0; c < MessageGridFiller::kColumns; ++c)
            m_grid->cells().SetCell(c, 1, QString());
        m_grid->EndUpdate();
        // The guide appears only when the accounts are known and there are none. With no engine
        // attached yet, the empty grid is shown instead.
        const bool none = m_engine.accounts && m_engine.accounts->Count() == 0;
        m_stack->setCurrentWidget(none ? m_guide : m_gridView);
        m_tree->setVisible(!none);
        m_panel->setVisible(!none);
        refreshSessionPanel();
        return;
    }
    m_tree->setVisible(true);
    m_panel->setVisible(true);
    if (node->parent())
        node->parent()->setExpanded(true);
    m_tree->setCurrentItem(node);
    // The selection handler shows it; call it when the item was current already.
    treeSelectionChanged();
}

void TFormMain::treeSelectionChanged()
{
    if (m_rebuilding)
        return;
    QTreeWidgetItem *item = m_tree->currentItem();
    if (!item)
        return;
    QTreeWidgetItem *top = item->parent() ? item->parent() : item;
    const int account = m_tree->indexOfTopLevelItem(top);
    // The reverse of the arithmetic in showPosition. The third box of account index 2, with five
    // rows to an account, has offset 3 and gives row 2 * 5 + 3 = 13.
    const int offset = item->parent() ? top->indexOfChild(item) + 1 : 0;
    const TreePosition next =
        TreeRows::positionOf(account * TreeRows::perAccount(m_withLast) + offset, m_withLast);
    // Compared before m_shown is overwritten. When showPosition calls this again right after the
    // selection signal, the position is unchanged and the grid is already filled for it, so the
    // messages are not loaded twice.
    const bool changed = !(next == m_shown);
    m_shown = next;
    Q_EMIT shownChanged(m_shown);
    // The icons depend on which node is current, so both the node left and the node entered need
    // theirs set again.
    refreshCaptions();
    if (m_shown.part == ViewPart::Account) {
        m_stack->setCurrentWidget(m_events);
        fillEvents();
    } else {
        m_stack->setCurrentWidget(m_gridView);
        // An unchanged position can still need filling: rebuildTree resets m_filled, and the grid
        // may last have been filled for another box.
        if (changed || !m_filled || !(*m_filled == m_shown))
            refreshMessageList(m_shown.account, TreeRows::boxOf(m_shown.part));
    }
    refreshSessionPanel();
    updateCommands();
}

void TFormMain::refreshCaptions()
{
    if (!m_engine.accounts)
        return;
    const ExternalServersClass &accounts = *m_engine.accounts;
    const bool icons = m_settings.ShowFolderIcons;
    const QList<QIcon> &pictures = TreePictures::pictures();
    int total = 0;
    // Both counts limit the loop, because accounts may have been added or removed since the tree
    // was built.
    for (int i = 0; i < accounts.Count() && i < m_tree->topLevelItemCount(); ++i) {
        const ServerInfo &a = accounts.At(i);
        QTreeWidgetItem *node = m_tree->topLevelItem(i);
        const int accountTotal = MessageListTexts::accountTotal(a);
        total += accountTotal;
        node->setText(0, MessageListTexts::accountCaption(a));
        QFont bold = m_tree->font();
        bold.setBold(accountTotal > 0);
        node->setFont(0, bold);
        node->setIcon(0, icons ? pictures[4] : QIcon());
        // The icon set above has replaced any warning sign. With the flag back at false,
        // markAccountsNeedingAttention at the end sees an account that needs attention as changed
        // and puts the sign back.
        node->setData(0, Qt::UserRole + 1, false);
        for (int c = 0; c < node->childCount(); ++c) {
            const ViewPart part = TreeRows::positionOf(c + 1, m_withLast).part;
            QTreeWidgetItem *child = node->child(c);
            child->setText(0, MessageListTexts::boxCaption(a, part));
            // AccountBox takes an account that is not const; here the box is only counted, nothing
            // in it is changed.
            MessInfoClass *box = AccountBox(const_cast<ServerInfo &>(a), TreeRows::boxOf(part));
            // The Last box is never drawn as full, however many messages it holds.
            const bool full = part != ViewPart::Last && box && box->Count() > 0;
            QFont f = m_tree->font();
            f.setBold(full);
            child->setFont(0, f);
            const bool selected = child == m_tree->currentItem();
            // The index adds 1 for a full box and 2 for the selected one: empty and unselected is
            // 0, full and selected is 3. Picture 4 is the account's.
            child->setIcon(0, icons ? pictures[(full ? 1 : 0) + (selected ? 2 : 0)] : QIcon());
        }
    }
    m_summary->setText(MessageListTexts::summary(total));
    markAccountsNeedingAttention();
}

void TFormMain::fitTreeWidth()
{
    // Measured once the window has its size; until then the splitter's width
    // says nothing.
    if (!m_fitTree || !m_splitter->isVisible())
        return;
    int widest = 0;
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it) {
        const QTreeWidgetItem *item = *it;
        const int depth = item->parent() ? 2 : 1; // the root's branch marks count too
        const int icon = item->icon(0).isNull() ? 0 : m_tree->iconSize().width() + 4;
        // Measured with the item's own font, since a bold caption is wider than the same text in
        // the tree's normal font.
        const int text = QFontMetrics(item->font(0)).horizontalAdvance(item->text(0));
        widest = std::max(widest, depth * m_tree->indentation() + icon + text + 12);
    }
    const int wanted =
        widest + 2 * m_tree->frameWidth() + m_tree->verticalScrollBar()->sizeHint().width();
    // Only ever wider, and never more than a third of the window: the list
    // beside it matters more than a whole caption.
    const int total = m_splitter->width() - m_splitter->handleWidth();
    // With 900 pixels to share, a wanted width of 340 is cut to 300. A tree already 320 wide then
    // stays as it is, because 300 is not more than its present size.
    const int width = std::min(wanted, total / 3);
    const QList<int> sizes = m_splitter->sizes();
    if (sizes.size() == 2 && width > sizes[0])
        m_splitter->setSizes({width, total - width});
}

// A negative account means any account, and no box means any box. The captions are brought up to
// date in every case, while the grid is filled again only if the request covers the box on
// display.
void TFormMain::refreshMessageList(int account, std::optional<MailBox> box)
{
    refreshCaptions();
    const int shown = shownAccount();
    if (shown < 0 || m_shown.part == ViewPart::Account)
        return;
    if (account >= 0 && account != shown)
        return;
    const MailBox shownBox = TreeRows::boxOf(m_shown.part);
    if (box && *box != shownBox)
        return;
    MessInfoClass *store = AccountBox(m_engine.accounts->At(shown), shownBox);
    if (!store)
        return;
    // Row numbers mean something only within one box, so the selection is remembered only if the
    // grid still holds the box to be filled. Column 0 has the message number; DataRow turns the
    // row as sorted on screen into the row where the data lies.
    const bool sameBox = m_filled && *m_filled == m_shown;
    // The message shown in the selected row, to select it again.
    int remembered = 0;
    if (sameBox) {
        const int row = m_gridView->selectedDisplayRow();
        if (row > 0)
            remembered = m_grid->GetCell(0, m_grid->DataRow(row)).toInt();
    }
    const GlobalSettings &s = m_settings;
    MessageGridFiller::Options options;
    options.formats.dateFormatDefault = s.DateFormatDefault;
    options.formats.dateFormatToday = s.DateFormatToday;
    options.formats.dateFormatWeek = s.DateFormatWeek;
    options.formats.useDateFormatToday = s.UseDateFormatToday;
    options.formats.useDateFormatWeek = s.UseDateFormatWeek;
    options.tableEncoding = s.TableEncoding;
    QElapsedTimer clock;
    clock.start();
    std::function<void(int, int)> progress;
    // The callback refers to the local clock, so it must not be kept beyond the call to fill.
    if (store->Count() > kFillProgressMinMessages)
        progress = [this, &clock](int done, int total) {
            advanceFillProgress(done, total, clock.elapsed());
        };
    const int count = MessageGridFiller::fill(*m_grid, *store, shownBox, options, m_spamRows,
                                              progress, &m_rowIds);
    if (m_fillProgress)
        m_fillProgress->hide();
    // Recorded for an empty box too, which counts as filled; otherwise selecting the same node
    // again would fill it each time.
    m_filled = m_shown;
    if (count == 0)
        return;
    // The newest message has the highest number; a remembered one that is gone
    // gives the top row as shown, whatever the sort.
    int displayRow = 1;
    // Message numbers serve as data rows here, and DisplayRow finds where the sort has put them.
    // If message 5 was selected and only 4 are left, 5 > 4 and row 1 is selected, unless MoveFocus
    // asks for the newest.
    if (s.MoveFocus)
        displayRow = m_grid->cells().DisplayRow(count);
    else if (remembered > 0 && remembered <= count)
        displayRow = m_grid->cells().DisplayRow(remembered);
    m_gridView->SelectRow(displayRow);
}

void TFormMain::advanceFillProgress(int done, int count, qint64 elapsedMs)
{
    // Works only on every kFillProgressStep-th message, because each repaint costs time taken from
    // the filling itself.
    if (done % kFillProgressStep != 0)
        return;
    const bool shown = m_fillProgress && m_fillProgress->isVisible();
    // A fill that ends within the delay never shows the bar. Once visible, the bar follows the
    // progress whatever the time.
    if (!shown && elapsedMs < m_fillProgressDelayMs)
        return;
    // Created on first need and kept as a child of the grid view; later fills show the same bar
    // again after refreshMessageList has hidden it.
    if (!m_fillProgress) {
        m_fillProgress = new QProgressBar(m_gridView);
        m_fillProgress->setObjectName(QStringLiteral("FillProgress"));
        m_fillProgress->setTextVisible(false);
        // Opaque: painting it never paints the grid below, which is half filled.
        m_fillProgress->setAutoFillBackground(true);
    }
    if (!shown) {
        // Half the grid's width but at least 120: a view 1000 wide gets a bar of 500 at x = 250,
        // one 200 wide a bar of 120 at x = 40.
        const QSize size(std::max(m_gridView->width() / 2, 120),
                         m_fillProgress->sizeHint().height());
        m_fillProgress->setGeometry(QRect(QPoint((m_gridView->width() - size.width()) / 2,
                                                 (m_gridView->height() - size.height()) / 2),
                                          size));
        m_fillProgress->show();
        m_fillProgress->raise();
    }
    m_fillProgress->setRange(0, std::max(count - 1, 0));
    m_fillProgress->setValue(done);
    // Painted now: the event loop does not run while the grid fills.
    m_fillProgress->repaint();
}

// Collects requests for kRefreshDelayMs and then refreshes once. The account is kept by id, since
// its index may change during the wait; if it has been removed by then, indexOf is negative and
// nothing is done.
void TFormMain::requestRefresh(int account, std::optional<MailBox> box)
{
    if (!m_refreshTimer) {
        m_refreshTimer = new QTimer(this);
        m_refreshTimer->setSingleShot(true);
        m_refreshTimer->setInterval(kRefreshDelayMs);
        connect(m_refreshTimer, &QTimer::timeout, this, [this] {
            const auto pending = m_pendingRefresh;
            // Emptied before the refresh, so a request made while it runs is stored as a new one
            // and not lost.
            m_pendingRefresh.reset();
            if (!pending || !m_engine.accounts)
                return;
            if (!pending->first.isValid())
                refreshMessageList(-1, pending->second);
            else if (const int index = m_engine.accounts->indexOf(pending->first); index >= 0)
                refreshMessageList(index, pending->second);
        });
    }
    // An invalid id stands for all accounts in the pending request. That is why an index without a
    // valid id has to leave below, or it would be taken as a request for everything.
    const AccountId id =
        account >= 0 && m_engine.accounts ? m_engine.accounts->idOf(account) : AccountId();
    if (account >= 0 && !id.isValid())
        return; // no such account: nothing of it is shown
    if (!m_pendingRefresh) {
        m_pendingRefresh = std::make_pair(id, box);
    } else {
        // Two different requests in one burst: refresh whatever either names.
        if (m_pendingRefresh->first != id)
            m_pendingRefresh->first = AccountId();
        if (m_pendingRefresh->second != box)
            m_pendingRefresh->second.reset();
    }
    // A running timer is not restarted: the delay counts from the first request, and a steady
    // stream of them cannot put the refresh off for ever.
    if (!m_refreshTimer->isActive())
        m_refreshTimer->start();
}

void TFormMain::fillEvents()
{
    m_events->clear();
    const int a = shownAccount();
    if (a < 0)
        return;
    for (const QByteArray &line : m_engine.accounts->At(a).EventList)
        m_events->addItem(eventText(line));
    selectLastEvent();
}

// The account's EventList must hold the new pieces before this is called, because its length
// decides how many rows stay. Events of an account that is not on display are skipped; fillEvents
// reads them when its node is selected.
void TFormMain::appendEvent(int account, const QList<QByteArray> &pieces)
{
    if (account != shownAccount() || m_shown.part != ViewPart::Account)
        return;
    for (const QByteArray &piece : pieces)
        m_events->addItem(eventText(piece));
    // The list is trimmed in the account as well: follow it.
    const qsizetype kept = m_engine.accounts->At(account).EventList.size();
    // If the account keeps 200 lines and the view has 203 after the append, the three oldest go.
    // takeItem hands the item over to the caller, hence the delete.
    while (m_events->count() > kept && m_events->count() > 0)
        delete m_events->takeItem(0);
    selectLastEvent();
}

void TFormMain::selectLastEvent()
{
    // The newest event selected, as the logs' newest line is.
    if (m_events->count() > 0)
        m_events->setCurrentRow(m_events->count() - 1);
    m_events->scrollToBottom();
}

void TFormMain::refreshSessionPanel()
{
    const int a = shownAccount();
    if (a < 0) {
        m_panel->show(std::nullopt);
        return;
    }
    const QDateTime now = QDateTime::currentDateTime();
    const AccountId id = m_engine.accounts->idOf(a);
    ConnectorSession *session = m_engine.connector ? m_engine.connector->session(id) : nullptr;
    const bool running = session && session->isOpen();
    SessionFigures f = SessionFigures::of(m_engine.accounts->At(a), running, now);
    // Time to the next check is given only while no session is open. It uses the same moment as
    // the other figures, so they agree with each other.
    if (!running && m_engine.scheduler)
        f.nextCheck = m_engine.scheduler->nextCheckIn(id, now);
    m_panel->show(f);
}

void TFormMain::refreshQueue()
{
    if (!m_engine.queue || !m_engine.accounts)
        return;
    QStringList lines;
    QList<bool> active;
    for (int i = 0; i < m_engine.queue->Count(); ++i) {
        // An entry whose account is gone still gets a line, with an empty name. Leaving it out
        // would shift the lines, and queueDelete and queueBreak use the line number as the queue
        // index.
        const int a = m_engine.accounts->indexOf(m_engine.queue->AccountAt(i));
        const bool isActive = m_engine.queue->IsActiveAt(i);
        QString line =
            a >= 0 ? DisplayHeaderText(m_engine.accounts->At(a).Settings.Name, 1) : QString();
        line += QStringLiteral(" : ") + Tr("FormMain", isActive ? "active" : "awaiting");
        if (a >= 0 && m_engine.connector &&
            m_engine.connector->breakRequested(m_engine.queue->AccountAt(i)))
            line += QStringLiteral(" : ") + Tr("FormMain", "breaking");
        lines << line;
        active << isActive;
    }
    m_panel->setQueueLines(lines, active);
    markAccountsNeedingAttention();
}

// An account whose server refused the login waits for the user: its node
// carries a warning sign and says why.
void TFormMain::markAccountsNeedingAttention()
{
    // Uses the accounts without a test for null; refreshCaptions and refreshQueue have both made
    // that test before they call this.
    const int count = std::min(m_tree->topLevelItemCount(), m_engine.accounts->Count());
    const bool icons = m_settings.ShowFolderIcons;
    for (int i = 0; i < count; ++i) {
        QTreeWidgetItem *node = m_tree->topLevelItem(i);
        const bool attention = m_engine.accounts->At(i).Wait.needsAttention();
        // The flag in the node's data tells what was last applied, so nodes that have not changed
        // are left alone. Data never set reads as false.
        if (node->data(0, Qt::UserRole + 1).toBool() == attention)
            continue;
        node->setData(0, Qt::UserRole + 1, attention);
        node->setIcon(0, attention ? style()->standardIcon(QStyle::SP_MessageBoxWarning)
                         : icons   ? TreePictures::pictures()[4]
                                   : QIcon());
        node->setToolTip(0, attention ? Tr("FormMain", "The server refused the login: check the "
                                                       "password or sign-in, or get mail by hand")
                                      : QString());
    }
}

void TFormMain::queueDelete(int line)
{
    if (!m_engine.queue || line < 0 || line >= m_engine.queue->Count())
        return;
    // Taken before the question is asked: the queue can change while the prompt is open, and the
    // same line might then be another account.
    const AccountId id = m_engine.queue->AccountAt(line);
    if (m_engine.queue->IsActiveAt(line)) {
        PromptRequest r;
        r.caption = Tr("FormMain", "Question");
        r.text = Tr("FormMain", "Do you want break this connection?\n\nNote: you can only delete "
                                "it from queue\nwithout breaking. This will cause normal\n"
                                "finalisation of session in parallel\nwith other sessions.");
        r.icon = PromptIcon::Question;
        r.buttons = PromptButtons::YesNo;
        r.preselected = PromptAnswer::Yes;
        r.safeDefault = PromptAnswer::No;
        // Yes breaks the session and then removes the entry; No only removes the entry and lets
        // the session run to its normal end. A waiting entry is removed without a question.
        if (UserPrompt::question(r) == PromptAnswer::Yes && m_engine.connector)
            BreakSessionAsking(*m_engine.connector, id);
    }
    // The break may have ended the session and removed the entry already.
    m_engine.queue->Dequeue(id);
    refreshQueue();
}

void TFormMain::queueBreak(int line)
{
    if (!m_engine.queue || line < 0 || line >= m_engine.queue->Count())
        return;
    // Only an active entry has a session to break; a waiting one stays in the queue untouched.
    if (m_engine.queue->IsActiveAt(line) && m_engine.connector)
        BreakSessionAsking(*m_engine.connector, m_engine.queue->AccountAt(line));
    refreshQueue();
}

void TFormMain::updateCommands()
{
    const int count = m_engine.accounts ? m_engine.accounts->Count() : 0;
    const bool shown = shownAccount() >= 0;
    command(MainCommand::AccountsDelete)->setEnabled(count > 0 && shown);
    command(MainCommand::AccountSettings)->setEnabled(count > 0 && shown);
    // Changing the order takes at least two accounts.
    command(MainCommand::AccountsChangeIndex)->setEnabled(count > 1);
    command(MainCommand::GetMail)->setEnabled(shown);
    command(MainCommand::BreakCurrentSession)->setEnabled(shown);
    const bool marking = !selectedIds().isEmpty();
    command(MainCommand::MarkSpam)->setEnabled(marking);
    command(MainCommand::MarkHam)->setEnabled(marking);
}

// Ids of the selected messages, or an empty list where marking is not offered: an account node,
// the server box, or a grid not filled for the position on display, whose rows would belong to
// another box.
QList<QByteArray> TFormMain::selectedIds() const
{
    QList<QByteArray> ids;
    if (shownAccount() < 0 || m_shown.part == ViewPart::Account ||
        m_shown.part == ViewPart::Server || !m_filled || !(*m_filled == m_shown))
        return ids;
    for (int row : m_gridView->selectedDisplayRows()) {
        const int dataRow = m_grid->DataRow(row);
        // m_rowIds is indexed by data row, and row 0 is the heading. Rows without an id are passed
        // over, so the list can be shorter than the selection.
        if (dataRow > 0 && dataRow < m_rowIds.size() && !m_rowIds[dataRow].isEmpty())
            ids.append(m_rowIds[dataRow]);
    }
    return ids;
}

void TFormMain::requestMark(bool spam)
{
    const QList<QByteArray> ids = selectedIds();
    // A list that is not empty also proves that a valid account and one of its boxes are shown, so
    // the position can be used without further tests.
    if (!ids.isEmpty())
        Q_EMIT markRequested(m_shown.account, TreeRows::boxOf(m_shown.part), ids, spam);
}

void TFormMain::runPluginAction(int tag)
{
    if (!m_engine.pluginActions)
        return;
    const int a = shownAccount();
    MessInfoClass *box = nullptr;
    // Zero means no message, and is also what a blank cell converts to. The action then runs
    // without a box, so a plugin command works with nothing selected.
    int number = 0;
    if (a >= 0 && m_shown.part != ViewPart::Account) {
        box = AccountBox(m_engine.accounts->At(a), TreeRows::boxOf(m_shown.part));
        const int row = m_gridView->selectedDisplayRow();
        if (row > 0)
            number = m_grid->GetCell(0, m_grid->DataRow(row)).toInt();
    }
    const PluginActions::Outcome outcome =
        m_engine.pluginActions->runAction(tag, a, number > 0 ? box : nullptr, number);
    if (outcome == PluginActions::Outcome::Replaced || outcome == PluginActions::Outcome::Deleted)
        refreshMessageList(a);
}
