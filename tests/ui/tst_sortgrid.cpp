// SPDX-License-Identifier: GPL-3.0-or-later
// The sortable grid: sort styles, direction, title clicks, display and data
// rows, the count limits, and the model the view draws from.
#include "RecordingPrompt.h"
#include "TVSortGrid.h"

#include <QFocusEvent>
#include <QHeaderView>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The data rows' texts of a column in display order.
QStringList shown(TVSortGridCells &cells, int column = 0)
{
    QStringList out;
    for (int r = 1; r < cells.GetRowCount(); ++r)
        out << cells.GetCell(column, cells.DataRow(r));
    return out;
}

TVSortGridCells column(const QStringList &texts)
{
    TVSortGridCells cells(2, int(texts.size()) + 1);
    for (int i = 0; i < texts.size(); ++i)
        cells.SetCell(0, i + 1, texts[i]);
    return cells;
}

} // namespace

class TestSortGrid : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void styles_data()
    {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<int>("style");
        QTest::addColumn<QStringList>("ascending");
        const QStringList numbers{u"10"_s, u"9"_s, u"100"_s};
        QTest::newRow("number") << numbers << int(SortStyle::Number)
                                << QStringList{u"9"_s, u"10"_s, u"100"_s};
        QTest::newRow("automatic numbers")
            << numbers << int(SortStyle::Automatic) << QStringList{u"9"_s, u"10"_s, u"100"_s};
        QTest::newRow("text") << numbers << int(SortStyle::Text)
                              << QStringList{u"10"_s, u"100"_s, u"9"_s};
        QTest::newRow("date and time")
            << QStringList{u"02.01.2026 10:00"_s, u"31.12.2025 23:59"_s, u"02.01.2026 09:00"_s}
            << int(SortStyle::DateTime)
            << QStringList{u"31.12.2025 23:59"_s, u"02.01.2026 09:00"_s, u"02.01.2026 10:00"_s};
        QTest::newRow("automatic dates")
            << QStringList{u"02.01.2026"_s, u"31.12.2025"_s, u"01.01.2026"_s}
            << int(SortStyle::Automatic)
            << QStringList{u"31.12.2025"_s, u"01.01.2026"_s, u"02.01.2026"_s};
        QTest::newRow("a time alone is on day zero")
            << QStringList{u"01.01.2000 00:00"_s, u"23:00:00"_s} << int(SortStyle::DateTime)
            << QStringList{u"23:00:00"_s, u"01.01.2000 00:00"_s};
        QTest::newRow("time") << QStringList{u"10:00:01"_s, u"9:59:59"_s, u"10:00:00"_s}
                              << int(SortStyle::Time)
                              << QStringList{u"9:59:59"_s, u"10:00:00"_s, u"10:00:01"_s};
        QTest::newRow("ip with mask")
            << QStringList{u"10.0.0.1/255.255.255.0"_s, u"9.0.0.0/255.0.0.0"_s,
                           u"10.0.0.2/255.255.255.255"_s}
            << int(SortStyle::IpMask)
            << QStringList{u"9.0.0.0/255.0.0.0"_s, u"10.0.0.1/255.255.255.0"_s,
                           u"10.0.0.2/255.255.255.255"_s};
        QTest::newRow("masked bits do not count")
            << QStringList{u"10.0.0.200/255.255.255.0"_s, u"10.0.0.7/255.255.255.255"_s}
            << int(SortStyle::IpMask)
            << QStringList{u"10.0.0.200/255.255.255.0"_s, u"10.0.0.7/255.255.255.255"_s};
        QTest::newRow("unreadable cells first, by text")
            << QStringList{u"7"_s, u"n/a"_s, u"3"_s, u"-"_s} << int(SortStyle::Number)
            << QStringList{u"-"_s, u"n/a"_s, u"3"_s, u"7"_s};
    }

    void styles()
    {
        QFETCH(QStringList, texts);
        QFETCH(int, style);
        QFETCH(QStringList, ascending);
        TVSortGridCells cells = column(texts);
        cells.SetSortStyle(SortStyle(style));
        cells.SetSortEnabled(true);
        QCOMPARE(shown(cells), ascending);
        cells.SetDirection(SortDirection::Descending);
        QStringList descending = ascending;
        std::reverse(descending.begin(), descending.end());
        QCOMPARE(shown(cells), descending);
    }

    void titleClicks()
    {
        TVSortGridCells cells(2, 4);
        const QStringList names{u"b"_s, u"c"_s, u"a"_s};
        const QStringList dates{u"03.01.2026"_s, u"01.01.2026"_s, u"02.01.2026"_s};
        for (int i = 0; i < 3; ++i) {
            cells.SetCell(0, i + 1, dates[i]);
            cells.SetCell(1, i + 1, names[i]);
        }
        // Column 0 is the sort column from the start: its first click flips.
        cells.SetSortColumn(1);
        cells.TitleClicked(0);
        QVERIFY(cells.SortEnabled());
        QCOMPARE(cells.GetDirection(), SortDirection::Ascending);
        QCOMPARE(shown(cells), (QStringList{u"01.01.2026"_s, u"02.01.2026"_s, u"03.01.2026"_s}));
        QCOMPARE(cells.UsedStyle(), SortStyle::DateTime);
        cells.TitleClicked(0);
        QCOMPARE(cells.GetDirection(), SortDirection::Descending);
        QCOMPARE(shown(cells), (QStringList{u"03.01.2026"_s, u"02.01.2026"_s, u"01.01.2026"_s}));
        // Another title sorts ascending, and detects its own style.
        cells.TitleClicked(1);
        QCOMPARE(cells.GetDirection(), SortDirection::Ascending);
        QCOMPARE(cells.GetSortColumn(), 1);
        QCOMPARE(shown(cells, 1), (QStringList{u"a"_s, u"b"_s, u"c"_s}));
        QCOMPARE(cells.UsedStyle(), SortStyle::Text);
    }

    void dataAndDisplayRows()
    {
        TVSortGridCells cells = column({u"30"_s, u"10"_s, u"20"_s});
        // Sorting off: every row is itself.
        for (int r = 0; r < 5; ++r)
            QCOMPARE(cells.DataRow(r), r);
        cells.SetSortEnabled(true);
        QCOMPARE(cells.DataRow(0), 0);
        QCOMPARE(cells.DataRow(1), 2); // u"10"_s
        QCOMPARE(cells.DataRow(3), 1); // u"30"_s
        cells.SetDirection(SortDirection::Descending);
        QCOMPARE(cells.DataRow(1), 1); // the last entry shows first
        QCOMPARE(cells.DataRow(3), 2);
        for (int r = 1; r < 4; ++r)
            QCOMPARE(cells.DisplayRow(cells.DataRow(r)), r);
        // A changed cell of the sort column re-sorts before the next answer.
        cells.SetCell(0, 2, u"40"_s);
        QCOMPARE(shown(cells), (QStringList{u"40"_s, u"30"_s, u"20"_s}));
        // Rows added or removed re-sort too.
        cells.SetRowCount(5);
        cells.SetCell(0, 4, u"50"_s);
        QCOMPARE(shown(cells), (QStringList{u"50"_s, u"40"_s, u"30"_s, u"20"_s}));
        cells.DeleteRow(1);
        QCOMPARE(shown(cells), (QStringList{u"50"_s, u"40"_s, u"20"_s}));
    }

    void keysSortWhatTextsCannotSay()
    {
        // u"ddd, hh:mm"_s does not read back as a date; the keys keep the order.
        TVSortGridCells cells = column({u"Mon, 10:00"_s, u"12:00:00"_s, u"01.01.2026 08:00"_s});
        cells.SetCellKey(0, 1, 300);
        cells.SetCellKey(0, 2, 400);
        cells.SetCellKey(0, 3, 100);
        cells.SetSortStyle(SortStyle::DateTime);
        cells.SetSortEnabled(true);
        QCOMPARE(shown(cells),
                 (QStringList{u"01.01.2026 08:00"_s, u"Mon, 10:00"_s, u"12:00:00"_s}));
    }

    void limits_data()
    {
        QTest::addColumn<bool>("rows");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("message");
        QTest::newRow("no rows") << true << 0
                                 << u"TVSortGrid: Number of rows can't be less whan 1"_s;
        QTest::newRow("101 columns")
            << false << 101 << u"TVSortGrid: Number of columns can't be greater whan 100"_s;
        QTest::newRow("no columns")
            << false << 0 << u"TVSortGrid: Number of columns can't be less whan 1"_s;
    }

    void limits()
    {
        QFETCH(bool, rows);
        QFETCH(int, count);
        QFETCH(QString, message);
        RecordingPrompt prompt;
        TVSortGridCells cells(3, 4);
        cells.SetCell(2, 3, u"kept"_s);
        QVERIFY(!(rows ? cells.SetRowCount(count) : cells.SetColCount(count)));
        QCOMPARE(prompt.requests.size(), 1);
        QCOMPARE(prompt.requests[0].caption, u"TVSortGrid error"_s);
        QCOMPARE(prompt.requests[0].text, message);
        QCOMPARE(cells.GetRowCount(), 4);
        QCOMPARE(cells.GetColCount(), 3);
        QCOMPARE(cells.GetCell(2, 3), u"kept"_s);
        // Outside the table: nothing stored, nothing read.
        cells.SetCell(3, 1, u"x"_s);
        cells.SetCell(0, 4, u"x"_s);
        QCOMPARE(cells.GetCell(3, 1), QString());
        QCOMPARE(cells.GetCell(-1, 1), QString());
    }

    void modelShowsTheSortedRows()
    {
        TVSortGrid grid(2);
        grid.BeginUpdate();
        grid.cells().SetRowCount(4);
        grid.cells().SetCell(0, 0, u"N"_s);
        const QStringList values{u"2"_s, u"3"_s, u"1"_s};
        for (int i = 0; i < 3; ++i) {
            grid.cells().SetCell(0, i + 1, values[i]);
            grid.cells().SetCell(1, i + 1, u"row "_s + values[i]);
        }
        grid.cells().SetSortEnabled(true);
        grid.EndUpdate();
        QCOMPARE(grid.rowCount(), 3);
        QCOMPARE(grid.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), u"N"_s);
        QCOMPARE(grid.index(0, 1).data().toString(), u"row 1"_s);
        QCOMPARE(grid.index(2, 1).data().toString(), u"row 3"_s);
        grid.TitleClicked(0);
        QCOMPARE(grid.index(0, 1).data().toString(), u"row 3"_s);

        // The view's title click goes through the grid, and SelectRow selects.
        TVSortGridView view;
        view.setGrid(&grid);
        view.resize(300, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTest::mouseClick(view.horizontalHeader()->viewport(), Qt::LeftButton, {},
                          QPoint(view.horizontalHeader()->sectionViewportPosition(1) + 5, 5));
        QCOMPARE(grid.cells().GetSortColumn(), 1);
        QCOMPARE(grid.cells().GetDirection(), SortDirection::Ascending);
        QCOMPARE(view.horizontalHeader()->sortIndicatorSection(), 1);
        view.SelectRow(2);
        QCOMPARE(view.selectedDisplayRow(), 2);
        QCOMPARE(grid.GetCell(1, grid.DataRow(view.selectedDisplayRow())), u"row 2"_s);
    }

    // Reached by the keyboard with nothing selected, a list selects its
    // current row (or the first), so that its keys act at once; a click
    // selects what it hits by itself.
    void keyboardFocusSelects_data()
    {
        QTest::addColumn<int>("reason");
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("selected");
        QTest::newRow("tab") << int(Qt::TabFocusReason) << 0 << 1;
        QTest::newRow("tab, current row 3") << int(Qt::TabFocusReason) << 3 << 3;
        QTest::newRow("back tab") << int(Qt::BacktabFocusReason) << 0 << 1;
        QTest::newRow("mouse") << int(Qt::MouseFocusReason) << 0 << 0;
    }
    void keyboardFocusSelects()
    {
        QFETCH(int, reason);
        QFETCH(int, current);
        QFETCH(int, selected);
        TVSortGrid grid(2);
        grid.BeginUpdate();
        grid.cells().SetRowCount(4);
        for (int i = 1; i <= 3; ++i)
            grid.cells().SetCell(1, i, u"row %1"_s.arg(i));
        grid.EndUpdate();
        TVSortGridView view;
        view.setGrid(&grid);
        if (current > 0)
            view.selectionModel()->setCurrentIndex(grid.index(current - 1, 0),
                                                   QItemSelectionModel::NoUpdate);
        QCOMPARE(view.selectedDisplayRow(), 0);
        QFocusEvent in(QEvent::FocusIn, Qt::FocusReason(reason));
        QCoreApplication::sendEvent(&view, &in);
        QCOMPARE(view.selectedDisplayRow(), selected);
        // A selection there already stays.
        view.SelectRow(2);
        QCoreApplication::sendEvent(&view, &in);
        QCOMPARE(view.selectedDisplayRow(), 2);
    }
};

QTEST_MAIN(TestSortGrid)
#include "tst_sortgrid.moc"
