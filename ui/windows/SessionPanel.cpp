// SPDX-License-Identifier: GPL-3.0-or-later
#include "SessionPanel.h"

#include "DialogParts.h"
#include "ServerInfo.h"
#include "Translation.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QVBoxLayout>

namespace {

QString hms(qint64 secs)
{
    // A start time later than now, as after the clock is set back, would give negative parts; it
    // shows as 00:00:00. Hours do not wrap at a day: 90061 seconds is 25:01:01.
    secs = std::max<qint64>(secs, 0);
    return QString::asprintf("%02lld:%02lld:%02lld", secs / 3600, secs / 60 % 60, secs % 60);
}

int percent(qint64 done, qint64 total)
{
    // An unknown or zero total gives 0 and avoids the division. More done than announced, say 300
    // of 200, stays at 100, the top of the gauges' range.
    return total > 0 ? int(std::clamp<qint64>(done * 100 / total, 0, 100)) : 0;
}

} // namespace

QString GroupedNumber(qint64 n)
{
    QString digits = QString::number(n < 0 ? -n : n);
    // Commas go in from the right, so an insertion does not move the places still to come: 1234567
    // becomes 1234,567 and then 1,234,567. Three digits start at i = 0 and get none. The sign is
    // put back afterwards, so it is not counted as a digit.
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(','));
    return n < 0 ? QLatin1Char('-') + digits : digits;
}

SessionFigures SessionFigures::of(const ServerInfo &a, bool running, const QDateTime &now)
{
    SessionFigures f;
    f.server = QString::fromLatin1(a.Settings.Server) + QLatin1Char(':') +
               QString::number(a.Settings.Port);
    f.running = running;
    f.status = Tr("DataModule", QString::fromLatin1(a.Status));
    f.current = a.Processed;
    f.count = a.StatCount;
    f.processed = a.ProcessedByWorker.load();
    // Retrieved is used twice, here as the total for the processed messages and below as the count
    // of messages really received.
    f.toProcess = a.Retrieved;
    f.currentDone = a.CurrentReceived;
    f.currentSize = a.CurrentSize;
    f.bytesDone = a.BytesDone;
    f.bytesTotal = a.StatSize;
    f.realCount = a.Retrieved;
    f.realBytes = a.BytesRetrieved;
    if (a.SessionStart.isValid())
        f.elapsedSecs = a.SessionStart.secsTo(now);
    // The rest at the pace so far, once there is a pace to go by.
    if (running && f.bytesDone > 0 && f.bytesTotal > f.bytesDone && f.elapsedSecs > 0)
        f.estimateSecs = f.elapsedSecs * (f.bytesTotal - f.bytesDone) / f.bytesDone;
    return f;
}

