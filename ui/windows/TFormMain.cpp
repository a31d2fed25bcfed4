// SPDX-License-Identifier: GPL-3.0-or-later
#include "TFormMain.h"

#include "Connector.h"
#include "DialogParts.h"
#include "ExternalServersClass.h"
#include "GlobalSettings.h"
#include "HeaderText.h"
#include "HintDelay.h"
#include "IniFile.h"
#include "Logs.h"
#include "MainTray.h"
#include "Scheduler.h"
#include "SessionBreak.h"
#include "SessionPanel.h"
#include "TVSortGrid.h"
#include "Translation.h"
#include "TreePictures.h"
#include "UserPrompt.h"
#include "WindowPlacement.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <array>

namespace {

// Commands a binding serves: hidden until it joins them to their windows, so
// a main window without that part shows no command that does nothing.
constexpr MainCommand kShownByBindings[] = {MainCommand::Configuration,
                                            MainCommand::Filters,
                                            MainCommand::AccountsNew,
                                            MainCommand::AccountsDelete,
                                            MainCommand::AccountsChangeIndex,
                                            MainCommand::AccountSettings,
                                            MainCommand::LogShow,
                                            MainCommand::Statistics,
                                            MainCommand::About,
                                            MainCommand::SendMail,
                                            MainCommand::WebPage,
                                            MainCommand::CheckNew,
                                            MainCommand::MarkSpam,
                                            MainCommand::MarkHam};

} // namespace

// The steps run in a fixed order. buildLayout puts actions from buildCommands into the grid's
// menu, and retranslate writes to the menus, the guide, the panel and the tray, so all of them
// must exist before it. The engine pointers are still null here, and the command handlers test for
// that until attach has run.
TFormMain::TFormMain(const GlobalSettings &settings, Logs &logs, QWidget *parent)
    : QMainWindow(parent), m_settings(settings), m_logs(logs), m_online(new QLabel(this)),
      m_dns(new QLabel(this)), m_summary(new QLabel(this)), m_server(new QLabel(this))
{
    setObjectName(QStringLiteral("FormMain"));
    setMinimumSize(350, 240);
    SetApplicationHintDelay(kHintDelayMs);
    buildCommands();
    buildLayout();
    m_tray = new MainTray(this);
    connect(m_tray, &MainTray::showRequested, this, &TFormMain::showFromTray);
    connect(m_tray, &MainTray::hideRequested, this, &TFormMain::hideToTray);
    // The watch is only set up here; hideToTray starts it. Each tick ends it if the window is
    // visible again, brings the window back if the tray is gone, and otherwise waits for the next
    // tick.
    m_trayWatch.setInterval(kTrayWatchMs);
    connect(&m_trayWatch, &QTimer::timeout, this, [this] {
        if (isVisible()) {
            m_trayWatch.stop();
        } else if (!MainTray::available()) {
            // The desktop's tray went away (its panel ended): never run unseen.
            m_trayWatch.stop();
            // Minimised, the window still has a taskbar entry to open it by. The tray object is
            // told as well, so that its idea of the window stays right if the tray returns.
            showMinimized();
            m_tray->setWindowShown(true);
        }
    });
    // Leaving from the tray goes through close(), as the Exit command does, so closeEvent asks its
    // question and sends closeRequested on both ways out.
    connect(m_tray, &MainTray::exitRequested, this, &QWidget::close);
    connect(m_tray, &MainTray::getMailForAllRequested, command(MainCommand::GetMailAll),
            &QAction::trigger);
    retranslate();
    updateCommands();
    resize(800, 520);
}

TFormMain::~TFormMain() = default;

// Creates the action without a caption, which retranslate sets later, and files it under the
// command's enum value. Until this has run for a command, command() returns null for it. The
// window owns the action; the menu only lists it, and a null menu leaves it unlisted.
QAction *TFormMain::addCommand(MainCommand c, QMenu *menu, QKeySequence key)
{
    auto *action = new QAction(this);
    action->setObjectName(QLatin1String(ObjectName(c)));
    // Commands with two shortcuts pass no key here and call setShortcuts on the returned action.
    if (!key.isEmpty())
        action->setShortcut(key);
    if (menu)
        menu->addAction(action);
    m_commands[std::size_t(c)] = action;
    return action;
}

