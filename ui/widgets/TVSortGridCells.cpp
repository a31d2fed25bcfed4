// SPDX-License-Identifier: GPL-3.0-or-later
#include "TVSortGridCells.h"

#include "Translation.h"
#include "UserPrompt.h"

#include <QCollator>
#include <QDateTime>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace {

// Keeps a sortable table's texts in columns of equal length and maps between the order shown and
// the order stored. Setters change texts, keys or sort settings and mark the index stale where the
// order may depend on it; DataRow and DisplayRow rebuild it on the next lookup. A rebuild picks a
// style, reads the sort column through the SortKeys functions or a collator, and stores the
// ascending order and its inverse. Texts never move: descending order is the same index read
// backwards.
void refuse(const char *message)
{
    UserPrompt::error(Tr("Other", TVSortGridCells::kErrorCaption), Tr("Other", message));
}

// Day zero of the date-time values the grid sorts by.
const qint64 kDayZero = QDate(1899, 12, 30).toJulianDay();

// Returns the time as a fraction of a day, so it can be added to a whole day number: 6:00 is
// 21600000 ms of 86400000, which gives 0.25.
std::optional<double> timeOfDay(const QString &text)
{
    for (const char *format : {"h:mm:ss", "h:mm", "h:mm:ss.zzz"}) {
        const QTime t = QTime::fromString(text, QLatin1String(format));
        if (t.isValid())
            return t.msecsSinceStartOfDay() / 86400000.0;
    }
    return std::nullopt;
}

} // namespace

namespace SortKeys {

std::optional<double> number(const QString &text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    // NaN is refused although it parses: it has no place in an ordering, and in the key lists it
    // marks a cell without a key.
    if (!ok || std::isnan(v))
        return std::nullopt;
    return v;
}

std::optional<double> time(const QString &text)
{
    return timeOfDay(text.trimmed());
}

std::optional<double> dateTime(const QString &text)
{
    const QString t = text.trimmed();
    // A time alone is tried first and gets no day part, so it lies between 0 and 1 and sorts
    // before dates later than day zero.
    if (const auto tod = timeOfDay(t))
        return tod;
    // The first blank separates date from time; trimming the rest allows several blanks between
    // them.
    const qsizetype blank = t.indexOf(QLatin1Char(' '));
    const QString datePart = blank < 0 ? t : t.left(blank);
    const QString timePart = blank < 0 ? QString() : t.mid(blank + 1).trimmed();
    QDate d;
    for (const char *format : {"d.M.yyyy", "yyyy-M-d", "d/M/yyyy", "d.M.yy"}) {
        d = QDate::fromString(datePart, QLatin1String(format));
        if (d.isValid())
            break;
    }
    if (!d.isValid())
        return std::nullopt;
    // Counted from day zero, 1.1.1900 is 2, and "1.1.1900 12:00" becomes 2.5.
    double value = double(d.toJulianDay() - kDayZero);
    if (!timePart.isEmpty()) {
        const auto tod = timeOfDay(timePart);
        // A date followed by something that is no time is rejected whole, not sorted by its date
        // alone.
        if (!tod)
            return std::nullopt;
        value += *tod;
    }
    return value;
}

std::optional<double> ipMask(const QString &text)
{
    static const QRegularExpression shape(QStringLiteral(
        R"(^\s*(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})(?:/(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3}))?\s*$)"));
    const QRegularExpressionMatch m = shape.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    quint32 value = 0;
    for (int i = 1; i <= 4; ++i) {
        const int octet = m.captured(i).toInt();
        // Without a mask the entry is the address alone.
        const int mask = m.captured(i + 4).isEmpty() ? 255 : m.captured(i + 4).toInt();
        // The pattern admits up to three digits, so values such as 999 have to be stopped here.
        if (octet > 255 || mask > 255)
            return std::nullopt;
        value = (value << 8) | quint32(octet & mask);
    }
    return double(value);
}

} // namespace SortKeys

// Unlike the setters, this brings bad counts into range silently. Row 0 exists from the start, and
// each column's texts hold exactly m_rows entries, which the other methods rely on when they
// index.
TVSortGridCells::TVSortGridCells(int columns, int rows)
{
    m_columns.resize(std::clamp(columns, 1, kMaxColumns));
    m_rows = std::max(rows, 1);
    for (Column &c : m_columns)
        c.texts.resize(m_rows);
}