SessionPanel::SessionPanel(QWidget *parent) : QGroupBox(parent)
{
    setObjectName(QStringLiteral("GBProgress"));
    // The fixed height keeps the panel the same size when show() hides the rows of a running
    // session.
    setFixedHeight(118 + fontMetrics().height());
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(4, 2, 4, 2);

    m_queue = Named(new QListWidget(this), "LBQueue");
    // With this policy the list emits customContextMenuRequested, handled below, instead of
    // handling the menu itself.
    m_queue->setContextMenuPolicy(Qt::CustomContextMenu);
    m_queue->setMaximumWidth(220);
    outer->addWidget(m_queue, 2);
    m_queueMenu = new QMenu(m_queue);
    m_queueDelete = m_queueMenu->addAction(QString());
    m_queueDelete->setObjectName(QStringLiteral("PopupMenuQueueDelete"));
    m_queueBreak = m_queueMenu->addAction(QString());
    m_queueBreak->setObjectName(QStringLiteral("PopupMenuQueueTerm"));
    // The row is read when the action is triggered, and it counts in the lines last given to
    // setQueueLines(). Both actions are disabled while no line is current, so they do not send -1.
    connect(m_queueDelete, &QAction::triggered, this,
            [this] { Q_EMIT queueDeleteRequested(selectedQueueLine()); });
    connect(m_queueBreak, &QAction::triggered, this,
            [this] { Q_EMIT queueBreakRequested(selectedQueueLine()); });
    connect(m_queue, &QListWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        updateQueueMenu();
        // An item view reports the position in its viewport's coordinates, hence the mapping
        // through the viewport and not the list.
        m_queueMenu->popup(m_queue->viewport()->mapToGlobal(at));
    });
    connect(m_queue, &QListWidget::currentRowChanged, this, [this] { updateQueueMenu(); });

    auto *right = new QWidget(this);
    auto *column = new QVBoxLayout(right);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    auto *serverRow = new QHBoxLayout;
    m_serverCaption = PlainLabel(right, "Label1");
    m_server = PlainLabel(right, "LServer");
    serverRow->addWidget(m_serverCaption);
    serverRow->addWidget(m_server, 1);
    column->addLayout(serverRow);

    // The session rows share one widget, so show() can hide them together, captions and gauges
    // included.
    m_running = new QWidget(right);
    auto *g = new QGridLayout(m_running);
    g->setContentsMargins(0, 0, 0, 0);
    g->setVerticalSpacing(1);
    m_statusCaption = PlainLabel(m_running, "LStatusCaption");
    m_status = PlainLabel(m_running, "LStatus");
    m_messCaption = PlainLabel(m_running, "LMessCaption");
    m_mess = PlainLabel(m_running, "LMess");
    m_processed = PlainLabel(m_running, "LProcessed");
    m_messBytes = PlainLabel(m_running, "LMessBytes");
    m_totalCaption = PlainLabel(m_running, "LTotalCaption");
    m_total = PlainLabel(m_running, "LTotal");
    m_realCaption = PlainLabel(m_running, "LRealCaption");
    m_real = PlainLabel(m_running, "LReal");
    m_timeCaption = PlainLabel(m_running, "LSessionTimeCaption");
    m_time = PlainLabel(m_running, "LSessionTime");
    auto gauge = [this](const char *name) {
        auto *bar = new QProgressBar(m_running);
        bar->setObjectName(QLatin1String(name));
        // The range is that of percent(), whose result goes straight into setValue().
        bar->setRange(0, 100);
        bar->setTextVisible(false);
        bar->setMaximumHeight(10);
        return bar;
    };
    m_messGauge = gauge("GaugeMessage");
    m_totalGauge = gauge("GaugeTotal");
    m_processedGauge = gauge("GaugeProcessed");
    g->addWidget(m_statusCaption, 0, 0);
    g->addWidget(m_status, 0, 1, 1, 2);
    g->addWidget(m_messCaption, 1, 0);
    g->addWidget(m_mess, 1, 1);
    g->addWidget(m_processed, 1, 2);
    g->addWidget(m_messBytes, 2, 1);
    g->addWidget(m_messGauge, 2, 2);
    g->addWidget(m_totalCaption, 3, 0);
    g->addWidget(m_total, 3, 1);
    g->addWidget(m_totalGauge, 3, 2);
    g->addWidget(m_realCaption, 4, 0);
    g->addWidget(m_real, 4, 1);
    g->addWidget(m_processedGauge, 4, 2);
    g->addWidget(m_timeCaption, 5, 0);
    g->addWidget(m_time, 5, 1, 1, 2);
    g->setColumnStretch(1, 1);
    g->setColumnStretch(2, 1);
    column->addWidget(m_running);
    m_next = PlainLabel(right, "LNextCheck");
    column->addWidget(m_next);
    column->addStretch(1);
    outer->addWidget(right, 5);
    retranslate();
    // The panel starts with no account: no server caption, no session rows and no next check.
    show(std::nullopt);
}

// Sets the fixed captions and tooltips. Texts that show() composes, such as the status and the
// next check, change language at the next show() with fresh figures.
void SessionPanel::retranslate()
{
    setTitle(Tr("FormMain", " POP3 Connector Session Progress "));
    m_queue->setToolTip(Tr("FormMain", "Queue of POP3 sessions"));
    m_queueDelete->setText(Tr("FormMain", "&Delete"));
    m_queueBreak->setText(Tr("FormMain", "&Break"));
    m_serverCaption->setText(Tr("FormMain", "Server:"));
    m_statusCaption->setText(Tr("FormMain", "Status:"));
    m_messCaption->setText(Tr("FormMain", "Message:"));
    m_totalCaption->setText(Tr("FormMain", "Total:"));
    m_realCaption->setText(Tr("FormMain", "Real rec.:"));
    m_timeCaption->setText(Tr("FormMain", "Sess.time:"));
    m_messGauge->setToolTip(Tr("FormMain", "Message retrieving progress"));
    m_totalGauge->setToolTip(Tr("FormMain", "Session progress\r\nRetrieved size"));
    m_processedGauge->setToolTip(Tr("FormMain", "Session progress\r\nProcessed messages"));
}