// The menus come first because the builders fetch them with menu(). Connecting and the toolbar
// come last: both look actions up with command(), and the toolbar copies the visibility that
// buildOtherMenus has set.
void TFormMain::buildCommands()
{
    for (const auto &m : kMainMenus) {
        QMenu *menu = menuBar()->addMenu(QString());
        menu->setObjectName(QLatin1String(m.objectName));
        m_menus[std::size_t(m.id)] = menu;
    }
    buildMailMenu();
    buildOtherMenus();
    connectCommands();
    buildToolbar();
}

// The Mail menu: the checks, breaks, marks, settings and leaving.
void TFormMain::buildMailMenu()
{
    QMenu *mail = menu(MainMenu::Mail);
    QStyle *s = style();
    QAction *getMail = addCommand(MainCommand::GetMail, mail, Qt::Key_F2);
    getMail->setIcon(s->standardIcon(QStyle::SP_ArrowDown));
    QAction *getAll = addCommand(MainCommand::GetMailAll, mail);
    // Alt+F2 opens the run dialog on common Linux desktops: Shift+F2 as well.
    getAll->setShortcuts(
        {QKeySequence(Qt::ALT | Qt::Key_F2), QKeySequence(Qt::SHIFT | Qt::Key_F2)});
    getAll->setIcon(s->standardIcon(QStyle::SP_BrowserReload));
    QAction *breakOne = addCommand(MainCommand::BreakCurrentSession, mail, Qt::Key_F12);
    breakOne->setIcon(s->standardIcon(QStyle::SP_MediaStop));
    QAction *breakAll = addCommand(MainCommand::Break, mail);
    breakAll->setShortcuts(
        {QKeySequence(Qt::ALT | Qt::Key_F12), QKeySequence(Qt::SHIFT | Qt::Key_F12)});
    breakAll->setIcon(s->standardIcon(QStyle::SP_BrowserStop));
    mail->addSeparator();
    // J as in "junk", the key mail clients use for the same command.
    addCommand(MainCommand::MarkSpam, mail, QKeySequence(Qt::CTRL | Qt::Key_J))
        ->setIcon(s->standardIcon(QStyle::SP_MessageBoxWarning));
    addCommand(MainCommand::MarkHam, mail, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_J))
        ->setIcon(s->standardIcon(QStyle::SP_DialogApplyButton));
    // Each lambda keeps its own copy of c, since the loop variable is gone when the action fires.
    // MarkSpam calls requestMark(true), MarkHam requestMark(false).
    for (MainCommand c : {MainCommand::MarkSpam, MainCommand::MarkHam})
        connect(command(c), &QAction::triggered, this,
                [this, c] { requestMark(c == MainCommand::MarkSpam); });
    mail->addSeparator();
    addCommand(MainCommand::Configuration, mail, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_P))
        ->setIcon(s->standardIcon(QStyle::SP_FileDialogDetailedView));
    addCommand(MainCommand::Filters, mail)
        ->setIcon(s->standardIcon(QStyle::SP_FileDialogContentsView));
    mail->addSeparator();
    addCommand(MainCommand::Hide, mail, QKeySequence(Qt::CTRL | Qt::Key_H))
        ->setIcon(s->standardIcon(QStyle::SP_TitleBarMinButton));
    addCommand(MainCommand::Exit, mail)->setIcon(s->standardIcon(QStyle::SP_DialogCloseButton));
}

// The Accounts, Log, plug-ins and Help menus; what the bindings show starts hidden.
void TFormMain::buildOtherMenus()
{
    QStyle *s = style();
    QMenu *accounts = menu(MainMenu::Accounts);
    addCommand(MainCommand::AccountsNew, accounts);
    addCommand(MainCommand::AccountsDelete, accounts);
    addCommand(MainCommand::AccountsChangeIndex, accounts);
    // Toolbar buttons show pictures only: a command there without one would
    // show its caption cut to the button's width.
    addCommand(MainCommand::AccountSettings, accounts, QKeySequence(Qt::CTRL | Qt::Key_P))
        ->setIcon(s->standardIcon(QStyle::SP_FileDialogInfoView));
    QMenu *logs = menu(MainMenu::Log);
    QAction *showLog = addCommand(MainCommand::LogShow, logs);
    showLog->setIcon(s->standardIcon(QStyle::SP_FileDialogListView));
    // Ctrl+Alt+L locks the screen on common Linux desktops: Ctrl+Shift+L as well.
    showLog->setShortcuts({QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_L),
                           QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L)});
    showLog->setCheckable(true);
    // A menu draws a checkable item's picture instead of its check mark.
    showLog->setIconVisibleInMenu(false);
    addCommand(MainCommand::Statistics, logs);
    m_pluginMenu = menu(MainMenu::PluginsActions);
    // An empty menu would open to nothing, so it stays disabled until addPluginAction adds the
    // first entry.
    m_pluginMenu->setEnabled(false);
    QMenu *help = menu(MainMenu::Help);
    // This entry has no MainCommand value, so the loops over the commands do not reach it: it has
    // its own member, and retranslate sets its caption separately.
    m_clientHelp = help->addAction(QString());
    m_clientHelp->setObjectName(QStringLiteral("actionMailClientHelp"));
    // The click is only passed on as a signal. Whoever answers it supplies the text through
    // showMailClientHelp.
    connect(m_clientHelp, &QAction::triggered, this, &TFormMain::mailClientHelpRequested);
    help->addSeparator();
    addCommand(MainCommand::About, help);
    addCommand(MainCommand::PluginAPIVersion, help);
    addCommand(MainCommand::SendMail, help);
    addCommand(MainCommand::WebPage, help);
    addCommand(MainCommand::CheckNew, help);
    for (MainCommand c : kShownByBindings)
        command(c)->setVisible(false);
    // The Account and Logs menus show once a binding shows one of their commands.
    menu(MainMenu::Accounts)->menuAction()->setVisible(false);
    menu(MainMenu::Log)->menuAction()->setVisible(false);
}

