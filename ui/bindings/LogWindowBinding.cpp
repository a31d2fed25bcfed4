// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogWindowBinding.h"

#include "ExternalServersClass.h"
#include "GlobalSettings.h"
#include "Logs.h"
#include "ProcessState.h"
#include "Runtime.h"
#include "TFormLog.h"
#include "TFormMain.h"
#include "TFormStat.h"
#include "Translation.h"
#include "TreePictures.h"
#include "WindowPlacement.h"

#include <QAction>
#include <QEvent>
#include <QGuiApplication>
#include <QListWidget>
#include <QMenu>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

namespace {

// Connects the log window with the main window's menus, pages and event list, and with the
// settings. The LogWindowBinding constructor makes the window, restores its settings, builds the
// menus and shows the window once start-up is done. Showing and hiding run through setShown,
// docking through dock; both lead to putInPages for a tab or floatOut for a window of its own. The
// ShowLogWindow setting and the tick of the LogShow command change together, while the log
// window's docked flag records where it appears next. Leaving the pages is finished a little later
// by checkPages.
struct LogCommand
{
    const char *name;
    const char *text;
    int log; // a LogKind; -1 for all logs or the statistics
};
// The order here is the order in the menu and in m_clearItems, and retranslate pairs texts with
// items by position. Two entries have -1, so buildMenus tells them apart by name.
const LogCommand kClearCommands[] = {
    {"MainMenuLogClearAll", "All", -1},
    {"MainMenuLogClearServer", "Server", int(LogKind::Server)},
    {"MainMenuLogClearConnector", "Connector", int(LogKind::Connector)},
    {"MainMenuLogClearRBL", "RBL Checking", int(LogKind::RBL)},
    {"MainMenuLogClearPM", "Plugin Manager", int(LogKind::PluginManager)},
    {"MainMenuResetRBLStatistics", "Reset RBL Statistics", -1},
};
// Same pairing by position with m_saveItems. Only the statistics have -1 here, so the number alone
// decides.
const LogCommand kSaveCommands[] = {
    {"MainMenuLogSaveServer", "Server", int(LogKind::Server)},
    {"MainMenuLogSaveConnector", "Connector", int(LogKind::Connector)},
    {"MainMenuLogSaveRBL", "RBL Checking", int(LogKind::RBL)},
    {"MainMenuLogSavePM", "Plugin Manager", int(LogKind::PluginManager)},
    {"MainMenuSaveRBLStatistics", "Save RBL Statistics", -1},
};

} // namespace

