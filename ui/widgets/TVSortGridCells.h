// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The texts of a sortable grid and its sort index, without any widget: row 0
// holds the column titles, rows 1 and up the data. The grid model shows the
// data rows in the order DataRow gives.
#include <QList>
#include <QString>
#include <functional>
#include <optional>

enum class SortStyle
{
    Automatic = 0,
    Text = 1,
    Number = 2,
    DateTime = 3,
    Time = 4,
    IpMask = 5,
};

enum class SortDirection
{
    Ascending = 0,
    Descending = 1,
};

class TVSortGridCells
{
public:
    static constexpr int kMaxColumns = 100;
    static constexpr const char *kErrorCaption = "TVSortGrid error";

    TVSortGridCells(int columns = 1, int rows = 1);

    // Out-of-range counts are refused with an error box; the size stays.
    bool SetColCount(int columns);
    int GetColCount() const { return int(m_columns.size()); }
    bool SetRowCount(int rows);
    int GetRowCount() const { return m_rows; }

    void SetCell(int column, int row, const QString &text);
    QString GetCell(int column, int row) const;
    // A value to sort the cell by in the number, date and time styles instead
    // of reading its text (a date shown as "ddd, hh:mm" does not read back).
    void SetCellKey(int column, int row, double key);
    void DeleteRow(int row);

    void SetSortEnabled(bool on);
    bool SortEnabled() const { return m_sortEnabled; }
    void SetSortColumn(int column);
    int GetSortColumn() const { return m_sortColumn; }
    void SetSortStyle(SortStyle style);
    SortStyle GetSortStyle() const { return m_style; }
    void SetDirection(SortDirection direction);
    SortDirection GetDirection() const { return m_direction; }
    // A click on column's title: the same column flips the direction, another
    // one sorts ascending; sorting is switched on.
    void TitleClicked(int column);

    // The owner's style for a column; Automatic detects it from the cells.
    std::function<SortStyle(int column)> OnGetSortStyle;

    // The data row shown at display row r (row 0 and everything while sorting
    // is off map to themselves).
    int DataRow(int displayRow);
    // The display row of a data row (the inverse of DataRow).
    int DisplayRow(int dataRow);
    // The style the last sort used (detected when automatic).
    SortStyle UsedStyle() const { return m_usedStyle; }
    // Rebuilds the sort index now.
    void Resort();

private:
    struct Column
    {
        QList<QString> texts;
        QList<double> keys; // empty until a key is set; NaN: none
    };
    std::optional<double> keyOf(const Column &column, int row) const;
    SortStyle detect(int column) const;
    void invalidate() { m_indexValid = false; }
    void ensureIndex();

    QList<Column> m_columns;
    int m_rows = 1;
    bool m_sortEnabled = false;
    int m_sortColumn = 0;
    SortStyle m_style = SortStyle::Automatic;
    SortStyle m_usedStyle = SortStyle::Automatic;
    SortDirection m_direction = SortDirection::Ascending;
    QList<int> m_index;   // data rows in ascending sorted order
    QList<int> m_inverse; // data row -> position in m_index
    bool m_indexValid = false;
};

// How the fixed styles read a cell; nullopt when it does not read.
namespace SortKeys {
std::optional<double> number(const QString &text);
// Days since day zero plus the fraction of the day; a time alone is on day zero.
std::optional<double> dateTime(const QString &text);
std::optional<double> time(const QString &text);
// "a.b.c.d/m.m.m.m": the address ANDed with the mask, first octet highest.
std::optional<double> ipMask(const QString &text);
} // namespace SortKeys