// The commands the window carries out itself.
void TFormMain::connectCommands()
{
    connect(command(MainCommand::GetMail), &QAction::triggered, this, [this] {
        // shownAccount gives a position in the account list, negative when no account is shown,
        // while the scheduler works with ids; idOf translates. accounts is not tested here, so
        // attach must supply it along with a scheduler.
        const int a = shownAccount();
        if (a >= 0 && m_engine.scheduler)
            m_engine.scheduler->getMail(m_engine.accounts->idOf(a));
        refreshQueue();
    });
    connect(command(MainCommand::GetMailAll), &QAction::triggered, this, [this] {
        if (m_engine.scheduler)
            m_engine.scheduler->getMailForAll();
        refreshQueue();
    });
    QAction *breakOne = command(MainCommand::BreakCurrentSession);
    connect(breakOne, &QAction::triggered, this, [this, breakOne] {
        const int a = shownAccount();
        if (a < 0 || !m_engine.connector)
            return;
        // The button stays down while the question is open.
        breakOne->setCheckable(true);
        // An action that is not checkable shows no checked state, so it is made checkable first.
        // Both settings are undone afterwards, or the next click would toggle the button instead
        // of just triggering it.
        breakOne->setChecked(true);
        BreakSessionAsking(*m_engine.connector, m_engine.accounts->idOf(a));
        breakOne->setChecked(false);
        breakOne->setCheckable(false);
        refreshQueue();
    });
    connect(command(MainCommand::Break), &QAction::triggered, this, [this] {
        if (m_engine.connector)
            BreakAllSessionsAsking(*m_engine.connector);
        refreshQueue();
    });
    connect(command(MainCommand::Hide), &QAction::triggered, this, &TFormMain::hideToTray);
    // close() rather than quitting outright, so that closeEvent can still refuse.
    connect(command(MainCommand::Exit), &QAction::triggered, this, &QWidget::close);
    connect(command(MainCommand::PluginAPIVersion), &QAction::triggered, this, [] {
        PromptRequest r;
        r.caption = Tr("FormMain", "Information");
        r.text = Tr("FormMain", "PluginAPI version is %d.%02d");
        // The placeholder is replaced as one piece of text, not formatted, so a translation has to
        // keep "%d.%02d" exactly; one without it would be shown with no version.
        r.text.replace(QLatin1String("%d.%02d"), QStringLiteral("1.05"));
        r.icon = PromptIcon::Information;
        UserPrompt::question(r);
    });
}