// The order of the steps matters: retranslate sets texts on the menus and actions that buildMenus
// and bindEvents make, and pageChanged uses the same menus. The event filter comes after them too,
// since a language change calls retranslate.
LogWindowBinding::LogWindowBinding(Runtime &runtime, TFormMain &window)
    : QObject(&window), m_runtime(runtime), m_window(window)
{
    setObjectName(QStringLiteral("LogWindowBinding"));
    m_log = new TFormLog(runtime.engine().logs(), runtime.engine().settings(),
                         runtime.engine().dns(), &window);
    keepChoices();
    m_log->restoreSettings(runtime.settingsManager().file());
    buildMenus();
    bindEvents();
    retranslate();
    window.installEventFilter(this);

    // The log window's keys join the settings file whenever it is written.
    SettingsHooks &hooks = runtime.settingsManager().hooks();
    // The earlier hook is captured before it is replaced and runs first, so keys added by other
    // bindings are still written.
    hooks.writeExtra = [previous = hooks.writeExtra, log = m_log](IniFile &ini) {
        if (previous)
            previous(ini);
        if (log)
            log->saveSettings(ini);
    };

    QAction *show = window.command(MainCommand::LogShow);
    show->setCheckable(true);
    // triggered comes from the user's action and not from setChecked, so the tick that setShown
    // sets does not call this again. Hiding is written to the settings file at once.
    connect(show, &QAction::triggered, this, [this](bool on) {
        setShown(on);
        if (!on)
            writeSettings();
    });
    connect(window.command(MainCommand::Statistics), &QAction::triggered, this,
            &LogWindowBinding::showStatistics);
    window.showCommand(MainCommand::LogShow);
    window.showCommand(MainCommand::Statistics);

    connect(m_log, &TFormLog::closedByUser, this, [this] {
        // Closed as the program ends: shown at exit, shown at the next start.
        if (m_window.closing())
            return;
        setShown(false);
        writeSettings();
    });
    connect(m_log, &TFormLog::settingsChanged, this, &LogWindowBinding::writeSettings);
    connect(m_log, &TFormLog::dockRequested, this, &LogWindowBinding::dock);
    connect(window.pages(), &QTabWidget::currentChanged, this, &LogWindowBinding::pageChanged);
    // currentChanged reports only later changes, so the menus are set for the present page by
    // hand.
    pageChanged(window.pages()->currentIndex());

    // The start-up step shows the window as it was left, on top when asked.
    auto startup = [this] {
        m_log->applyAlwaysOnTop();
        setShown(settings().ShowLogWindow);
    };
    // If start-up is already over, its signal will not come again, so the step runs right away.
    if (m_runtime.engine().state().StartupDone)
        startup();
    else
        connect(&runtime, &Runtime::startupDone, this, startup);
    // A window stored as docked goes back into the pages.
    if (m_log->docked() && settings().ShowLogWindow) {
        // The conditions are tested again when the timer fires, because the user may have hidden
        // or undocked the window in the meantime.
        QTimer::singleShot(kPageCheckMs, this, [this] {
            if (m_log && m_log->docked() && settings().ShowLogWindow)
                putInPages();
        });
    }
}

// The log window's choices, kept in the settings (the window keeps none).
void LogWindowBinding::keepChoices()
{
    connect(m_log, &TFormLog::autoSaveChosen, this,
            [this](bool on) { settings().AutoSaveLogs = on; });
    connect(m_log, &TFormLog::recordLimitChosen, this,
            [this](const QByteArray &maxLog) { settings().MaxLog = maxLog; });
    connect(m_log, &TFormLog::statisticsGridChosen, this,
            [this](int column, bool descending, const QList<int> &widths) {
                GlobalSettings &s = settings();
                s.RblStatSortColumn = column;
                s.RblStatSortDirection = descending ? 1 : 0;
                // Copies as many widths as both lists have and skips those that are not positive,
                // so such a column keeps its stored width. Stored 80, 60, 40 with reported 100, 0
                // becomes 100, 60, 40.
                for (size_t i = 0; i < s.RblStatColumns.size() && i < size_t(widths.size()); ++i) {
                    if (widths[qsizetype(i)] > 0)
                        s.RblStatColumns[i] = widths[qsizetype(i)];
                }
            });
}

// Menus and actions are made without texts; retranslate fills them in, at first and after each
// language change.
void LogWindowBinding::buildMenus()
{
    QMenu *logs = m_window.menu(MainMenu::Log);
    m_clearMenu = logs->addMenu(QString());
    m_clearMenu->setObjectName(QStringLiteral("MainMenuLogClear"));
    m_saveMenu = logs->addMenu(QString());
    m_saveMenu->setObjectName(QStringLiteral("MainMenuLogSave"));
    for (const LogCommand &c : kClearCommands) {
        // "All" has -1 as well, so the name test keeps the separator before the statistics entry
        // only.
        if (c.log < 0 && std::string_view(c.name) == "MainMenuResetRBLStatistics")
            m_clearMenu->addSeparator();
        QAction *a = m_clearMenu->addAction(QString());
        a->setObjectName(QLatin1String(c.name));
        m_clearItems.append(a);
        const int log = c.log;
        const bool all = std::string_view(c.name) == "MainMenuLogClearAll";
        // The "All" entry is tested first because its number is also negative; without that test
        // it would reset the statistics instead of clearing the logs.
        connect(a, &QAction::triggered, this, [this, log, all] {
            if (all)
                m_log->clearAll();
            else if (log >= 0)
                m_log->clearLog(LogKind(log));
            else
                m_log->resetStatistics();
        });
    }
    for (const LogCommand &c : kSaveCommands) {
        if (c.log < 0)
            m_saveMenu->addSeparator();
        QAction *a = m_saveMenu->addAction(QString());
        a->setObjectName(QLatin1String(c.name));
        m_saveItems.append(a);
        const int log = c.log;
        connect(a, &QAction::triggered, this, [this, log] {
            if (log >= 0)
                m_log->saveLog(LogKind(log));
            else
                m_log->saveStatistics();
        });
    }
}

