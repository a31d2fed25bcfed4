// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window, "Quorvel monitor": the account tree, the messages of the
// shown box (or the account's events), the session panel with the queue, the
// status bar and the tray icon. It observes the engine and calls its
// operations; it keeps only what it shows.
#include "AccountId.h"
#include "MainCommands.h"
#include "MessageListData.h"

#include <QBitArray>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QTimer>
#include <array>
#include <optional>
#include <utility>

class Connector;
class ExternalServersClass;
class IniFile;
class Logs;
class MainTray;
class PluginActions;
class QAction;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;
class QProgressBar;
class QSplitter;
class QStackedWidget;
class QTabWidget;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QUEUE_CLASS;
class Scheduler;
struct GlobalSettings;
class SessionPanel;
class TVSortGrid;
class TVSortGridView;

// The engine parts the window shows and commands.
struct MainWindowEngine
{
    ExternalServersClass *accounts = nullptr;
    QUEUE_CLASS *queue = nullptr;
    Connector *connector = nullptr;
    Scheduler *scheduler = nullptr;
    PluginActions *pluginActions = nullptr;
};

class TFormMain : public QMainWindow
{
    Q_OBJECT
public:
    // A burst of refresh requests from the engine is served once, this late.
    static constexpr int kRefreshDelayMs = 150;
    // The account tree's width until the user sets one.
    static constexpr int kTreeWidth = 190;
    // How long the pointer rests on a control before its hint shows.
    static constexpr int kHintDelayMs = 500;
    // A box of more than this many messages gets a gauge over the grid while
    // it fills, moved every kFillProgressStep rows, but only once filling has
    // taken kFillProgressDelayMs: 20,000 rows fill in well under a second, and
    // a gauge that flashes for a moment tells nothing.
    static constexpr int kFillProgressMinMessages = 30;
    static constexpr int kFillProgressStep = 15;
    static constexpr int kFillProgressDelayMs = 500;

    // The window reads the settings and writes its own log lines; its
    // choices go out as signals for the bindings to keep.
    TFormMain(const GlobalSettings &settings, Logs &logs, QWidget *parent = nullptr);
    ~TFormMain() override;

    void attach(const MainWindowEngine &engine);
    // After the settings were read: placement, columns, sort, tree and shown box.
    void restoreSettings(const IniFile &ini);
    // The window's own keys of the settings file (placement, tree width).
    void saveSettings(IniFile &ini) const;
    // The start-up step: focus, panel, always-on-top, hidden to the tray.
    void startupShow();
    // Keeps the window above others while AlwaysOnTop is on.
    void applyAlwaysOnTop();
    void retranslate();

    // Rebuilds the grid when the window shows account (or any: -1) and box
    // (any: nullopt), and always the captions and the summary.
    void refreshMessageList(int account = -1, std::optional<MailBox> box = std::nullopt);
    // The same, a moment later and once for a burst: the engine asks after
    // every message, and a big box is not rebuilt hundreds of times a second.
    void requestRefresh(int account = -1, std::optional<MailBox> box = std::nullopt);
    void rebuildTree();
    void refreshSessionPanel();
    void refreshQueue();
    void markAccountsNeedingAttention();
    void updateCommands();
    void appendEvent(int account, const QList<QByteArray> &pieces);
    void addPluginAction(int tag, const QString &caption, const QString &iconPath);

    // The online and DNS panels; the summary follows the captions.
    void setStatusPanels(const QString &online, const QString &dns);
    QString summaryText() const;
    void refreshCaptions();
    void setTrayState(int picture, bool flashing);
    // Where mail clients connect, or why they cannot; the tool tip says more.
    void setLocalServerStatus(const QString &text, const QString &details);
    QString localServerStatus() const;
    // Shows the "how to connect your mail client" text in a box that does not
    // block the window (its text can be selected and copied).
    void showMailClientHelp(const QString &text);

