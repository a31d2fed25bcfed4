// SPDX-License-Identifier: GPL-3.0-or-later
#include "TFormAccountsIndex.h"

#include "DialogParts.h"
#include "Translation.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {
// Lets the user rearrange the account names and reports the result as a list of their starting
// positions. Each item carries its starting index under Qt::UserRole, move and sortByName shift
// whole items, and order() reads the indexes back from top to bottom. The dialog changes nothing
// but its own list.
constexpr char kArea[] = "FormAccountsIndex";
}

TFormAccountsIndex::TFormAccountsIndex(const QStringList &names, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormAccountsIndex"));
    setModal(true);
    auto *row = new QHBoxLayout(this);
    m_list = Named(new QListWidget(this), "LBAccounts");
    for (int i = 0; i < names.size(); ++i) {
        // Items show text only: an account name is never read as markup.
        auto *item = new QListWidgetItem(names[i], m_list);
        // The index travels with its item, so two equal names can still be told apart.
        item->setData(Qt::UserRole, i);
    }
    m_list->setCurrentRow(-1);
    m_list->clearSelection();
    row->addWidget(m_list, 1);
    auto *column = new QVBoxLayout;
    const auto button = [this, column](const char *name) {
        auto *b = new QPushButton(this);
        b->setObjectName(QLatin1String(name));
        // Otherwise a focused button would take Enter for itself; this way it goes to the default,
        // OK.
        b->setAutoDefault(false);
        column->addWidget(b);
        return b;
    };
    m_up = button("BUp");
    m_down = button("BDown");
    m_sort = button("BSort");
    column->addStretch(1);
    m_ok = button("BOK");
    m_ok->setDefault(true);
    m_cancel = button("BCancel");
    row->addLayout(column);
    connect(m_up, &QPushButton::clicked, this, [this] { move(-1); });
    connect(m_down, &QPushButton::clicked, this, [this] { move(1); });
    connect(m_sort, &QPushButton::clicked, this, &TFormAccountsIndex::sortByName);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_list, &QListWidget::currentRowChanged, this, &TFormAccountsIndex::updateButtons);
    connect(m_list, &QListWidget::itemSelectionChanged, this, &TFormAccountsIndex::updateButtons);
    retranslate();
    updateButtons();
}

void TFormAccountsIndex::retranslate()
{
    setWindowTitle(Tr(kArea, "Account's Index"));
    m_up->setText(Tr(kArea, "&Up"));
    m_down->setText(Tr(kArea, "&Down"));
    m_sort->setText(Tr(kArea, "&Sort"));
    m_ok->setText(Tr(kArea, "&OK"));
    m_cancel->setText(Tr(kArea, "&Cancel"));
}

void TFormAccountsIndex::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QDialog::changeEvent(event);
}

void TFormAccountsIndex::updateButtons()
{
    // A current row can remain when nothing is selected, so both are asked; -1 disables both
    // buttons. Of three rows, row 0 allows only Down and row 2 only Up.
    const int row = m_list->selectedItems().isEmpty() ? -1 : m_list->currentRow();
    m_up->setEnabled(row > 0);
    m_down->setEnabled(row >= 0 && row < m_list->count() - 1);
}

void TFormAccountsIndex::move(int by)
{
    const int row = m_list->currentRow();
    const int to = row + by;
    if (row < 0 || to < 0 || to >= m_list->count())
        return;
    // takeItem hands the item over and insertItem gives it back to the list. The target counts
    // rows after the removal: B in A, B, C moved by 1 leaves A, C and goes in at 2.
    QListWidgetItem *item = m_list->takeItem(row);
    m_list->insertItem(to, item);
    m_list->setCurrentRow(to);
    updateButtons();
}

void TFormAccountsIndex::sortByName()
{
    QList<QListWidgetItem *> items;
    while (m_list->count() > 0)
        items.append(m_list->takeItem(0));
    // Names that differ only in letter case keep their present order, because the sort is stable.
    std::stable_sort(items.begin(), items.end(), [](QListWidgetItem *a, QListWidgetItem *b) {
        return a->text().compare(b->text(), Qt::CaseInsensitive) < 0;
    });
    for (QListWidgetItem *item : items)
        m_list->addItem(item);
    m_list->setCurrentRow(-1);
    m_list->clearSelection();
    updateButtons();
}

QList<int> TFormAccountsIndex::order() const
{
    // The value at position i is the old index of the account now in row i: B, A, C sorted gives
    // 1, 0, 2.
    QList<int> indexes;
    for (int i = 0; i < m_list->count(); ++i)
        indexes.append(m_list->item(i)->data(Qt::UserRole).toInt());
    return indexes;
}