// There are three states. Without figures the panel is blank; with figures of an idle account it
// shows the server and, if known, the time to the next check; with a running session it shows the
// session rows in place of the next check.
void SessionPanel::show(const std::optional<SessionFigures> &f)
{
    m_serverCaption->setVisible(f.has_value());
    m_server->setText(f ? f->server : QString());
    m_running->setVisible(f && f->running);
    const bool nextShown = f && !f->running && f->nextCheck;
    m_next->setVisible(nextShown);
    if (nextShown)
        m_next->setText(Tr("FormMain", "Next check in") + QLatin1Char(' ') +
                        f->nextCheck->toString(QStringLiteral("hh:mm:ss")));
    // The labels of a hidden session keep their last texts; they are written again before they
    // matter, when a session runs.
    if (!f || !f->running)
        return;
    m_status->setText(f->status);
    m_mess->setText(GroupedNumber(f->current) + QStringLiteral(" / ") + GroupedNumber(f->count));
    m_processed->setText(GroupedNumber(f->processed) + QStringLiteral(" / ") +
                         GroupedNumber(f->toProcess));
    m_messBytes->setText(GroupedNumber(f->currentDone) + QStringLiteral(" / ") +
                         GroupedNumber(f->currentSize));
    m_messGauge->setValue(percent(f->currentDone, f->currentSize));
    m_total->setText(GroupedNumber(f->bytesDone) + QStringLiteral(" / ") +
                     GroupedNumber(f->bytesTotal));
    m_totalGauge->setValue(percent(f->bytesDone, f->bytesTotal));
    m_real->setText(GroupedNumber(f->realCount) + QStringLiteral(" (") +
                    GroupedNumber(f->realBytes) + QLatin1Char(')'));
    // This gauge counts messages, while the two above count bytes, so it can lag behind them when
    // messages are received but not yet processed.
    m_processedGauge->setValue(percent(f->processed, f->toProcess));
    QString time = hms(f->elapsedSecs);
    if (f->estimateSecs)
        time += QStringLiteral(" (") + Tr("FormMain", "Est:") + hms(*f->estimateSecs) +
                QLatin1Char(')');
    m_time->setText(time);
}

void SessionPanel::setQueueLines(const QStringList &lines, const QList<bool> &active)
{
    // clear() loses the current row, so it is read first and set again below. The selection is
    // kept by place, not by entry: row 4 of a list that shrinks to three lines becomes row 2.
    const int selected = m_queue->currentRow();
    // Stored before the list changes, because a change of the current row calls updateQueueMenu(),
    // which reads it.
    m_active = active;
    m_queue->clear();
    m_queue->addItems(lines);
    if (!lines.isEmpty() && selected >= 0)
        m_queue->setCurrentRow(std::min<int>(selected, int(lines.size()) - 1));
    // The active flags may have changed while the current row did not, and then no signal would
    // refresh the menu.
    updateQueueMenu();
}

int SessionPanel::selectedQueueLine() const
{
    return m_queue->currentRow();
}

void SessionPanel::updateQueueMenu()
{
    const int line = selectedQueueLine();
    m_queueDelete->setEnabled(line >= 0);
    // Break needs a line whose session is active, Delete any current line. The size check covers a
    // list of flags shorter than the lines; a line without a flag counts as inactive.
    m_queueBreak->setEnabled(line >= 0 && line < m_active.size() && m_active[line]);
}

QString SessionPanel::fieldText(const char *name) const
{
    // Searches the children at any depth by object name. A name that no label has gives an empty
    // text, and a hidden label still gives the text it last held.
    const auto *label = findChild<QLabel *>(QLatin1String(name));
    return label ? label->text() : QString();
}