void LogWindowBinding::bindEvents()
{
    QListWidget *events = m_window.events();
    m_eventsMenu = new QMenu(events);
    QAction *clear = m_eventsClear = m_eventsMenu->addAction(QString());
    clear->setObjectName(QStringLiteral("PopupMenuLogClear"));
    QAction *save = m_eventsSave = m_eventsMenu->addAction(QString());
    save->setObjectName(QStringLiteral("PopupMenuLogSave"));
    events->setContextMenuPolicy(Qt::CustomContextMenu);
    // The list reports the point in its viewport's coordinates, so it is mapped from the viewport
    // and not from the list itself.
    connect(events, &QWidget::customContextMenuRequested, this, [this, events](const QPoint &at) {
        m_eventsMenu->popup(events->viewport()->mapToGlobal(at));
    });
    // Looked up when a command is chosen, not when the menu is built, so it follows the tree's
    // selection. Gives null unless an account node with a valid index is shown.
    auto shownAccount = [this]() -> ServerInfo * {
        ExternalServersClass &accounts = m_runtime.engine().accounts();
        const TreePosition p = m_window.shown();
        if (p.part != ViewPart::Account || !accounts.IsValidIndex(p.account))
            return nullptr;
        return &accounts.At(p.account);
    };
    // Clears the visible list and the account's own list. Saving reads the latter, so clearing
    // only the widget would leave the old lines to be saved.
    connect(clear, &QAction::triggered, this, [events, shownAccount] {
        events->clear();
        if (ServerInfo *a = shownAccount())
            a->EventList.clear();
    });
    connect(save, &QAction::triggered, this, [this, shownAccount] {
        ServerInfo *a = shownAccount();
        if (!a)
            return;
        // chooseSaveFile is a function that can be unset; that counts like a cancelled choice, and
        // nothing is written.
        const QString path =
            TFormLog::chooseSaveFile ? TFormLog::chooseSaveFile(&m_window) : QString();
        if (path.isEmpty())
            return;
        // Each line ends with CR LF, the last one too: the events "a" and "b" give "a\r\nb\r\n".
        // An account without events gives an empty file.
        QByteArray bytes;
        for (const QByteArray &line : std::as_const(a->EventList))
            bytes += line + "\r\n";
        TFormLog::writeTextFile(path, bytes);
    });
}

void LogWindowBinding::retranslate()
{
    m_clearMenu->setTitle(Tr("FormMain", "Clear Logs..."));
    m_saveMenu->setTitle(Tr("FormMain", "Save Logs..."));
    qsizetype item = 0;
    for (const LogCommand &c : kClearCommands)
        m_clearItems[item++]->setText(Tr("FormMain", c.text));
    item = 0;
    for (const LogCommand &c : kSaveCommands)
        m_saveItems[item++]->setText(Tr("FormMain", c.text));
    m_eventsClear->setText(Tr("FormMain", "&Clear"));
    m_eventsSave->setText(Tr("FormMain", "Save to file..."));
    // The tab holds its own copy of the title, so it has to be set again. While the log window
    // floats or is hidden it has no page and the step is skipped.
    const int page = m_window.pages()->indexOf(m_log);
    if (page >= 0)
        m_window.pages()->setTabText(page, m_log->windowTitle());
}