bool TVSortGridCells::SetColCount(int columns)
{
    if (columns > kMaxColumns) {
        refuse("TVSortGrid: Number of columns can't be greater whan 100");
        return false;
    }
    if (columns < 1) {
        refuse("TVSortGrid: Number of columns can't be less whan 1");
        return false;
    }
    const int old = GetColCount();
    m_columns.resize(columns);
    // Added columns start with empty texts for all rows; their key lists stay empty.
    for (int c = old; c < columns; ++c)
        m_columns[c].texts.resize(m_rows);
    invalidate();
    return true;
}

bool TVSortGridCells::SetRowCount(int rows)
{
    if (rows < 1) {
        refuse("TVSortGrid: Number of rows can't be less whan 1");
        return false;
    }
    m_rows = rows;
    for (Column &c : m_columns) {
        c.texts.resize(rows);
        // Key lists are either empty or as long as the texts. New rows get NaN, so they are sorted
        // by their text until a key is set.
        if (!c.keys.isEmpty())
            c.keys.resize(rows, std::nan(""));
    }
    invalidate();
    return true;
}

// Positions outside the table are ignored. A key set earlier for the cell stays and still outranks
// the new text in the styles that use keys.
void TVSortGridCells::SetCell(int column, int row, const QString &text)
{
    if (column < 0 || column >= GetColCount() || row < 0 || row >= m_rows)
        return;
    m_columns[column].texts[row] = text;
    // The title row takes no part in sorting, so changing it keeps the index.
    if (column == m_sortColumn && row > 0)
        invalidate();
}

QString TVSortGridCells::GetCell(int column, int row) const
{
    if (column < 0 || column >= GetColCount() || row < 0 || row >= m_rows)
        return {};
    return m_columns[column].texts[row];
}

// The first key allocates the list for the whole column, with NaN in the other rows. Passing NaN
// takes a cell's key away again.
void TVSortGridCells::SetCellKey(int column, int row, double key)
{
    if (column < 0 || column >= GetColCount() || row < 0 || row >= m_rows)
        return;
    Column &c = m_columns[column];
    if (c.keys.isEmpty())
        c.keys.resize(m_rows, std::nan(""));
    c.keys[row] = key;
    if (column == m_sortColumn)
        invalidate();
}

void TVSortGridCells::DeleteRow(int row)
{
    // The last remaining row can't be deleted, which keeps m_rows at 1 or more.
    if (row < 0 || row >= m_rows || m_rows <= 1)
        return;
    for (Column &c : m_columns) {
        c.texts.remove(row);
        if (!c.keys.isEmpty())
            c.keys.remove(row);
    }
    --m_rows;
    invalidate();
}

void TVSortGridCells::SetSortEnabled(bool on)
{
    m_sortEnabled = on;
    invalidate();
}

void TVSortGridCells::SetSortColumn(int column)
{
    m_sortColumn = column;
    invalidate();
}

void TVSortGridCells::SetSortStyle(SortStyle style)
{
    m_style = style;
    invalidate();
}

void TVSortGridCells::SetDirection(SortDirection direction)
{
    m_direction = direction;
    invalidate();
}

void TVSortGridCells::TitleClicked(int column)
{
    if (column == m_sortColumn)
        m_direction = m_direction == SortDirection::Ascending ? SortDirection::Descending
                                                              : SortDirection::Ascending;
    else
        m_direction = SortDirection::Ascending;
    m_sortColumn = column;
    m_sortEnabled = true;
    invalidate();
}

std::optional<double> TVSortGridCells::keyOf(const Column &column, int row) const
{
    if (column.keys.isEmpty() || std::isnan(column.keys[row]))
        return std::nullopt;
    return column.keys[row];
}

// A style is chosen only if every data row has a key or reads in it, so "1", "2" and an empty cell
// give Text. With no data rows, or with keys in all of them, the first test passes and the result
// is Number.
SortStyle TVSortGridCells::detect(int column) const
{
    const Column &c = m_columns[column];
    auto all = [&](std::optional<double> (*read)(const QString &)) {
        for (int r = 1; r < m_rows; ++r) {
            if (!keyOf(c, r) && !read(c.texts[r]))
                return false;
        }
        return true;
    };
    if (all(&SortKeys::number))
        return SortStyle::Number;
    if (all(&SortKeys::dateTime))
        return SortStyle::DateTime;
    if (all(&SortKeys::time))
        return SortStyle::Time;
    return SortStyle::Text;
}

