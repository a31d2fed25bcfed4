// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The log window, "Sessions Logs": the Server, Connector, RBL checking and
// Plugin Manager logs side by side, each with its record count, Clear and
// Save; the RBL response statistics with the DNS cache counters; write-through
// of the logs to their files and the record limit. It follows the logs through
// their serials, with one refresh for a burst of records.
#include "DnsShared.h"
#include "Logs.h"

#include <QBitArray>
#include <QList>
#include <QRect>
#include <QWidget>
#include <array>
#include <functional>

class IniFile;
struct GlobalSettings;
class LogListModel;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QSplitter;
class QTimer;
class QToolButton;
class TVSortGrid;
class TVSortGridView;

class TFormLog : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kStatColumns = 4;
    // Columns 1 to 3 of the statistics are padded on the left to this width.
    static constexpr int kStatCellWidth = 10;

    // The window reads the settings; its choices go out as signals. The
    // statistics are those of dns's zones and cache.
    TFormLog(Logs &logs, const GlobalSettings &settings, const DnsShared &dns,
             QWidget *parent = nullptr);
    ~TFormLog() override;

    void retranslate();
    // [LogWindow] placement, panel sizes and visibility; the write-through box,
    // the record limit and the statistics grid from the settings record. Sets
    // the box without its question or its files.
    void restoreSettings(const IniFile &ini);
    void saveSettings(IniFile &ini) const;
    // Keeps the window above others while AlwaysOnTop is on (when it floats).
    void applyAlwaysOnTop();

    QListView *list(LogKind log) const;
    LogListModel *model(LogKind log) const;
    // "%d records" with the count the list shows.
    QString hint(LogKind log) const;
    void clearLog(LogKind log);
    void clearAll();
    // Asks for a file and writes the log's records there, CR LF after each.
    void saveLog(LogKind log);
    // Switches write-through as the check box does, with its message or question.
    void setAutoSave(bool on);

    void refreshStatistics();
    void resetStatistics();
    // Asks for a file and writes the table as shown.
    void saveStatistics();
    // The table as Save writes it: a title line, a rule, a line per row in
    // the current order.
    QByteArray statisticsText() const;
    QString statisticsHint() const;
    TVSortGrid *statisticsGrid() const { return m_statGrid; }
    TVSortGridView *statisticsView() const { return m_statView; }

    // Takes in what the logs wrote since the last refresh (normally run
    // queued after a burst of records).
    void refreshLogs();
    // Whether the window belongs in the main window's pages (the dock button
    // and the Docked key); docking remembers where the window floated.
    bool docked() const { return m_docked; }
    void setDocked(bool docked);
    // The frame's corner and the window's size while it floats.
    QRect floatingGeometry() const { return m_floating; }
    // Whether the settings held a placement (else this is a first start).
    bool placedFromSettings() const { return m_placed; }

    // Where Save writes: a save dialog by default; empty when cancelled.
    // Tests put their own.
    using SaveFileChooser = std::function<QString(QWidget *parent)>;
    static SaveFileChooser chooseSaveFile;
    static QString askSaveFile(QWidget *parent);
    // Writes a file whole (or leaves the old one); a failure is shown.
    static bool writeTextFile(const QString &path, const QByteArray &bytes);

Q_SIGNALS:
    // The user closed the window (it only hides).
    void closedByUser();
    // The window's settings changed (write-through): write them now.
    void settingsChanged();
    // The dock button: into the main window's pages, or out again.
    void dockRequested(bool dock);
    // The user's choices, stored by the window's binding: the window keeps
    // no settings itself.
    void autoSaveChosen(bool on);
    void recordLimitChosen(const QByteArray &maxLog);
    void statisticsGridChosen(int sortColumn, bool descending,
                              const QList<int> &widths); // 0: keep the stored width

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Pane
    {
        QWidget *panel = nullptr;
        QLabel *title = nullptr;
        QListView *list = nullptr;
        LogListModel *model = nullptr;
        QLabel *count = nullptr;
        QPushButton *clear = nullptr;
        QPushButton *save = nullptr;
    };
    QWidget *buildPane(LogKind log, const char *panelName, const char *listName);
    QWidget *buildStatistics();
    void logChanged(LogKind log);
    void autoSaveToggled(bool on);
    void limitEdited();
    void rememberStatGrid();
    // The stored widths, widened where a figure would not fit.
    void applyStatColumnWidths();
    void showHint(LogKind log);

    Logs &m_logs;
    const GlobalSettings &m_settings;
    const DnsShared m_dns;
    std::array<Pane, Logs::kLogCount> m_panes;
    QBitArray m_dirty{Logs::kLogCount};
    QTimer *m_refresh = nullptr;
    QSplitter *m_columns = nullptr;   // Server | Connector | RBL
    QSplitter *m_rblColumn = nullptr; // RBL log over the statistics
    QSplitter *m_rows = nullptr;      // the columns over the Plugin Manager log
    QWidget *m_statPanel = nullptr;
    TVSortGrid *m_statGrid = nullptr;
    TVSortGridView *m_statView = nullptr;
    QLabel *m_statTitle = nullptr;
    QPushButton *m_statSave = nullptr;
    QPushButton *m_statReset = nullptr;
    QString m_statHint;
    QToolButton *m_clearAll = nullptr;
    QCheckBox *m_autoSave = nullptr;
    QLabel *m_limitCaption = nullptr;
    QLineEdit *m_limit = nullptr;
    QToolButton *m_showStat = nullptr;
    QToolButton *m_showPM = nullptr;
    QToolButton *m_dock = nullptr;
    // Panel sizes as stored; applied when the window is first shown.
    struct PanelSizes
    {
        int serverWidth = 220;
        int rblWidth = 300;
        int statHeight = 140;
        int pmHeight = 100;
    };
    void applyPanelSizes();
    PanelSizes panelSizes() const;
    PanelSizes m_sizes;
    bool m_sizesPending = true;
    QRect m_floating;
    bool m_docked = false;
    bool m_placed = false;
    bool m_restoring = false;
    bool m_statRestored = false;
};