// The toolbar: one button per command, pictures only.
void TFormMain::buildToolbar()
{
    m_toolbar = addToolBar(QString());
    m_toolbar->setObjectName(QStringLiteral("ToolBar"));
    m_toolbar->setMovable(false);
    m_toolbar->setIconSize(QSize(20, 20));
    m_getMailMenu = Named(new QMenu(this), "GetMailAccountsMenu");
    const std::pair<const char *, MainCommand> buttons[] = {
        {"ToolButtonHide", MainCommand::Hide},
        {"TBGetMailAll", MainCommand::GetMailAll},
        {"TBBreakAll", MainCommand::Break},
        {"ToolButtonGetMail", MainCommand::GetMail},
        {"TBBreakSession", MainCommand::BreakCurrentSession},
        {"ToolButtonAccountSettings", MainCommand::AccountSettings},
        {"ToolButtonConfiguration", MainCommand::Configuration},
        {"ToolButtonFilters", MainCommand::Filters},
        {"ToolButtonMarkSpam", MainCommand::MarkSpam},
        {"ToolButtonMarkHam", MainCommand::MarkHam},
        {"ToolButtonLog", MainCommand::LogShow},
        {"ToolButtonExit", MainCommand::Exit},
    };
    // The order of the table is the order of the buttons. The default action gives a button its
    // picture, tool tip and enabled state, so nothing has to be kept in step by hand.
    for (const auto &[button, action] : buttons) {
        auto *b = new QToolButton(m_toolbar);
        b->setObjectName(QLatin1String(button));
        b->setDefaultAction(command(action));
        b->setAutoRaise(true);
        b->setFixedSize(28, 28);
        // Only this button has a menu. With MenuButtonPopup a click on the picture fetches mail
        // for the shown account and a click on the arrow opens the menu; the extra 12 pixels of
        // width make room for the arrow.
        if (std::string_view(button) == "ToolButtonGetMail") {
            b->setMenu(m_getMailMenu);
            b->setPopupMode(QToolButton::MenuButtonPopup);
            b->setFixedSize(40, 28);
        }
        // A hidden command hides its button too.
        QAction *holder = m_toolbar->addWidget(b);
        holder->setVisible(command(action)->isVisible());
        // The action returned by addWidget is kept, not the button, because a widget in a QToolBar
        // is shown and hidden through that action. Commands missing from the table, such as
        // Statistics, keep a null entry, which showCommand tests for.
        m_buttons[std::size_t(action)] = holder;
    }
}