// Only listens: the result comes from the base class, so the main window still gets the event and
// can translate its own texts.
bool LogWindowBinding::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == &m_window && event->type() == QEvent::LanguageChange)
        retranslate();
    return QObject::eventFilter(watched, event);
}

TFormLog *LogWindowBinding::logWindow() const
{
    return m_log;
}

// A docked log counts as shown even while another page is in front, when isVisible alone would say
// false.
bool LogWindowBinding::isShown() const
{
    return m_log && (m_window.pages()->indexOf(m_log) >= 0 || m_log->isVisible());
}

// Updates the setting, the tick and the window together, but does not write the settings file;
// callers that need this do it afterwards. Hiding does not touch the docked flag here, so the next
// showing returns to the same place.
void LogWindowBinding::setShown(bool shown)
{
    if (!m_log)
        return;
    settings().ShowLogWindow = shown;
    m_window.command(MainCommand::LogShow)->setChecked(shown);
    if (!shown) {
        if (m_window.pages()->indexOf(m_log) >= 0)
            takeOutOfPages();
        else
            m_log->hide();
        return;
    }
    if (m_log->docked())
        putInPages();
    else
        floatOut();
}

// Docking always shows the log. Undocking moves it out only if it is shown at the moment; for a
// hidden one just the flag changes, and no window appears.
void LogWindowBinding::dock(bool docked)
{
    if (!m_log)
        return;
    m_log->setDocked(docked);
    if (docked) {
        settings().ShowLogWindow = true;
        m_window.command(MainCommand::LogShow)->setChecked(true);
        putInPages();
    } else if (isShown()) {
        floatOut();
    }
    writeSettings();
}

// Can be called while the log is already a page: no second tab is added, and the existing one is
// brought to the front.
void LogWindowBinding::putInPages()
{
    QTabWidget *pages = m_window.pages();
    if (pages->indexOf(m_log) < 0) {
        m_log->hide();
        const int page = pages->addTab(m_log, m_log->windowTitle());
        // The icon is the second in the list, so the list must have at least two.
        if (TreePictures::dockTabs().size() > 1)
            pages->setTabIcon(page, TreePictures::dockTabs()[1]);
    }
    // The "Mail" page shows its tab now that it is not alone.
    pages->tabBar()->setVisible(true);
    m_log->show();
    pages->setCurrentWidget(m_log);
}

void LogWindowBinding::takeOutOfPages()
{
    QTabWidget *pages = m_window.pages();
    const int page = pages->indexOf(m_log);
    if (page < 0)
        return;
    pages->removeTab(page);
    m_log->hide();
    // removeTab neither deletes the widget nor makes it a window. Setting the parent with
    // Qt::Window turns it into a top-level window that the main window still owns.
    m_log->setParent(&m_window, Qt::Window);
    // Delayed so that a caller such as floatOut can show the window first; checkPages judges by
    // whether it is visible.
    QTimer::singleShot(kPageCheckMs, this, &LogWindowBinding::checkPages);
}

void LogWindowBinding::floatOut()
{
    if (m_window.pages()->indexOf(m_log) >= 0)
        takeOutOfPages();
    // Without a stored placement the first floating goes beside the main window. Otherwise a valid
    // remembered rectangle is used, fitted to the present screens, since the one it was on may be
    // gone. With neither, the window stays where it is.
    if (!m_log->placedFromSettings() && !m_besidePlaced) {
        placeBesideMainWindow();
    } else if (m_log->floatingGeometry().isValid()) {
        const QRect r = FitOnScreens(m_log->floatingGeometry(), AvailableAreas());
        MoveFrame(*m_log, r);
        m_log->resize(r.size());
    }
    m_log->applyAlwaysOnTop();
    m_log->show();
    m_log->raise();
}