// Needed when OnGetSortStyle would answer differently than before: that function is asked only
// during a rebuild, and nothing here notices such a change.
void TVSortGridCells::Resort()
{
    invalidate();
    ensureIndex();
}

void TVSortGridCells::ensureIndex()
{
    if (m_indexValid && m_index.size() == m_rows - 1)
        return;
    m_index.resize(m_rows - 1);
    // Data rows are numbered from 1, so with four rows the index starts as 1, 2, 3.
    for (int i = 0; i < m_rows - 1; ++i)
        m_index[i] = i + 1;
    // SetSortColumn stores any number, and the column count may shrink later, so the column is
    // brought into range before use.
    const int column = std::clamp(m_sortColumn, 0, GetColCount() - 1);
    SortStyle style = m_style;
    // The owner's answer replaces m_style altogether; if it is Automatic, the cells decide.
    if (OnGetSortStyle)
        style = OnGetSortStyle(column);
    if (style == SortStyle::Automatic)
        style = detect(column);
    m_usedStyle = style;
    const Column &c = m_columns[column];
    if (style == SortStyle::Text) {
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseSensitive);
        QList<QCollatorSortKey> keys;
        keys.reserve(m_rows);
        // The title row gets a sort key too, only so that keys can be indexed by data row.
        // Building the keys once spares collating the texts at each comparison.
        for (int r = 0; r < m_rows; ++r)
            keys.append(collator.sortKey(c.texts[r]));
        // Stable sorting leaves equal cells in data row order.
        std::stable_sort(m_index.begin(), m_index.end(),
                         [&](int a, int b) { return keys[a].compare(keys[b]) < 0; });
    } else {
        std::optional<double> (*read)(const QString &) =
            style == SortStyle::Number     ? &SortKeys::number
            : style == SortStyle::DateTime ? &SortKeys::dateTime
            : style == SortStyle::Time     ? &SortKeys::time
                                           : &SortKeys::ipMask;
        // Address cells are always read from their text; a key set for them is ignored.
        const bool useKeys = style != SortStyle::IpMask;
        QList<std::optional<double>> values(m_rows);
        for (int r = 1; r < m_rows; ++r) {
            const auto key = useKeys ? keyOf(c, r) : std::nullopt;
            values[r] = key ? key : read(c.texts[r]);
        }
        // Cells that do not read in the style come first, among themselves by text.
        std::stable_sort(m_index.begin(), m_index.end(), [&](int a, int b) {
            // Unreadable cells form a group of their own, so a value is never compared with a text
            // and the ordering stays consistent.
            if (values[a].has_value() != values[b].has_value())
                return !values[a].has_value();
            if (!values[a])
                return c.texts[a] < c.texts[b];
            return *values[a] < *values[b];
        });
    }
    // Entry 0 belongs to the title row and is not used, as DisplayRow returns early for it.
    m_inverse.resize(m_rows);
    for (int i = 0; i < m_index.size(); ++i)
        m_inverse[m_index[i]] = i;
    m_indexValid = true;
}

int TVSortGridCells::DataRow(int displayRow)
{
    if (displayRow <= 0 || !m_sortEnabled || displayRow >= m_rows)
        return displayRow;
    ensureIndex();
    if (m_direction == SortDirection::Ascending)
        return m_index[displayRow - 1];
    // With data rows 3, 1, 2 in ascending order, display row 1 is data row 3 ascending and
    // m_index[2], data row 2, descending.
    return m_index[(m_rows - 1) - displayRow];
}

int TVSortGridCells::DisplayRow(int dataRow)
{
    if (dataRow <= 0 || !m_sortEnabled || dataRow >= m_rows)
        return dataRow;
    ensureIndex();
    const int position = m_inverse[dataRow];
    if (m_direction == SortDirection::Ascending)
        return position + 1;
    // Mirrors DataRow: in an order of 3, 1, 2, data row 3 has position 0 and so display row 3 when
    // descending.
    return (m_rows - 1) - position;
}