// Nests the window from the outside in: the tab widget holds the splitter, the splitter holds the
// tree and a right-hand column, and the column holds a stack above the session panel. The stack
// shows one of three pages at a time: the grid, the account's events or the guide for a window
// without accounts.
void TFormMain::buildLayout()
{
    m_pages = Named(new QTabWidget(this), "PageControl");
    m_pages->setDocumentMode(true);
    m_splitter = Named(new QSplitter(Qt::Horizontal, m_pages), "TSAccounts");
    m_tree = Named(new QTreeWidget(m_splitter), "TreeBoxes");
    m_tree->setHeaderHidden(true);
    m_tree->setMinimumWidth(30);
    m_tree->setIconSize(QSize(16, 16));
    connect(m_tree, &QTreeWidget::itemSelectionChanged, this, &TFormMain::treeSelectionChanged);
    auto rememberExpansion = [this](QTreeWidgetItem *item) {
        // Accounts are the top-level nodes. For a box below one the index is -1 and nothing is
        // sent; expanding the third account sends 2. While m_rebuilding is set, expansion changes
        // come from the program and are not reported as the user's choice.
        const int a = m_tree->indexOfTopLevelItem(item);
        if (a >= 0 && !m_rebuilding)
            Q_EMIT accountExpanded(a, item->isExpanded());
    };
    connect(m_tree, &QTreeWidget::itemExpanded, this, rememberExpansion);
    connect(m_tree, &QTreeWidget::itemCollapsed, this, rememberExpansion);

    auto *right = new QWidget(m_splitter);
    auto *column = new QVBoxLayout(right);
    column->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(right);
    m_grid = new TVSortGrid(MessageGridFiller::kColumns, this);
    m_grid->OnCellData = [this](int col, int dataRow, int role) -> QVariant {
        // Spam rows in italics, the number column excepted.
        if (role == Qt::FontRole && col >= 1 && spamRow(dataRow)) {
            QFont f = m_gridView->font();
            f.setItalic(true);
            return f;
        }
        // Columns 0, 4 and 7 are the number, the size and the score, the same three that sort as
        // numbers below. A change to the column order must be made in both places and in
        // fitDefaultColumns.
        if (role == Qt::TextAlignmentRole && (col == 0 || col == 4 || col == 7))
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    };
    // Compared as text, a size of 10 would come before 9, and dates would be ordered by their
    // first characters, so these columns name their own sort style.
    m_grid->cells().OnGetSortStyle = [](int col) {
        if (col == 0 || col == 4 || col == 7)
            return SortStyle::Number;
        return col == 5 ? SortStyle::DateTime : SortStyle::Text;
    };
    m_gridView = new TVSortGridView(m_stack);
    m_gridView->setObjectName(QStringLiteral("MainGrid"));
    m_gridView->setGrid(m_grid);
    m_gridView->setContextMenuPolicy(Qt::CustomContextMenu);
    // Several messages are marked as spam at once.
    m_gridView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Connected after setGrid on purpose: a Qt view gets a new selection model whenever its model
    // is set, and a connection to the earlier one would no longer report the selection.
    connect(m_gridView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TFormMain::updateCommands);
    connect(m_grid, &TVSortGrid::sortChanged, this, &TFormMain::rememberSort);
    // This signal also comes when the program sets a width, so rememberColumnWidths has to tell
    // the two apart by m_restored.
    connect(m_gridView->horizontalHeader(), &QHeaderView::sectionResized, this,
            &TFormMain::rememberColumnWidths);
    m_gridMenu = new QMenu(m_gridView);
    m_gridMenu->setObjectName(QStringLiteral("PopupMenuMainGrid"));
    // These are the same action objects as in the Mail menu, so caption, shortcut, visibility and
    // enabled state are shared.
    m_gridMenu->addAction(command(MainCommand::MarkSpam));
    m_gridMenu->addAction(command(MainCommand::MarkHam));
    m_gridMenu->addSeparator();
    m_encodingMenu = m_gridMenu->addMenu(QString());
    m_encodingMenu->setObjectName(QStringLiteral("PopupMenuMainGridEncoding"));
    // An action group is exclusive by default: checking one encoding unchecks the other, which
    // showTableEncoding relies on.
    auto *encodings = new QActionGroup(this);
    m_koi = m_encodingMenu->addAction(QStringLiteral("KOI8-R"));
    m_koi->setObjectName(QStringLiteral("PopupMenuMainGridEncodingKOI8R"));
    m_win = m_encodingMenu->addAction(QStringLiteral("Win-1251"));
    m_win->setObjectName(QStringLiteral("PopupMenuMainGridEncodingWin1251"));
    for (QAction *a : {m_koi, m_win}) {
        a->setCheckable(true);
        encodings->addAction(a);
        // triggered is sent for a user's choice but not for setChecked, so showing a stored
        // encoding does not save it again. The new value goes out before settingsChanged, so that
        // it can be stored before the settings are written, and the list is refreshed once the
        // encoding is in force.
        connect(a, &QAction::triggered, this, [this, a] {
            const int encoding = a == m_koi ? 0 : 1;
            SetTableEncoding(encoding);
            Q_EMIT tableEncodingChosen(encoding);
            Q_EMIT settingsChanged();
            refreshMessageList();
        });
    }
    // For a scrolling view the position is given in viewport coordinates, so the viewport maps it;
    // mapping from the view itself would be off by the header's height.
    connect(m_gridView, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        m_gridMenu->popup(m_gridView->viewport()->mapToGlobal(at));
    });
    m_events = Named(new QListWidget(m_stack), "LBEvents");
    m_events->setUniformItemSizes(true);
    m_stack->addWidget(m_gridView);
    m_stack->addWidget(m_events);
    // Without accounts the grid's place says what to do first.
    m_guide = Named(new QWidget(m_stack), "PanelNoAccounts");
    auto *guideColumn = new QVBoxLayout(m_guide);
    m_guideText = PlainLabel(m_guide, "LNoAccounts");
    m_guideText->setWordWrap(true);
    m_guideText->setAlignment(Qt::AlignCenter);
    m_guideButton = Named(new QPushButton(m_guide), "BAddAccount");
    connect(m_guideButton, &QPushButton::clicked, this,
            [this] { command(MainCommand::AccountsNew)->trigger(); });
    // The spare height is split one part above and two below, so the guide sits a little above the
    // middle: with 300 pixels to spare, 100 go above it and 200 below.
    guideColumn->addStretch(1);
    guideColumn->addWidget(m_guideText);
    guideColumn->addSpacing(8);
    guideColumn->addWidget(m_guideButton, 0, Qt::AlignHCenter);
    guideColumn->addStretch(2);
    m_stack->addWidget(m_guide);
    column->addWidget(m_stack, 1);
    m_panel = new SessionPanel(right);
    connect(m_panel, &SessionPanel::queueDeleteRequested, this, &TFormMain::queueDelete);
    connect(m_panel, &SessionPanel::queueBreakRequested, this, &TFormMain::queueBreak);
    column->addWidget(m_panel);
    m_splitter->addWidget(m_tree);
    m_splitter->addWidget(right);
    // Only the right-hand side has a stretch factor, so widening the window widens the messages
    // and leaves the tree as it is.
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({kTreeWidth, 610});
    // Qt sends this when the handle is moved, not when setSizes is called, so the program's own
    // sizing does not end the automatic fitting of the tree.
    connect(m_splitter, &QSplitter::splitterMoved, this, [this] { m_fitTree = false; });
    m_pages->addTab(m_splitter, QString());
    // The tabs show only when another page (the docked log window) joins "Mail".
    m_pages->tabBar()->setVisible(false);
    setCentralWidget(m_pages);

    // Texts from outside (account names, system errors) are never read as markup.
    for (QLabel *label : {m_online, m_dns, m_summary, m_server})
        label->setTextFormat(Qt::PlainText);
    m_online->setObjectName(QStringLiteral("StatusOnline"));
    m_dns->setObjectName(QStringLiteral("StatusDns"));
    m_summary->setObjectName(QStringLiteral("StatusSummary"));
    m_online->setMinimumWidth(45);
    m_dns->setMinimumWidth(40);
    m_summary->setMinimumWidth(200);
    statusBar()->addWidget(m_online);
    statusBar()->addWidget(m_dns);
    statusBar()->addWidget(m_summary);
    m_server->setObjectName(QStringLiteral("localServerStatus"));
    // The reason the server could not start is long: it takes the rest of the
    // bar and wraps rather than being cut off.
    m_server->setWordWrap(true);
    statusBar()->addWidget(m_server, 1);
}

