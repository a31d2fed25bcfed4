// SPDX-License-Identifier: GPL-3.0-or-later
#include "TVSortGrid.h"

#include <algorithm>

#include <QFocusEvent>

#include <QHeaderView>

// Offers a grid of sorted text cells to Qt as a table model, with a view that shows it. Row 0 of
// the cells holds the column titles, so model row 0 is display row 1, and DataRow turns a display
// row into the stored one. Changes go to m_cells first, then the rows are sorted again and the
// model is reset. BeginUpdate and EndUpdate nest and put this off until the outermost end;
// sortChanged makes the view redraw its sort mark.
TVSortGrid::TVSortGrid(int columns, QObject *parent) : QAbstractTableModel(parent)
{
    m_cells.SetColCount(columns);
    m_cells.SetRowCount(2);
}

void TVSortGrid::BeginUpdate()
{
    // Only the outermost call opens the reset, since Qt expects each beginResetModel to be closed
    // by one endResetModel.
    if (m_suspended++ == 0)
        beginResetModel();
}

void TVSortGrid::EndUpdate()
{
    // An EndUpdate without its BeginUpdate is ignored, so the counter never goes below zero.
    if (m_suspended == 0)
        return;
    if (--m_suspended == 0) {
        // Sorted before the reset ends, because the views read the rows again as soon as it does.
        m_cells.Resort();
        endResetModel();
        Q_EMIT sortChanged();
    }
}

void TVSortGrid::changed()
{
    // Inside an update the reset is already open, and EndUpdate will do the sorting.
    if (m_suspended > 0)
        return;
    beginResetModel();
    m_cells.Resort();
    endResetModel();
}

bool TVSortGrid::SetColCount(int columns)
{
    // An unchanged count returns early, which spares the views a reset and the loss of their
    // selection.
    if (columns == m_cells.GetColCount())
        return true;
    BeginUpdate();
    const bool ok = m_cells.SetColCount(columns);
    EndUpdate();
    return ok;
}

bool TVSortGrid::SetRowCount(int rows)
{
    if (rows == m_cells.GetRowCount())
        return true;
    BeginUpdate();
    const bool ok = m_cells.SetRowCount(rows);
    EndUpdate();
    return ok;
}

void TVSortGrid::SetCell(int column, int row, const QString &text)
{
    m_cells.SetCell(column, row, text);
    // Outside an update, each data cell set costs a sort and a full reset, so filling many cells
    // belongs between BeginUpdate and EndUpdate.
    if (m_suspended > 0)
        return;
    // A title takes no part in the sorting: only the header needs redrawing.
    if (row == 0) {
        Q_EMIT headerDataChanged(Qt::Horizontal, column, column);
        return;
    }
    changed();
}

void TVSortGrid::DeleteRow(int row)
{
    BeginUpdate();
    m_cells.DeleteRow(row);
    EndUpdate();
}

void TVSortGrid::SetSortEnabled(bool on)
{
    m_cells.SetSortEnabled(on);
    changed();
    Q_EMIT sortChanged();
}

void TVSortGrid::SetSortColumn(int column)
{
    m_cells.SetSortColumn(column);
    changed();
    Q_EMIT sortChanged();
}

// No sortChanged here: the mark shows the column and the direction, not the style.
void TVSortGrid::SetSortStyle(SortStyle style)
{
    m_cells.SetSortStyle(style);
    changed();
}

void TVSortGrid::SetDirection(SortDirection direction)
{
    m_cells.SetDirection(direction);
    changed();
    Q_EMIT sortChanged();
}

void TVSortGrid::TitleClicked(int column)
{
    if (column < 0 || column >= m_cells.GetColCount())
        return;
    m_cells.TitleClicked(column);
    changed();
    Q_EMIT sortChanged();
}

int TVSortGrid::rowCount(const QModelIndex &parent) const
{
    // The title row is not counted: five stored rows give four. A valid parent has no rows, as a
    // table has no tree below its cells.
    return parent.isValid() ? 0 : m_cells.GetRowCount() - 1;
}

int TVSortGrid::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_cells.GetColCount();
}

QVariant TVSortGrid::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const int dataRow = m_cells.DataRow(index.row() + 1);
    if (role == Qt::DisplayRole)
        return m_cells.GetCell(index.column(), dataRow);
    // The callback serves the roles other than the text, and gets the stored row, not the
    // displayed one.
    if (OnCellData)
        return OnCellData(index.column(), dataRow, role);
    return {};
}

QVariant TVSortGrid::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return m_cells.GetCell(section, 0);
    // Numbers follow the place on screen, so they stay 1, 2, 3 however the rows are sorted.
    if (orientation == Qt::Vertical && role == Qt::DisplayRole)
        return section + 1;
    return {};
}

TVSortGridView::TVSortGridView(QWidget *parent) : QTableView(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    // The grid sorts itself: the view only reports title clicks.
    setSortingEnabled(false);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(true);
    setMinimumSize(50, 50);
}

void TVSortGridView::setGrid(TVSortGrid *grid)
{
    m_grid = grid;
    setModel(grid);
    // With grid as the context object, the connection ends when the grid is destroyed.
    connect(horizontalHeader(), &QHeaderView::sectionClicked, grid,
            [grid](int column) { grid->TitleClicked(column); });
    connect(grid, &TVSortGrid::sortChanged, this, &TVSortGridView::showSortMark);
    // Called once by hand, since the grid may have been sorted before it was connected.
    showSortMark();
}

void TVSortGridView::showSortMark()
{
    if (!m_grid)
        return;
    const TVSortGridCells &c = m_grid->cells();
    horizontalHeader()->setSortIndicatorShown(c.SortEnabled());
    // The mark points up for ascending. Qt's styles draw Qt::AscendingOrder as
    // a downward arrow, so the order handed to the header is the other one.
    horizontalHeader()->setSortIndicator(
        c.GetSortColumn(),
        c.GetDirection() == SortDirection::Ascending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

// Rows count from 1 here, as the titles are row 0; a row outside the grid is ignored and the
// selection stays.
void TVSortGridView::SelectRow(int displayRow)
{
    if (!m_grid || displayRow < 1 || displayRow > m_grid->rowCount())
        return;
    const QModelIndex index = m_grid->index(displayRow - 1, 0);
    setCurrentIndex(index);
    selectRow(displayRow - 1);
    scrollTo(index, QAbstractItemView::EnsureVisible);
}

void TVSortGridView::focusInEvent(QFocusEvent *event)
{
    QTableView::focusInEvent(event);
    // Reached by the keyboard with nothing selected: the current row (or the
    // first) is selected, so that the list's keys act on it at once.
    const Qt::FocusReason reason = event->reason();
    if (reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason &&
        reason != Qt::ShortcutFocusReason)
        return;
    if (!m_grid || m_grid->rowCount() < 1 || selectedDisplayRow() > 0)
        return;
    // The current index counts from 0 and SelectRow from 1, hence the added one.
    SelectRow(currentIndex().isValid() ? currentIndex().row() + 1 : 1);
}

// Gives display rows in ascending order; the selection model promises no order of its own. To
// reach the cells they must go through DataRow.
QList<int> TVSortGridView::selectedDisplayRows() const
{
    QList<int> rows;
    if (!selectionModel())
        return rows;
    for (const QModelIndex &index : selectionModel()->selectedRows())
        rows.append(index.row() + 1);
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Zero can stand for "nothing selected" because display rows start at 1.
int TVSortGridView::selectedDisplayRow() const
{
    if (!selectionModel())
        return 0;
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? 0 : rows.first().row() + 1;
}
