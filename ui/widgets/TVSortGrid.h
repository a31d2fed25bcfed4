// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A sortable table of texts: the cells and sort index of TVSortGridCells shown
// through a Qt model, and the view that draws them. A click on a column title
// sorts by it (again: the other way round); only the visible rows are ever
// drawn, so a box of many thousand messages shows at once.
#include "TVSortGridCells.h"

#include <QAbstractTableModel>
#include <QTableView>
#include <functional>

class TVSortGrid : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit TVSortGrid(int columns, QObject *parent = nullptr);

    // Direct access for filling; between BeginUpdate and EndUpdate nothing is
    // redrawn, and EndUpdate shows the result in one go.
    TVSortGridCells &cells() { return m_cells; }
    const TVSortGridCells &cells() const { return m_cells; }
    void BeginUpdate();
    void EndUpdate();
    bool updating() const { return m_suspended > 0; }

    bool SetColCount(int columns);
    bool SetRowCount(int rows);
    void SetCell(int column, int row, const QString &text);
    QString GetCell(int column, int row) const { return m_cells.GetCell(column, row); }
    void DeleteRow(int row);
    void SetSortEnabled(bool on);
    void SetSortColumn(int column);
    void SetSortStyle(SortStyle style);
    void SetDirection(SortDirection direction);
    void TitleClicked(int column);
    int DataRow(int displayRow) { return m_cells.DataRow(displayRow); }

    // Extra roles of a data cell (the font of a spam row, say); the column and
    // the data row are given.
    std::function<QVariant(int column, int dataRow, int role)> OnCellData;

    // The model's row r is the grid's display row r + 1.
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

Q_SIGNALS:
    // The sort column, direction or switch changed (the view moves its mark).
    void sortChanged();

private:
    void changed();

    mutable TVSortGridCells m_cells;
    int m_suspended = 0;
};

class TVSortGridView : public QTableView
{
    Q_OBJECT
public:
    explicit TVSortGridView(QWidget *parent = nullptr);
    void setGrid(TVSortGrid *grid);
    TVSortGrid *grid() const { return m_grid; }

    // Scrolls display row r (1 and up) into view and selects it.
    void SelectRow(int displayRow);
    // The display row of the current selection; 0 when none.
    int selectedDisplayRow() const;
    // Every selected display row, in display order (a view that allows
    // several rows to be selected).
    QList<int> selectedDisplayRows() const;

protected:
    void focusInEvent(QFocusEvent *event) override;

private:
    void showSortMark();

    TVSortGrid *m_grid = nullptr;
};