// The first time the log window floats it stands beside the main window on
// the same screen, not over it (the main window moves over when only both
// together fit).
void LogWindowBinding::placeBesideMainWindow()
{
    // Set before placing, so that later calls of floatOut do not put the window beside the main
    // one again.
    m_besidePlaced = true;
    // Asked again once the window manager has given the log window its frame:
    // the frames are known only then.
    const auto beside = [this]() -> QRect {
        const QScreen *screen =
            m_window.screen() ? m_window.screen() : QGuiApplication::primaryScreen();
        if (!screen)
            return m_log->frameGeometry();
        const QRect main = m_window.frameGeometry();
        // The log window's frame adds what the main window's adds.
        const QSize margins = main.size() - m_window.size();
        // A main window the user placed stays where it is.
        const bool mayMove = !m_window.placedFromSettings() && !m_window.isMaximized();
        // SideBySide works with whole frames, so the margins are added to the log window's size.
        // With a main window of 800 x 600 in a frame of 816 x 639 they are 16 x 39, and a log of
        // 500 x 400 counts as 516 x 439.
        const auto [mainFrame, logFrame] =
            SideBySide(main, m_log->size() + margins, screen->availableGeometry(), mayMove);
        if (mainFrame.topLeft() != main.topLeft())
            m_window.move(mainFrame.topLeft());
        // Mixed on purpose: move takes the frame's corner, while resize takes the size without the
        // frame, so the margins come off the size only.
        return QRect(logFrame.topLeft(), logFrame.size() - margins);
    };
    const QRect frame = beside();
    m_log->move(frame.topLeft());
    m_log->resize(frame.size());
    SettleFrame(*m_log, beside);
}

// Hides the tab bar when a single page is left. A log window that is visible then must be
// floating, so its docked flag is cleared. The first page is selected at the end.
void LogWindowBinding::checkPages()
{
    QTabWidget *pages = m_window.pages();
    const bool more = pages->count() > 1;
    pages->tabBar()->setVisible(more);
    // A window hidden while docked stays docked for its next showing.
    if (m_log && m_log->isVisible() && !more)
        m_log->setDocked(false);
    pages->setCurrentIndex(0);
}

// Page 0 is the "Mail" page; an index of -1, for no page, is treated like it. Called at
// construction and at each page change.
void LogWindowBinding::pageChanged(int index)
{
    // The account commands belong to the "Mail" page, the log commands to the
    // log page.
    const bool otherPage = index > 0;
    QMenu *accounts = m_window.menu(MainMenu::Accounts);
    // The Accounts menu returns only if it has a visible command; separators do not count, or an
    // empty menu could appear.
    bool anyAccountCommand = false;
    for (QAction *a : accounts->actions())
        anyAccountCommand = anyAccountCommand || (a->isVisible() && !a->isSeparator());
    accounts->menuAction()->setVisible(!otherPage && anyAccountCommand);
    // The toolbar button may be missing. Where it exists, it also follows its command's own
    // visibility, so returning to "Mail" does not reveal a command that is hidden.
    if (QAction *holder = m_window.toolbarButton(MainCommand::AccountSettings))
        holder->setVisible(!otherPage &&
                           m_window.command(MainCommand::AccountSettings)->isVisible());
    m_clearMenu->menuAction()->setVisible(otherPage);
    m_saveMenu->menuAction()->setVisible(otherPage);
}

// A new window is made for each request and deletes itself on closing. open returns at once, so it
// must live on the heap and not in this function.
void LogWindowBinding::showStatistics()
{
    auto *stat = new TFormStat(settings().Stats, &m_window);
    stat->setAttribute(Qt::WA_DeleteOnClose);
    stat->open();
}

GlobalSettings &LogWindowBinding::settings() const
{
    return m_runtime.engine().settings();
}

// Writes the whole settings file, not just the log window's keys; those are added by the hook set
// in the constructor.
void LogWindowBinding::writeSettings()
{
    m_runtime.settingsManager().writeAll();
}

// The binding makes itself a child of the main window, which deletes it, so the pointer need not
// be kept.
void BindLogWindow(Runtime &runtime, TFormMain &window)
{
    new LogWindowBinding(runtime, window);
}