// Runs each time the window is shown, also on its return from the tray. The base class handles the
// event first.
void TFormMain::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    fitTreeWidth();
}

// Sets every caption the window owns. It runs once from the constructor and again on each language
// change, so it may only replace texts, not create anything.
void TFormMain::retranslate()
{
    setWindowTitle(Tr("FormMain", "Quorvel monitor"));
    for (const auto &m : kMainMenus)
        menu(m.id)->setTitle(Tr("FormMain", m.text));
    for (const auto &c : kMainCommands)
        command(c.id)->setText(Tr("FormMain", c.text));
    m_clientHelp->setText(Tr("FormMain", "How to connect your &mail client..."));
    m_guideText->setText(Tr("FormMain", "There are no accounts yet. Add the POP3 account your "
                                        "mail is waiting in: Quorvel collects it, filters it "
                                        "and hands it to your mail client."));
    m_guideButton->setText(Tr("FormMain", "Add account..."));
    m_encodingMenu->setTitle(Tr("FormMain", "&Encoding in grid"));
    m_pages->setTabText(0, Tr("FormMain", "Mail"));
    m_panel->retranslate();
    m_tray->retranslate();
    // The zero summary is only a starting text: it must not overwrite a real count when the
    // language changes. With an engine attached, the refresh below writes the summary in the new
    // language.
    if (m_summary->text().isEmpty())
        m_summary->setText(Tr("FormMain", "Summary 0 messages"));
    if (m_engine.accounts) {
        refreshMessageList();
        refreshQueue();
    }
    fitTreeWidth();
}

// Undoes the hiding done in buildOtherMenus. Showing AccountsNew, for instance, also brings back
// the Accounts menu, which stays hidden while none of its commands is served.
void TFormMain::showCommand(MainCommand c)
{
    QAction *a = command(c);
    a->setVisible(true);
    for (QMenu *m : m_menus) {
        if (m->actions().contains(a))
            m->menuAction()->setVisible(true);
    }
    if (QAction *holder = m_buttons[std::size_t(c)])
        holder->setVisible(true);
    updateCommands();
}

void TFormMain::showTableEncoding(int encoding)
{
    (encoding == 0 ? m_koi : m_win)->setChecked(true);
}

void TFormMain::setStatusPanels(const QString &online, const QString &dns)
{
    m_online->setText(online);
    m_dns->setText(dns);
}

QString TFormMain::summaryText() const
{
    return m_summary->text();
}

void TFormMain::setTrayState(int picture, bool flashing)
{
    m_tray->setPicture(picture);
    m_tray->setFlashing(flashing);
    // The tray gets the number as it is, but the window icon changes only for a number inside the
    // strip; with -1 the window keeps the icon it had.
    if (picture >= 0 && picture < TrayPictures::strip().size())
        setWindowIcon(TrayPictures::strip()[picture]);
}

void TFormMain::setLocalServerStatus(const QString &text, const QString &details)
{
    m_server->setText(text);
    m_server->setToolTip(details);
}

QString TFormMain::localServerStatus() const
{
    return m_server->text();
}

