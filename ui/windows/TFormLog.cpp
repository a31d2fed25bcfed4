// SPDX-License-Identifier: GPL-3.0-or-later
#include "TFormLog.h"

#include "Charset.h"
#include "DialogParts.h"
#include "GlobalSettings.h"
#include "IniFile.h"
#include "LogListModel.h"
#include "RblStatistics.h"
#include "StoredFiles.h"
#include "TVSortGrid.h"
#include "Translation.h"
#include "UserPrompt.h"
#include "WindowPlacement.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSplitter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <limits>
#include <numeric>

namespace {

// Serves both as the window's object name and as the context passed to Tr for most of its texts,
// so a changed value would also change which translations are looked up.
const char *const kArea = "FormLog";
// Object names of the four panes in the order the constructor builds them: Server, Connector, RBL,
// Plugin Manager. The Connector pane keeps the name "Client" in all three tables.
const char *const kPanelNames[] = {"PanelServerLog", "PanelClientLog", "PanelRBLLog", "PanelPMLog"};
const char *const kListNames[] = {"LBServerLog", "LBClientLog", "LBRBLLog", "LBPMLog"};
// Indexed by int(LogKind) in buildPane, so the order has to match the enum's values. The suffix
// completes names such as "ButtonClearServer" and "ButtonSaveServer".
const char *const kButtonSuffixes[] = {"Server", "Client", "RBL", "PM"};
// One title per statistics column, kStatColumns in all. They are the untranslated keys;
// retranslate puts their translations in row 0 of the grid.
const char *const kStatTitles[] = {"Name", "A", "T", "E"};
// The window's size the first time, before it has a place of its own.
constexpr QSize kFirstSize(780, 460);

// The cells keep their padding (Save writes them as they are); on screen the
// blanks would only push the figures out of narrow columns.
class TrimmedCells : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // Trims only the text about to be painted. The grid's own cells stay padded, so statisticsText
    // and sorting see them unchanged.
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->text = option->text.trimmed();
    }
};

// Room beside a cell's text for the grid's margins and lines.
constexpr int kStatPadding = 12;

// Figures stay readable in columns narrower than the designed font needed.
int figureWidth(const QWidget *view, const char *sample)
{
    // Measures the sample in the view's current font, so the result follows the font in use
    // instead of a fixed pixel count.
    return view->fontMetrics().horizontalAdvance(QLatin1String(sample)) + kStatPadding;
}

// Formats an average as rounded whole milliseconds, padded on the left to kStatCellWidth. A
// negative value means there is no average and gives ten blanks; 12.6 gives "13 ms" behind five
// blanks.
QString msCell(double ms)
{
    const QString text = ms < 0 ? QString() : QString::number(qRound64(ms)) + QStringLiteral(" ms");
    return text.rightJustified(TFormLog::kStatCellWidth, QLatin1Char(' '));
}

} // namespace

// A replaceable function, so that saveLog and saveStatistics can run without opening a dialog.
// Both take an empty function as a cancelled choice.
TFormLog::SaveFileChooser TFormLog::chooseSaveFile = &TFormLog::askSaveFile;

// Returns the chosen path, or an empty string when the dialog is cancelled or yields no file;
// callers take empty as "do nothing".
QString TFormLog::askSaveFile(QWidget *parent)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({Tr("FormMain", "Log files (*.log)"),
                           Tr("FormMain", "Text files (*.txt)"), Tr("FormMain", "All files (*)")});
    // Added to a name typed without an extension: "monday" becomes "monday.log".
    dialog.setDefaultSuffix(QStringLiteral("log"));
    // The dialog asks before it overwrites a file.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