    TreePosition shown() const { return m_shown; }
    void showPosition(TreePosition position);
    TVSortGrid *grid() const { return m_grid; }
    // The gauge over the grid (null until a fill first needed it), and the
    // time a fill runs before it shows (tests see it at once with 0).
    QProgressBar *fillProgress() const { return m_fillProgress; }
    void setFillProgressDelay(int ms) { m_fillProgressDelayMs = ms; }
    TVSortGridView *gridView() const { return m_gridView; }
    QTreeWidget *tree() const { return m_tree; }
    SessionPanel *sessionPanel() const { return m_panel; }
    MainTray *tray() const { return m_tray; }
    bool spamRow(int dataRow) const { return dataRow < m_spamRows.size() && m_spamRows[dataRow]; }
    // The commands and menus, for the bindings that join them to their windows.
    QAction *command(MainCommand c) const { return m_commands[std::size_t(c)]; }
    QMenu *menu(MainMenu m) const { return m_menus[std::size_t(m)]; }
    // Shows a command (and its menu and toolbar button) once a binding serves it.
    void showCommand(MainCommand c);
    // A command's toolbar button holder (hiding it hides the button); null
    // for a command without a button.
    QAction *toolbarButton(MainCommand c) const { return m_buttons[std::size_t(c)]; }
    // The account's events, shown in the grid's place.
    QListWidget *events() const { return m_events; }
    // Checks the grid menu's item of a code page (0 KOI8-R, 1 Windows-1251).
    void showTableEncoding(int encoding);
    // The page area: "Mail" first; the tabs show only with more than one page.
    QTabWidget *pages() const { return m_pages; }
    // Whether the settings held the window's placement (else a first start).
    bool placedFromSettings() const { return m_placed; }
    // The close was confirmed: the program is ending, and the windows it
    // closes now are not closed by the user.
    bool closing() const { return m_closing; }
    // How often a hidden monitor checks that its tray icon still has a tray.
    static constexpr int kTrayWatchMs = 2000;
    // Hides the window to the tray (or minimises it where there is none).
    void hideToTray();
    void showFromTray();

Q_SIGNALS:
    void closeRequested();
    // Help, "How to connect your mail client".
    void mailClientHelpRequested();
    // A setting was chosen that is written at once (the grid's encoding).
    void settingsChanged();
    // What the user chose to see and how; the window keeps no settings itself,
    // its binding stores these for the next start.
    void shownChanged(TreePosition shown); // account -1: nothing shown
    void accountExpanded(int account, bool expanded);
    void sortChosen(int column, bool descending);
    void columnWidthsChanged(const QList<int> &widths); // 0: keep the stored width
    void tableEncodingChosen(int encoding);
    // "Mark as spam" (spam) or "Mark as not spam" for the messages of the
    // shown box with these unique ids (the rows selected, in display order):
    // ids, since the box may change before the grid is filled again.
    void markRequested(int account, MailBox box, const QList<QByteArray> &ids, bool spam);

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void fitTreeWidth();
    QAction *addCommand(MainCommand c, QMenu *menu, QKeySequence key = {});
    void buildCommands();
    void buildMailMenu();
    void buildOtherMenus();
    void connectCommands();
    void buildToolbar();
    void buildLayout();
    void treeSelectionChanged();
    // The unique ids of the shown box's selected messages; none while the
    // shown part has no messages to mark (the account, the Server box).
    QList<QByteArray> selectedIds() const;
    void requestMark(bool spam);
    void fillEvents();
    void selectLastEvent();
    void advanceFillProgress(int done, int count, qint64 elapsedMs);
    void runPluginAction(int tag);
    void queueDelete(int line);
    void queueBreak(int line);
    void rememberSort();
    void rememberColumnWidths();
    void fitDefaultColumns();
    void buildGetMailMenu();
    int shownAccount() const;

    const GlobalSettings &m_settings;
    Logs &m_logs;
    MainWindowEngine m_engine;
    TreePosition m_shown;
    std::optional<TreePosition> m_filled; // what the grid holds
    bool m_withLast = false;
    bool m_rebuilding = false;
    // No width stored and the user has not moved the splitter: the tree is
    // widened to show its captions (longer in some languages).
    bool m_fitTree = true;
    bool m_restored = false; // the stored column widths are in place
    bool m_placed = false;
    bool m_closing = false;
    QBitArray m_spamRows;
    QList<QByteArray> m_rowIds; // the unique id of each data row
    QTimer *m_refreshTimer = nullptr;
    // While hidden in the tray: the tray going away brings the window back.
    QTimer m_trayWatch;
    // The refresh waiting for the timer names its account by id (none: every
    // account): the accounts may be deleted or reordered before it runs.
    std::optional<std::pair<AccountId, std::optional<MailBox>>> m_pendingRefresh;

    std::array<QAction *, kMainCommandCount> m_commands{};
    std::array<QMenu *, kMainMenuCount> m_menus{};
    QToolBar *m_toolbar = nullptr;
    QMenu *m_getMailMenu = nullptr;
    QMenu *m_pluginMenu = nullptr;
    QMenu *m_gridMenu = nullptr;
    QMenu *m_encodingMenu = nullptr;
    QAction *m_koi = nullptr;
    QAction *m_win = nullptr;
    QAction *m_clientHelp = nullptr;
    QTabWidget *m_pages = nullptr;
    QSplitter *m_splitter = nullptr;
    // The toolbar's button holders by command (null: no button).
    std::array<QAction *, kMainCommandCount> m_buttons{};
    QTreeWidget *m_tree = nullptr;
    QStackedWidget *m_stack = nullptr;
    TVSortGrid *m_grid = nullptr;
    TVSortGridView *m_gridView = nullptr;
    QListWidget *m_events = nullptr;
    QWidget *m_guide = nullptr; // in the grid's place while there is no account
    QLabel *m_guideText = nullptr;
    QPushButton *m_guideButton = nullptr;
    QProgressBar *m_fillProgress = nullptr;
    int m_fillProgressDelayMs = kFillProgressDelayMs;
    SessionPanel *m_panel = nullptr;
    MainTray *m_tray = nullptr;
    QLabel *m_online;
    QLabel *m_dns;
    QLabel *m_summary;
    QLabel *m_server;
    QMap<int, QString> m_pluginCaptions;
};
