// SPDX-License-Identifier: GPL-3.0-or-later
#include "TFormStat.h"

#include "Charset.h"
#include "GlobalSettings.h"
#include "Statistics.h"
#include "Translation.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Shows the statistics counters in a modal dialog as pairs of caption and value labels, which can
// be refreshed, reset or copied as text. The constructor creates the labels in the order of kKeys,
// and Statistics::rows must deliver its rows in that same order, since they are matched by index
// alone. Captions are written by retranslate and values by refresh, so a change of language leaves
// the figures alone. Copying reads the labels back and not the counters.
const char *const kArea = "FormStat";
// The counters' keys name the value labels ("L" + key) and their captions.
const char *const kKeys[] = {
    "MessagesIn",    "BytesIn",       "MessagesFiltered", "BytesFiltered", "MessagesSpamMark",
    "BytesSpamMark", "ConnectionsIn", "ConnectionsOut",   "LastReset",     "MessagesLearningMark"};

// The system's decimal sign if it is a single ASCII character, such as a comma; anything else
// becomes a full stop, because the result has to fit in one char.
char decimalPoint()
{
    const QString point = QLocale::system().decimalPoint();
    return point.size() == 1 && point[0].unicode() < 128 ? char(point[0].unicode()) : '.';
}

} // namespace

// The counters are held by reference and not owned, so they must outlive the dialog.
TFormStat::TFormStat(StatisticsCounters &counters, QWidget *parent)
    : QDialog(parent), m_counters(counters), m_refresh(new QPushButton(this)),
      m_reset(new QPushButton(this)), m_copy(new QPushButton(this)), m_close(new QPushButton(this))
{
    setObjectName(QLatin1String(kArea));
    setModal(true);
    auto *outer = new QVBoxLayout(this);
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    for (int i = 0; i < kRows; ++i) {
        auto *c = new QLabel(this);
        c->setObjectName(QLatin1String("L") + QLatin1String(kKeys[i]) + QLatin1String("Caption"));
        auto *v = new QLabel(this);
        v->setObjectName(QLatin1String("L") + QLatin1String(kKeys[i]));
        v->setTextFormat(Qt::PlainText);
        v->setTextInteractionFlags(Qt::TextSelectableByMouse);
        v->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // An empty line after each pair, as the copied text has it.
        // The learning filter's row stands apart after the last reset.
        const int line = i + i / 2 + (i == kRows - 1 ? 1 : 0);
        grid->addWidget(c, line, 0);
        grid->addWidget(v, line, 1);
        if ((i % 2 == 1 && i < kRows - 2) || i == kRows - 2)
            grid->setRowMinimumHeight(line + 1, 8);
        m_captions.append(c);
        m_values.append(v);
    }
    outer->addLayout(grid);
    auto *buttons = new QHBoxLayout;
    m_refresh->setObjectName(QStringLiteral("ButtonRefresh"));
    m_reset->setObjectName(QStringLiteral("ButtonReset"));
    m_copy->setObjectName(QStringLiteral("ButtonCopy"));
    m_close->setObjectName(QStringLiteral("ButtonClose"));
    for (QPushButton *b : {m_refresh, m_reset, m_copy, m_close}) {
        // Qt makes buttons in a dialog auto-default, and Enter could then press one of these,
        // Reset included.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    outer->addLayout(buttons);
    // A fixed-size dialog: the layout decides its size.
    outer->setSizeConstraint(QLayout::SetFixedSize);
    connect(m_refresh, &QPushButton::clicked, this, &TFormStat::refresh);
    connect(m_reset, &QPushButton::clicked, this, &TFormStat::reset);
    connect(m_copy, &QPushButton::clicked, this, &TFormStat::copy);
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    retranslate();
    refresh();
}

void TFormStat::retranslate()
{
    setWindowTitle(Tr(kArea, "Statistics"));
    const QList<Statistics::Row> rows = Statistics::rows(m_counters);
    // Labels come as Windows-1251 bytes and are decoded before the translation is looked up.
    for (int i = 0; i < kRows && i < rows.size(); ++i)
        m_captions[i]->setText(Tr(kArea, Charset::fromWin1251(rows[i].label)));
    m_refresh->setText(Tr(kArea, "Refresh"));
    m_reset->setText(Tr(kArea, "Reset"));
    m_copy->setText(Tr(kArea, "Copy"));
    m_close->setText(Tr(kArea, "Close"));
}

void TFormStat::refresh()
{
    const QList<Statistics::Row> rows = Statistics::rows(m_counters, decimalPoint());
    for (int i = 0; i < kRows && i < rows.size(); ++i)
        m_values[i]->setText(Charset::fromWin1251(rows[i].value));
}

// Clears the counters at once, without a question, for everything that shares them.
void TFormStat::reset()
{
    m_counters.reset();
    refresh();
}

// Takes the texts as displayed, so the copy matches the screen even if the counters have moved on
// since the last refresh.
QString TFormStat::copyText() const
{
    QList<Statistics::Row> rows;
    for (int i = 0; i < kRows; ++i)
        rows.append(
            {Charset::toWin1251(m_captions[i]->text()), Charset::toWin1251(m_values[i]->text())});
    return Charset::fromWin1251(Statistics::copyText(rows));
}

void TFormStat::copy()
{
    QApplication::clipboard()->setText(copyText());
}

void TFormStat::showEvent(QShowEvent *event)
{
    // The counters may have changed while the dialog was hidden.
    refresh();
    QDialog::showEvent(event);
}

void TFormStat::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QDialog::changeEvent(event);
}