// Builds the tool bar, the nested splitters and the panes, then connects the signals and fills the
// lists. The logs, settings and panes' models are used by reference from here on, so the Logs and
// GlobalSettings objects must outlive the window.
TFormLog::TFormLog(Logs &logs, const GlobalSettings &settings, const DnsShared &dns,
                   QWidget *parent)
    : QWidget(parent, Qt::Window), m_logs(logs), m_settings(settings), m_dns(dns),
      m_refresh(new QTimer(this))
{
    setObjectName(QLatin1String(kArea));
    resize(kFirstSize);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 4, 4, 4);

    auto *bar = new QHBoxLayout;
    m_clearAll = Named(new QToolButton(this), "ToolButtonClearAll");
    m_clearAll->setIcon(style()->standardIcon(QStyle::SP_DialogResetButton));
    m_clearAll->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_clearAll->setAutoRaise(true);
    connect(m_clearAll, &QToolButton::clicked, this, &TFormLog::clearAll);
    m_autoSave = Named(new QCheckBox(this), "CheckBoxAutoSave");
    connect(m_autoSave, &QCheckBox::toggled, this, &TFormLog::autoSaveToggled);
    m_limitCaption = new QLabel(this);
    m_limit = Named(new QLineEdit(this), "EditMaxLog");
    m_limit->setMaximumWidth(90);
    // Lets through only digits, at most ten, or an empty field. It does not judge the value: a
    // typed 0 passes here and is turned down in limitEdited.
    m_limit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,10}")), this));
    m_limitCaption->setBuddy(m_limit);
    connect(m_limit, &QLineEdit::editingFinished, this, &TFormLog::limitEdited);
    m_showStat = Named(new QToolButton(this), "ToolButtonRBLStat");
    m_showPM = Named(new QToolButton(this), "ToolButtonPMLog");
    m_dock = Named(new QToolButton(this), "ToolButtonDock");
    for (QToolButton *b : {m_showStat, m_showPM, m_dock}) {
        b->setCheckable(true);
        b->setAutoRaise(true);
    }
    // Both boxes are checked before their toggled handlers are connected, because those handlers
    // use splitters and panels that are created further down.
    m_showStat->setChecked(true);
    m_showPM->setChecked(true);
    // Uses clicked, not toggled: setDocked and restoreSettings set this button from code, and that
    // must not send out another dock request.
    connect(m_dock, &QToolButton::clicked, this, [this](bool on) { Q_EMIT dockRequested(on); });
    bar->addWidget(m_clearAll);
    bar->addSpacing(8);
    bar->addWidget(m_autoSave);
    bar->addSpacing(8);
    bar->addWidget(m_limitCaption);
    bar->addWidget(m_limit);
    bar->addSpacing(8);
    bar->addWidget(m_showStat);
    bar->addWidget(m_showPM);
    bar->addStretch(1);
    bar->addWidget(m_dock);
    outer->addLayout(bar);

    // The splitters nest: m_rows holds the columns over the Plugin Manager log, and the third
    // column is itself a splitter with the RBL log over the statistics. applyPanelSizes and
    // panelSizes address the parts by position, so the order in which widgets are added here
    // matters.
    m_rows = Named(new QSplitter(Qt::Vertical, this), "SplitterPM");
    m_columns = Named(new QSplitter(Qt::Horizontal, m_rows), "SplitterLogs");
    m_columns->addWidget(buildPane(LogKind::Server, kPanelNames[0], kListNames[0]));
    m_columns->addWidget(buildPane(LogKind::Connector, kPanelNames[1], kListNames[1]));
    m_rblColumn = Named(new QSplitter(Qt::Vertical, m_columns), "SplitterRBL");
    m_rblColumn->addWidget(buildPane(LogKind::RBL, kPanelNames[2], kListNames[2]));
    m_rblColumn->addWidget(buildStatistics());
    m_rblColumn->setStretchFactor(0, 1);
    m_columns->addWidget(m_rblColumn);
    // Index 1 is the Connector log: it takes up the spare width when the window grows, while the
    // Server and RBL columns keep theirs.
    m_columns->setStretchFactor(1, 1);
    m_rows->addWidget(m_columns);
    m_rows->addWidget(buildPane(LogKind::PluginManager, kPanelNames[3], kListNames[3]));
    m_rows->setStretchFactor(0, 1);
    for (QSplitter *s : {m_rows, m_columns, m_rblColumn})
        s->setChildrenCollapsible(false);
    outer->addWidget(m_rows, 1);

    // Notes the panel's height just before it is hidden, since a hidden panel reports 0 in its
    // splitter and panelSizes needs the last real height. While stored sizes are still pending,
    // the splitter's figure is only provisional and must not replace them.
    connect(m_showStat, &QToolButton::toggled, this, [this](bool on) {
        if (!on && !m_sizesPending && m_rblColumn->sizes()[1] > 0)
            m_sizes.statHeight = m_rblColumn->sizes()[1];
        m_statPanel->setVisible(on);
    });
    // Same rule as for the statistics: the height is taken before the panel disappears, and only
    // once the stored sizes have been applied.
    connect(m_showPM, &QToolButton::toggled, this, [this](bool on) {
        if (!on && !m_sizesPending && m_rows->sizes()[1] > 0)
            m_sizes.pmHeight = m_rows->sizes()[1];
        m_panes[int(LogKind::PluginManager)].panel->setVisible(on);
    });

    // Records come from any thread: the signal is queued here, and one refresh
    // takes in a whole burst.
    m_refresh->setSingleShot(true);
    // A zero interval fires when the event loop has worked through the events already waiting, so
    // queued record signals gather in m_dirty first and are handled together.
    m_refresh->setInterval(0);
    connect(m_refresh, &QTimer::timeout, this, &TFormLog::refreshLogs);
    // Queued so that logChanged runs in the window's thread whichever thread wrote the record; it
    // touches m_dirty and the timer, which have no lock.
    connect(&m_logs, &Logs::recordsChanged, this, &TFormLog::logChanged, Qt::QueuedConnection);

    m_limit->setText(QString::fromLatin1(m_settings.MaxLog));
    retranslate();
    // Marks every log as changed so that this first refresh also shows records written before the
    // window existed.
    m_dirty.fill(true);
    refreshLogs();
}