void TFormMain::showMailClientHelp(const QString &text)
{
    // open() returns at once, so the box has to outlive this method: it is created on the heap and
    // deletes itself when closed.
    auto *box =
        new QMessageBox(QMessageBox::Information, Tr("FormMain", "Connect your mail client"), text,
                        QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("mailClientHelpBox"));
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->open();
}

void TFormMain::hideToTray()
{
    if (!MainTray::available()) {
        // Without a notification area the user could never get the window back.
        showMinimized();
        return;
    }
    hide();
    m_tray->setWindowShown(false);
    // Starting a running timer only restarts its interval, so hiding twice still leaves one watch.
    m_trayWatch.start();
}

// showNormal also restores a minimised window, but showing does not put it in front of other
// programs, hence raise and activateWindow. The tray watch is not stopped here: its next tick
// finds the window visible and ends itself.
void TFormMain::showFromTray()
{
    showNormal();
    raise();
    activateWindow();
    m_tray->setWindowShown(true);
}

// Prepares the window and then decides whether it stays in view. With HideOnStartup off it simply
// returns, so a window that was not shown before is not shown by this step.
void TFormMain::startupShow()
{
    m_tree->setFocus();
    refreshSessionPanel();
    applyAlwaysOnTop();
    if (!m_settings.HideOnStartup)
        return;
    if (MainTray::available()) {
        hideToTray();
        return;
    }
    // Hidden without an icon, the program would run with nothing to bring it back.
    m_logs.write(LogKind::Connector,
                 TrBytes("FormMain", "No system tray: the monitor is shown although "
                                     "\"Hide on startup\" is set"));
}

void TFormMain::applyAlwaysOnTop()
{
    const bool on = m_settings.AlwaysOnTop;
    // Changing the flag makes Qt hide the window, so an unchanged setting returns early and spares
    // the user a flicker.
    if (bool(windowFlags() & Qt::WindowStaysOnTopHint) == on)
        return;
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    // Brings back a window that setWindowFlag has just hidden. One that was already hidden, as in
    // the tray, stays hidden and takes the new flag along.
    if (visible)
        show();
}

void TFormMain::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QMainWindow::changeEvent(event);
}

// Every way of leaving ends here. Any answer but Yes ignores the event: the window stays,
// m_closing stays false and closeRequested is not sent.
void TFormMain::closeEvent(QCloseEvent *event)
{
    if (m_settings.ConfClose) {
        PromptRequest r;
        r.caption = Tr("FormMain", "Question");
        r.text = Tr("FormMain", "Do you really want close Quorvel?");
        r.icon = PromptIcon::Question;
        r.buttons = PromptButtons::YesNo;
        r.preselected = PromptAnswer::No;
        // Nobody to ask (no windows): the close goes ahead as asked for.
        r.safeDefault = PromptAnswer::Yes;
        if (UserPrompt::question(r) != PromptAnswer::Yes) {
            event->ignore();
            return;
        }
    }
    // Set before the signal, so that code closing other windows in answer to closeRequested
    // already sees closing() return true.
    m_closing = true;
    Q_EMIT closeRequested();
    event->accept();
}

// Placement comes first, since the splitter sizes depend on the window's width. Sorting and
// encoding are set before rebuildTree, because that fills the grid for the first node and would
// otherwise do so with the defaults.
void TFormMain::restoreSettings(const IniFile &ini)
{
    const GlobalSettings &s = m_settings;
    // The first time (nothing stored): centred on the desktop.
    m_placed = RestorePlacement(*this, ini, "MonitorWindow");
    // 3 stands for maximised and 1 for any other state, as saveSettings writes them.
    if (ini.readInteger("MonitorWindow", "ShowCmd", 1) == 3)
        setWindowState(windowState() | Qt::WindowMaximized);
    // -1 means that no width was stored: the tree starts at kTreeWidth and may be fitted to its
    // captions. Any stored width of 0 or more turns the fitting off.
    const int stored = ini.readInteger("MonitorWindow", "TreeBoxes.Width", -1);
    m_fitTree = stored < 0;
    const int treeWidth = m_fitTree ? kTreeWidth : stored;
    // The limits keep either side from vanishing. In a window 800 wide a stored 250 gives 250 and
    // 550, while a stored 10 gives 30 and 790; the splitter then scales the pair to the room it
    // has.
    m_splitter->setSizes({std::max(treeWidth, 30), std::max(width() - treeWidth, 50)});
    m_grid->cells().SetSortEnabled(true);
    // The value comes from the settings and may not name a column: 50 becomes the last column, -3
    // the first.
    m_grid->cells().SetSortColumn(std::clamp(s.SortColumn, 0, MessageGridFiller::kColumns - 1));
    m_grid->SetDirection(s.SortDirection == 1 ? SortDirection::Descending
                                              : SortDirection::Ascending);
    showTableEncoding(s.TableEncoding);
    SetTableEncoding(s.TableEncoding);
    // Rebuilding the tree shows its first node: the stored choice is read first.
    const TreePosition viewed{s.ViewedBox, ViewPart(std::clamp(s.ViewedPart, 0, 4))};
    const std::array<int, MessageGridFiller::kColumns> widths = s.MainGridColumns;
    rebuildTree();
    for (int i = 0; i < MessageGridFiller::kColumns; ++i)
        m_gridView->setColumnWidth(i, widths[i]);
    // The designed widths were made for another font: until the user sets
    // his own, size the columns to what they show.
    if (widths == GlobalSettings::DefaultColumnWidths)
        fitDefaultColumns();
    // Set only after the widths are in place. Earlier, each setColumnWidth above would send out a
    // half-restored set of widths as if the user had chosen it. The fitted widths go unreported
    // too, so the settings keep the defaults.
    m_restored = true;
    // A negative account means that nothing was stored as shown, and the node picked by
    // rebuildTree stays.
    if (viewed.account >= 0)
        showPosition(viewed);
}

void TFormMain::saveSettings(IniFile &ini) const
{
    SavePlacement(*this, ini, "MonitorWindow");
    ini.writeInteger("MonitorWindow", "ShowCmd", isMaximized() ? 3 : 1);
    ini.writeInteger("MonitorWindow", "TreeBoxes.Width", m_tree->width());
}

// Measures the narrow columns by sample texts in the grid's own font and shares what is left
// equally among the three text columns. The 16 pixels added to each sample are room around the
// text.
void TFormMain::fitDefaultColumns()
{
    const QFontMetrics fm(m_gridView->font());
    const auto room = [&fm](const char *sample) {
        return fm.horizontalAdvance(QLatin1String(sample)) + 16;
    };
    const int number = room("0000");
    const int size = room("00,000,000");
    const int received = room("00.00.0000 00:00:00");
    // A narrow column is as wide as its title in the language shown, with
    // room for the sort arrow.
    const auto titled = [&](int column, const char *title, const char *sample) {
        return std::max({room(sample), fm.horizontalAdvance(Tr("FormMain", title)) + 32,
                         m_gridView->horizontalHeader()->sectionSizeHint(column)});
    };
    const int spam = titled(6, "SpamMark", "SpamMark");
    const int score = titled(7, "Score", "000");
    const int checks = titled(8, "Sender checks", "DMARC fail");
    // The grid's width at the window's size: the window less the tree.
    const int grid = std::max(400, width() - kTreeWidth - 30);
    const int text = std::max(room("Someone Name"),
                              (grid - number - size - received - spam - score - checks) / 3);
    const std::array<int, MessageGridFiller::kColumns> fitted = {number,   text, text,  text,  size,
                                                                 received, spam, score, checks};
    for (int i = 0; i < MessageGridFiller::kColumns; ++i)
        m_gridView->setColumnWidth(i, fitted[i]);
}

void TFormMain::rememberSort()
{
    const TVSortGridCells &c = m_grid->cells();
    Q_EMIT sortChosen(c.GetSortColumn(), c.GetDirection() == SortDirection::Descending);
}

// Sends all the widths, not just the one that changed. Until restoreSettings is done, the resizes
// are the program's own and are dropped.
void TFormMain::rememberColumnWidths()
{
    if (!m_restored)
        return;
    QList<int> widths;
    for (int i = 0; i < MessageGridFiller::kColumns; ++i)
        widths.append(std::max(m_gridView->columnWidth(i), 0));
    Q_EMIT columnWidthsChanged(widths);
}

// The tag ties the entry to its plug-in action: the click passes it to runPluginAction. A tag
// added twice gets two menu entries but keeps only the later caption.
void TFormMain::addPluginAction(int tag, const QString &caption, const QString &iconPath)
{
    QAction *a = m_pluginMenu->addAction(MenuText(caption));
    a->setObjectName(QStringLiteral("PluginAction%1").arg(tag));
    if (!iconPath.isEmpty())
        a->setIcon(QIcon(iconPath));
    // The caption is kept as it was given, not in the form MenuText made for the menu.
    m_pluginCaptions.insert(tag, caption);
    connect(a, &QAction::triggered, this, [this, tag] { runPluginAction(tag); });
    m_pluginMenu->setEnabled(true);
}