TFormLog::~TFormLog() = default;

// Fills the log's entry in m_panes and returns its panel for the caller to put in a splitter. The
// list's model is created here, so list(), model() and hint() must not be used for a log before
// its pane is built.
QWidget *TFormLog::buildPane(LogKind log, const char *panelName, const char *listName)
{
    Pane &p = m_panes[int(log)];
    p.panel = new QWidget(this);
    p.panel->setObjectName(QLatin1String(panelName));
    auto *column = new QVBoxLayout(p.panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    p.title = new QLabel(p.panel);
    p.title->setTextFormat(Qt::PlainText);
    QFont bold = p.title->font();
    bold.setBold(true);
    p.title->setFont(bold);
    p.list = new QListView(p.panel);
    p.list->setObjectName(QLatin1String(listName));
    // With equal row heights the view need not measure each record, which matters for long logs.
    p.list->setUniformItemSizes(true);
    p.list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    p.list->setSelectionMode(QAbstractItemView::SingleSelection);
    p.model = new LogListModel(m_logs, log, this);
    p.list->setModel(p.model);
    p.title->setBuddy(p.list);
    auto *buttons = new QHBoxLayout;
    p.count = new QLabel(p.panel);
    p.count->setTextFormat(Qt::PlainText);
    // The count's room is its minimum width, set with its text.
    p.count->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    p.clear = new QPushButton(p.panel);
    p.clear->setObjectName(QLatin1String("ButtonClear") + QLatin1String(kButtonSuffixes[int(log)]));
    p.save = new QPushButton(p.panel);
    p.save->setObjectName(QLatin1String("ButtonSave") + QLatin1String(kButtonSuffixes[int(log)]));
    // The lambda captures the log kind by value, so one builder serves all four panes and each
    // button acts on its own log.
    connect(p.clear, &QPushButton::clicked, this, [this, log] { clearLog(log); });
    connect(p.save, &QPushButton::clicked, this, [this, log] { saveLog(log); });
    buttons->addWidget(p.count, 1);
    buttons->addWidget(p.clear);
    buttons->addWidget(p.save);
    column->addWidget(p.title);
    column->addWidget(p.list, 1);
    column->addLayout(buttons);
    return p.panel;
}

// Builds the table of zone figures with its Save and Reset buttons. The grid holds the data and
// the sort order, the view only displays it; row 0 is the title row, and refreshStatistics fills
// the rows below.
QWidget *TFormLog::buildStatistics()
{
    m_statPanel = Named(new QWidget(this), "PanelRBLStat");
    auto *column = new QVBoxLayout(m_statPanel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    m_statTitle = new QLabel(m_statPanel);
    QFont bold = m_statTitle->font();
    bold.setBold(true);
    m_statTitle->setFont(bold);
    m_statGrid = new TVSortGrid(kStatColumns, this);
    // Names sort as text, the three figure columns as numbers. The numeric columns get explicit
    // keys in refreshStatistics, because their text carries padding and " ms".
    m_statGrid->cells().OnGetSortStyle = [](int column) {
        return column == 0 ? SortStyle::Text : SortStyle::Number;
    };
    // Answers only for the alignment of the figure columns; an empty QVariant for anything else
    // supplies no value of its own.
    m_statGrid->OnCellData = [](int column, int, int role) -> QVariant {
        if (role == Qt::TextAlignmentRole && column > 0)
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    };
    m_statView = new TVSortGridView(m_statPanel);
    m_statView->setObjectName(QStringLiteral("RBLStatGrid"));
    m_statView->setGrid(m_statGrid);
    m_statView->setItemDelegate(new TrimmedCells(m_statView));
    m_statGrid->SetSortEnabled(true);
    // A changed sort order and a changed column width both go out through rememberStatGrid, which
    // stays silent until restoreSettings has run. Widths set while building are therefore not
    // reported as the user's choice.
    connect(m_statGrid, &TVSortGrid::sortChanged, this, &TFormLog::rememberStatGrid);
    connect(m_statView->horizontalHeader(), &QHeaderView::sectionResized, this,
            &TFormLog::rememberStatGrid);
    auto *buttons = new QHBoxLayout;
    m_statSave = Named(new QPushButton(m_statPanel), "ButtonSaveRBLStat");
    m_statReset = Named(new QPushButton(m_statPanel), "ButtonResetRBLStat");
    connect(m_statSave, &QPushButton::clicked, this, &TFormLog::saveStatistics);
    connect(m_statReset, &QPushButton::clicked, this, &TFormLog::resetStatistics);
    buttons->addStretch(1);
    buttons->addWidget(m_statSave);
    buttons->addWidget(m_statReset);
    column->addWidget(m_statTitle);
    column->addWidget(m_statView, 1);
    column->addLayout(buttons);
    applyStatColumnWidths();
    return m_statPanel;
}

// Sets every visible text again, so it serves both the constructor and a language change. It needs
// all panes and the statistics grid to exist already.
void TFormLog::retranslate()
{
    setWindowTitle(Tr(kArea, "Sessions Logs"));
    for (int i = 0; i < Logs::kLogCount; ++i) {
        Pane &p = m_panes[i];
        p.title->setText(Tr(kArea, Logs::title(LogKind(i))));
        p.clear->setText(Tr(kArea, "Clear"));
        p.save->setText(Tr(kArea, "Save..."));
        showHint(LogKind(i));
    }
    m_clearAll->setText(Tr(kArea, "Clear All Logs"));
    m_autoSave->setText(Tr(kArea, "AutoSave logs"));
    m_limitCaption->setText(Tr(kArea, "Records limit:"));
    m_limit->setToolTip(Tr(kArea, "Each log keeps one record less than this; empty: no limit"));
    m_showStat->setText(Tr(kArea, "RBL statistics"));
    m_showPM->setText(Tr(kArea, "Plugin Manager"));
    m_dock->setText(Tr(kArea, "Dock"));
    m_dock->setToolTip(Tr(kArea, "Show the logs as a page of the main window"));
    m_statTitle->setText(Tr(kArea, "RBL statistics"));
    m_statSave->setText(Tr(kArea, "Save..."));
    m_statReset->setText(Tr(kArea, "Reset"));
    for (int c = 0; c < kStatColumns; ++c)
        m_statGrid->SetCell(c, 0, Tr(kArea, kStatTitles[c]));
    // The suspended marks and the tool tip are put together from translated pieces, so they have
    // to be rebuilt too.
    refreshStatistics();
}

void TFormLog::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

void TFormLog::closeEvent(QCloseEvent *event)
{
    // Closing only hides the window; the logs go on.
    event->accept();
    // Tells the owner about the close, as the window itself neither stops logging nor stores
    // anything here.
    Q_EMIT closedByUser();
}

QListView *TFormLog::list(LogKind log) const
{
    return m_panes[int(log)].list;
}

LogListModel *TFormLog::model(LogKind log) const
{
    return m_panes[int(log)].model;
}

// Counts the model's rows, not the records in Logs, so the figure agrees with the list even when
// newer records still wait for a refresh.
QString TFormLog::hint(LogKind log) const
{
    QString text = Tr(kArea, "%d records");
    return text.replace(QLatin1String("%d"), QString::number(model(log)->rowCount()));
}

void TFormLog::showHint(LogKind log)
{
    const Pane &p = m_panes[int(log)];
    const QString text = hint(log);
    p.count->setText(text);
    // Room for the count whole, so that a narrow log gives way in its list
    // and not in its count.
    p.count->setMinimumWidth(p.count->fontMetrics().horizontalAdvance(text));
    p.list->setToolTip(text);
}

// Only marks the log and starts the timer if it is not yet running. A hundred records in one burst
// thus set one bit a hundred times and cause a single refresh.
void TFormLog::logChanged(LogKind log)
{
    m_dirty.setBit(int(log));
    if (!m_refresh->isActive())
        m_refresh->start();
}

// Brings each marked log's list, count and tool tip up to date and leaves the others alone. It can
// be called directly as well as by the timer; with nothing marked it does nothing.
void TFormLog::refreshLogs()
{
    for (int i = 0; i < Logs::kLogCount; ++i) {
        if (!m_dirty.testBit(i))
            continue;
        m_dirty.clearBit(i);
        Pane &p = m_panes[i];
        // The selection moves only when update() reports a change and there is a row to select, so
        // an emptied log is left without this step.
        if (p.model->update() && p.model->rowCount() > 0) {
            // The newest record is selected, so the list follows the log.
            const QModelIndex last = p.model->index(p.model->rowCount() - 1);
            p.list->setCurrentIndex(last);
            p.list->scrollTo(last, QAbstractItemView::PositionAtBottom);
        }
        showHint(LogKind(i));
        // What the RBL log reports comes with new reply times.
        if (LogKind(i) == LogKind::RBL)
            refreshStatistics();
    }
}

// Marks the log and refreshes at once instead of waiting for the timer, so the list and the count
// are up to date when this returns.
void TFormLog::clearLog(LogKind log)
{
    m_logs.clear(log);
    m_dirty.setBit(int(log));
    refreshLogs();
}

void TFormLog::clearAll()
{
    for (int i = 0; i < Logs::kLogCount; ++i)
        clearLog(LogKind(i));
}

bool TFormLog::writeTextFile(const QString &path, const QByteArray &bytes)
{
    StoredFiles::WriteOptions options;
    // Leaves the report to this function, so that one failure gives one message.
    options.reporting = StoredFiles::Reporting::ByCaller; // the message box tells
    const StoredFiles::WriteResult written = StoredFiles::replace(path, bytes, options);
    if (written.ok())
        return true;
    QString text = Tr(kArea, "Can't write file %s");
    // The path goes into the translated text first and the reason is appended afterwards, so a
    // "%s" inside the reason is not replaced.
    UserPrompt::error(Tr(kArea, "Error"),
                      text.replace(QLatin1String("%s"), path) + QLatin1Char('\n') + written.why);
    return false;
}

void TFormLog::saveLog(LogKind log)
{
    const QString path = chooseSaveFile ? chooseSaveFile(this) : QString();
    if (path.isEmpty())
        return;
    QByteArray bytes;
    // Takes the records from m_logs and not from the list's model, so records not yet shown are
    // saved as well.
    for (const QByteArray &record : m_logs.records(log))
        bytes += record + "\r\n";
    writeTextFile(path, bytes);
}

// Goes through the check box, so autoSaveToggled does the work. Setting the state it already has
// emits no signal and therefore shows no message and touches no file.
void TFormLog::setAutoSave(bool on)
{
    m_autoSave->setChecked(on);
}

void TFormLog::autoSaveToggled(bool on)
{
    // While restoreSettings sets the box, the state comes from the settings: there is nothing to
    // store, ask, write or delete.
    if (m_restoring)
        return;
    Q_EMIT autoSaveChosen(on);
    // Switched before the files are handled: when turning off, write-through has ended before the
    // question appears and before any file is deleted.
    m_logs.setWriteThrough(on);
    if (on) {
        m_logs.saveAllToFiles();
        PromptRequest r;
        r.caption = Tr(kArea, "Information");
        r.text = Tr(kArea, "Logs will be saved in\nQuorvel directory");
        r.icon = PromptIcon::Information;
        UserPrompt::question(r);
    } else {
        PromptRequest r;
        r.caption = Tr(kArea, "Question");
        r.text = Tr(kArea, "Do you want to delete\ncurrent autosaved logs?");
        r.icon = PromptIcon::Question;
        r.buttons = PromptButtons::YesNo;
        // No is both the preselected and the fallback answer; the files are deleted only on an
        // explicit Yes.
        r.preselected = PromptAnswer::No;
        r.safeDefault = PromptAnswer::No;
        if (UserPrompt::question(r) == PromptAnswer::Yes)
            m_logs.deleteFiles();
    }
    // Sent last, after the message or question has been answered, so the prompt to store settings
    // comes once the whole change is done.
    Q_EMIT settingsChanged();
}

// Runs when the field is left or Enter is pressed. A valid text goes out as a signal for storing
// and takes effect on the logs straight away.
void TFormLog::limitEdited()
{
    const QByteArray typed = m_limit->text().trimmed().toLatin1();
    if (!isValidMaxLog(typed)) {
        // 0 or a number beyond the range: the limit in force stays.
        m_limit->setText(QString::fromLatin1(m_settings.MaxLog));
        return;
    }
    Q_EMIT recordLimitChosen(typed);
    GlobalSettings chosen; // only for the limit the typed text gives
    chosen.MaxLog = typed;
    // The limit is worked out from the typed text through a temporary record, so it does not
    // depend on whether the signal's receiver has already updated m_settings.
    m_logs.setLimit(chosen.logLimit());
}

// Rebuilds the whole table and its tool tip from the zones and the cache counters. Runs after a
// reset, a language change, restored settings and each refresh of the RBL log.
void TFormLog::refreshStatistics()
{
    const QList<RblZoneFigures> zones = RblStatistics::enabledZones(m_dns);
    TVSortGridCells &cells = m_statGrid->cells();
    // NaN is the sort key for a figure that is missing, which keeps it apart from a real 0.
    const double none = std::numeric_limits<double>::quiet_NaN();
    // Brackets the changes so that the grid handles them as one update; every BeginUpdate needs
    // its EndUpdate.
    m_statGrid->BeginUpdate();
    // At least one row stays below the titles. Three zones give 4 rows in all; no zones give 2,
    // the second of them blank.
    const int rows = std::max<int>(1, int(zones.size()));
    cells.SetRowCount(rows + 1);
    for (int r = 1; r <= rows; ++r) {
        const bool filled = r <= zones.size();
        // Zones count from 0 but data rows from 1, so row r shows zones[r - 1]. The blank row gets
        // default figures, which the filled tests keep from being displayed.
        const RblZoneFigures z = filled ? zones[r - 1] : RblZoneFigures{};
        // A zone its tests suspended is marked; the reason is in the tool tip.
        const QString mark = z.suspended.isEmpty() ? QString() : Tr(kArea, " (suspended)");
        cells.SetCell(0, r, filled ? Charset::fromWin1251(z.name) + mark : QString());
        cells.SetCell(1, r, filled ? msCell(z.averageA) : QString());
        cells.SetCell(2, r, filled ? msCell(z.averageTxt) : QString());
        cells.SetCell(3, r,
                      filled ? QString::number(z.errors).rightJustified(kStatCellWidth, u' ')
                             : QString());
        // The key keeps the unrounded average, so 12.4 and 12.1 still sort apart although both
        // cells read "12 ms".
        cells.SetCellKey(1, r, filled && z.averageA >= 0 ? z.averageA : none);
        cells.SetCellKey(2, r, filled && z.averageTxt >= 0 ? z.averageTxt : none);
        cells.SetCellKey(3, r, filled ? double(z.errors) : none);
    }
    m_statGrid->EndUpdate();

    const std::optional<DnsCacheFigures> cache = RblStatistics::cache(m_dns);
    if (cache) {
        m_statHint = Tr(kArea, "DNS Cache info:\nRecords: %d\nHits: %d\nMiss: %d");
        // Replaces the first remaining "%d" on each pass, so the numbers land in the order
        // records, hits, misses. A plain replace would put the first number in all three places.
        for (int n : {cache->records, cache->hits, cache->misses})
            m_statHint.replace(m_statHint.indexOf(QLatin1String("%d")), 2, QString::number(n));
    } else {
        m_statHint.clear();
    }
    // Set once a suspended zone's name and reason enter the tool tip; from then on the text is
    // escaped and wrapped as rich text below, with its line breaks preserved.
    bool named = false;
    for (const RblZoneFigures &z : zones) {
        if (z.suspended.isEmpty())
            continue;
        named = true;
        if (!m_statHint.isEmpty())
            m_statHint += u'\n';
        m_statHint += Charset::fromWin1251(z.name) + Tr(kArea, " suspended: ") +
                      Charset::fromWin1251(z.suspended);
        // The mark is what matters in the row: the name column makes room for it.
        const QString shown = Charset::fromWin1251(z.name) + Tr(kArea, " (suspended)");
        const int wanted = m_statView->fontMetrics().horizontalAdvance(shown) + kStatPadding;
        // Only ever widens the column, so a width the user made larger is kept.
        if (m_statView->columnWidth(0) < wanted)
            m_statView->setColumnWidth(0, wanted);
    }
    // Zone names come from the user's files: never read as markup.
    m_statView->setToolTip(
        !named
            ? m_statHint
            : QStringLiteral("<p style='white-space:pre'>%1</p>").arg(m_statHint.toHtmlEscaped()));
}

QString TFormLog::statisticsHint() const
{
    return m_statHint;
}

void TFormLog::resetStatistics()
{
    RblStatistics::reset(m_dns);
    refreshStatistics();
}

// Builds the bytes for Save from the grid as it stands, without fetching new figures. Text is
// converted to Windows-1251 before padding, so the widths count one byte per character.
QByteArray TFormLog::statisticsText() const
{
    // The rule is 43 dashes, the least width of a row: 20 + 8 + 8 + 4 for the columns and 3 for
    // the blanks between them.
    QByteArray out =
        "Name                     A        T       E\r\n" + QByteArray(43, '-') + "\r\n";
    const int rows = m_statGrid->cells().GetRowCount();
    for (int display = 1; display < rows; ++display) {
        // Turns the position on screen into the data row behind it, so the file follows the
        // current sort order. Counting starts at 1 because the title row is written separately.
        const int row = m_statGrid->DataRow(display);
        auto cell = [this, row](int c) { return Charset::toWin1251(m_statGrid->GetCell(c, row)); };
        // "%-20s %8s %8s %4s": widths are the least, longer cells stay whole.
        out += cell(0).leftJustified(20, ' ') + ' ' + cell(1).rightJustified(8, ' ') + ' ' +
               cell(2).rightJustified(8, ' ') + ' ' + cell(3).rightJustified(4, ' ') + "\r\n";
    }
    return out;
}

void TFormLog::saveStatistics()
{
    const QString path = chooseSaveFile ? chooseSaveFile(this) : QString();
    if (!path.isEmpty())
        writeTextFile(path, statisticsText());
}

// Sends the sort column, direction and all widths together, whichever of them changed. Before
// restoreSettings has finished it must stay silent, or the defaults set while building would
// replace the stored choice.
void TFormLog::rememberStatGrid()
{
    if (!m_statRestored)
        return;
    const TVSortGridCells &c = m_statGrid->cells();
    QList<int> widths;
    for (int i = 0; i < kStatColumns; ++i)
        widths.append(std::max(m_statView->columnWidth(i), 0));
    Q_EMIT statisticsGridChosen(c.GetSortColumn(), c.GetDirection() == SortDirection::Descending,
                                widths);
}

void TFormLog::applyStatColumnWidths()
{
    const std::array<int, 4> &widths = m_settings.RblStatColumns;
    // The name column has no least width here (0), so it takes the stored one as it is. A figure
    // column stored narrower than its sample text is widened to fit.
    const int figures[] = {0, figureWidth(m_statView, "0000 ms"),
                           figureWidth(m_statView, "0000 ms"), figureWidth(m_statView, "000")};
    for (int c = 0; c < kStatColumns; ++c)
        m_statView->setColumnWidth(c, std::max(widths[c], figures[c]));
}

// Call this while the window still floats: its place is recorded only on the change from floating
// to docked and only for a top-level window. After it has been put into another widget, pos()
// would be relative to that parent.
void TFormLog::setDocked(bool docked)
{
    if (docked && !m_docked && isWindow())
        m_floating = QRect(pos(), size()); // the frame's corner, the window's size
    m_docked = docked;
    m_dock->setChecked(docked);
}

void TFormLog::applyAlwaysOnTop()
{
    if (!isWindow())
        return;
    const bool on = m_settings.AlwaysOnTop;
    // Leaves early when nothing changes, since setting a window flag hides the window.
    if (bool(windowFlags() & Qt::WindowStaysOnTopHint) == on)
        return;
    // Must be read before the flag is set: setWindowFlag hides the window, and only one that was
    // visible may be shown again.
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (visible)
        show();
}

// Applies the stored state in an order that matters: the box under m_restoring, then the
// placement, the panel sizes, the panels' visibility and last the statistics grid. Values absent
// from the file fall back to the present sizes or to shown and undocked.
void TFormLog::restoreSettings(const IniFile &ini)
{
    const GlobalSettings &s = m_settings;
    m_restoring = true;
    m_autoSave->setChecked(s.AutoSaveLogs);
    m_limit->setText(QString::fromLatin1(s.MaxLog));
    m_restoring = false;

    m_placed = RestorePlacement(*this, ini, "LogWindow");
    m_floating = QRect(pos(), size());
    m_docked = ini.readBool("LogWindow", "Docked", false);
    m_dock->setChecked(m_docked);

    // The splitters share out the window's size only once it is shown.
    m_sizes.serverWidth =
        std::max(30, ini.readInteger("LogWindow", "PanelServerLog.Width", m_sizes.serverWidth));
    m_sizes.rblWidth =
        std::max(30, ini.readInteger("LogWindow", "PanelRBLLog.Width", m_sizes.rblWidth));
    m_sizes.statHeight =
        std::max(30, ini.readInteger("LogWindow", "PanelRBLStat.Height", m_sizes.statHeight));
    m_sizes.pmHeight =
        std::max(30, ini.readInteger("LogWindow", "PanelPMLog.Height", m_sizes.pmHeight));
    // Set before the two boxes below are changed. In a window not yet visible, hiding a panel then
    // leaves the stored height alone; a visible window gets its sizes first, so the height noted
    // on hiding is the restored one.
    m_sizesPending = true;
    if (isVisible())
        applyPanelSizes();
    m_showStat->setChecked(ini.readBool("LogWindow", "PanelRBLStat.Visible", true));
    m_showPM->setChecked(ini.readBool("LogWindow", "PanelPMLog.Visible", true));

    // Clamped because the settings may hold any number, while the grid has only columns 0 to 3.
    m_statGrid->cells().SetSortColumn(std::clamp(s.RblStatSortColumn, 0, kStatColumns - 1));
    m_statGrid->SetDirection(s.RblStatSortDirection == 1 ? SortDirection::Descending
                                                         : SortDirection::Ascending);
    applyStatColumnWidths();
    // Comes after the sort order and widths are in place, so restoring them is not reported as a
    // choice; later changes are.
    m_statRestored = true;
    refreshStatistics();
}

// Gives the side and lower panels their stored sizes and the remainder to the main ones. For
// columns 770 wide with the defaults 220 and 300, the Connector log gets 770 - 220 - 300 = 250;
// should the remainder fall under 50, 50 is asked for instead.
void TFormLog::applyPanelSizes()
{
    m_sizesPending = false;
    // Brings the layout up to date first, because the totals below are read from the splitters'
    // present sizes.
    if (layout())
        layout()->activate();
    const auto total = [](const QList<int> &sizes) {
        return std::accumulate(sizes.begin(), sizes.end(), 0);
    };
    const int columns = total(m_columns->sizes());
    m_columns->setSizes({m_sizes.serverWidth,
                         std::max(50, columns - m_sizes.serverWidth - m_sizes.rblWidth),
                         m_sizes.rblWidth});
    const int rbl = total(m_rblColumn->sizes());
    m_rblColumn->setSizes({std::max(30, rbl - m_sizes.statHeight), m_sizes.statHeight});
    const int rows = total(m_rows->sizes());
    m_rows->setSizes({std::max(50, rows - m_sizes.pmHeight), m_sizes.pmHeight});
}

TFormLog::PanelSizes TFormLog::panelSizes() const
{
    // Until the stored sizes have been applied, the splitters' own sizes mean nothing to the user.
    // Returning the stored ones lets a window that was never shown be saved without losing them.
    if (m_sizesPending)
        return m_sizes;
    PanelSizes now;
    now.serverWidth = m_columns->sizes()[0];
    now.rblWidth = m_columns->sizes()[2];
    // A hidden panel has no size in its splitter: its last one is kept.
    now.statHeight = m_showStat->isChecked() ? m_rblColumn->sizes()[1] : m_sizes.statHeight;
    now.pmHeight = m_showPM->isChecked() ? m_rows->sizes()[1] : m_sizes.pmHeight;
    return now;
}

void TFormLog::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The splitters share out their first size after this: the stored sizes
    // go in once that is done.
    if (m_sizesPending)
        QTimer::singleShot(0, this, [this] {
            // Checked again because the sizes may have been applied between the show and this
            // call, for instance by restoreSettings; a second pass would undo a splitter moved
            // since.
            if (m_sizesPending)
                applyPanelSizes();
        });
}

// A floating window stores its present placement; a docked one stores the place it had before
// docking, so that it can float there again.
void TFormLog::saveSettings(IniFile &ini) const
{
    if (!m_docked && isWindow()) {
        SavePlacement(*this, ini, "LogWindow");
    } else {
        const QRect &r = m_floating;
        // Written as left, top, right, bottom with the far edges exclusive. QRect::right() is left
        // + width - 1, hence the + 1: a window at 100,50 of 780 by 460 gives "100,50,880,510".
        ini.writeString("LogWindow", "NormPos",
                        QByteArray::number(r.left()) + ',' + QByteArray::number(r.top()) + ',' +
                            QByteArray::number(r.right() + 1) + ',' +
                            QByteArray::number(r.bottom() + 1));
    }
    // Holds 3 only for a maximized top-level window; a docked one is always written as 1.
    ini.writeInteger("LogWindow", "ShowCmd", isWindow() && isMaximized() ? 3 : 1);
    const PanelSizes sizes = panelSizes();
    ini.writeInteger("LogWindow", "PanelServerLog.Width", sizes.serverWidth);
    ini.writeInteger("LogWindow", "PanelRBLLog.Width", sizes.rblWidth);
    ini.writeInteger("LogWindow", "PanelRBLStat.Height", sizes.statHeight);
    ini.writeBool("LogWindow", "PanelRBLStat.Visible", m_showStat->isChecked());
    ini.writeInteger("LogWindow", "PanelPMLog.Height", sizes.pmHeight);
    ini.writeBool("LogWindow", "PanelPMLog.Visible", m_showPM->isChecked());
    ini.writeBool("LogWindow", "Docked", m_docked);
}
