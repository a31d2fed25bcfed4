// SPDX-License-Identifier: GPL-3.0-or-later
// The statistics window: the numbers' and sizes' formats, Refresh, Reset,
// Copy's exact text, the screenshot.
#include "GlobalSettings.h"
#include "TFormStat.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Drives the statistics window through its buttons and labels, and compares what the labels show
// with counters that the test sets itself. A row number ties the two sides together: it picks the
// label in value() and caption(), and counter() turns it into the atomic field behind that label.
// The window reads the counters when it is constructed, so a test fills them first and makes the
// window second; the refresh test breaks that order on purpose. LastReset is a date and has no
// counter, which is why loops over the counters end at ConnectionsOut.
enum Row
{
    MessagesIn,
    BytesIn,
    MessagesFiltered,
    BytesFiltered,
    MessagesSpamMark,
    BytesSpamMark,
    ConnectionsIn,
    ConnectionsOut,
    LastReset,
    MessagesLearningMark
};

// Rows 0 to 7 come from the table and row 9 is picked by name, because row 8 between them is the
// date. Passing LastReset would read past the end of the eight entries. Both branches are lvalues,
// so the caller gets the field itself and can assign to it.
std::atomic<qint64> &counter(StatisticsCounters &c, int row)
{
    // The order must follow Row: ConnectionsOut is 7 and has to be the eighth entry.
    std::atomic<qint64> *fields[] = {&c.MessagesIn,    &c.BytesIn,          &c.MessagesFiltered,
                                     &c.BytesFiltered, &c.MessagesSpamMark, &c.BytesSpamMark,
                                     &c.ConnectionsIn, &c.ConnectionsOut};
    return row == MessagesLearningMark ? c.MessagesLearningMark : *fields[row];
}

// Finds the button by object name and sends it a real mouse click, so the button's own wiring is
// tested too. The name must belong to an existing QPushButton child.
void click(TFormStat &w, const QString &button)
{
    QTest::mouseClick(w.findChild<QPushButton *>(button), Qt::LeftButton);
}

} // namespace

class TestFormStat : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The casts make each value exactly the type its column declares, which QFETCH requires.
    void formats_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<qint64>("value");
        QTest::addColumn<QString>("shown");
        QTest::newRow("0") << int(ConnectionsOut) << qint64(0) << u"0"_s;
        QTest::newRow("999") << int(MessagesIn) << qint64(999) << u"999"_s;
        QTest::newRow("1000") << int(MessagesFiltered) << qint64(1000) << u"1'000"_s;
        // The learning row sits after the date row, so this case covers the separate branch in
        // counter().
        QTest::newRow("learning filter")
            << int(MessagesLearningMark) << qint64(25000) << u"25'000"_s;
        QTest::newRow("1234567") << int(ConnectionsIn) << qint64(1234567) << u"1'234'567"_s;
        QTest::newRow("100 bytes") << int(BytesIn) << qint64(100) << u"100 (0.10k)"_s;
        // 1023 / 1024 is 0.999, which rounds up to 1.00 while the unit stays k.
        QTest::newRow("1023 bytes") << int(BytesIn) << qint64(1023) << u"1'023 (1.00k)"_s;
        // One byte below 1024 * 1024. The unit follows the byte count and not the rounded figure,
        // so this shows 1'024.00k and the next byte switches to M.
        QTest::newRow("1048575 bytes")
            << int(BytesFiltered) << qint64(1048575) << u"1'048'575 (1'024.00k)"_s;
        QTest::newRow("1048576 bytes")
            << int(BytesFiltered) << qint64(1048576) << u"1'048'576 (1.00M)"_s;
        QTest::newRow("5242880 bytes")
            << int(BytesSpamMark) << qint64(5242880) << u"5'242'880 (5.00M)"_s;
        // Above 2'147'483'647, the largest signed 32-bit number; 3000000000 / 1048576 is 2861.02.
        QTest::newRow("past 32 bits")
            << int(BytesIn) << qint64(3000000000) << u"3'000'000'000 (2'861.02M)"_s;
    }
    void formats()
    {
        QFETCH(int, row);
        QFETCH(qint64, value);
        QFETCH(QString, shown);
        StatisticsCounters c;
        counter(c, row) = value;
        TFormStat w(c);
        QCOMPARE(w.value(row)->text(), shown);
        // Plain text keeps the label from reading a value as markup.
        QCOMPARE(w.value(row)->textFormat(), Qt::PlainText);
    }

    void captions()
    {
        StatisticsCounters c;
        TFormStat w(c);
        const QStringList expected{
            u"Messages received:"_s,    u"Bytes received:"_s,
            u"Messages filtered:"_s,    u"Bytes filtered:"_s,
            u"Messages spam-marked:"_s, u"Bytes spam-marked:"_s,
            u"Incoming connections:"_s, u"Outgoing connections:"_s,
            u"Last reset:"_s,           u"Messages marked by the learning filter:"_s};
        // The index is a Row value, so the expected list must keep that order and have at least
        // kRows entries.
        for (int i = 0; i < TFormStat::kRows; ++i)
            QCOMPARE(w.caption(i)->text(), expected[i]);
        QCOMPARE(w.windowTitle(), u"Statistics"_s);
        QVERIFY(w.isModal());
    }

    // A snapshot: new counts show after Refresh (and when shown again).
    void refreshTakesANewSnapshot()
    {
        StatisticsCounters c;
        TFormStat w(c);
        c.MessagesIn = 5;
        // The count was raised after the window was made, so the label still shows the old
        // snapshot.
        QCOMPARE(w.value(MessagesIn)->text(), u"0"_s);
        click(w, u"ButtonRefresh"_s);
        QCOMPARE(w.value(MessagesIn)->text(), u"5"_s);
        c.MessagesIn = 7;
        w.show();
        // No click this time: showing the window is enough to read the counters again.
        QCOMPARE(w.value(MessagesIn)->text(), u"7"_s);
    }

    void resetZeroesEverything()
    {
        StatisticsCounters c;
        // Each counter gets a different non-zero value, 4096 to 4103, so a field that Reset leaves
        // alone is noticed.
        for (int row = MessagesIn; row <= ConnectionsOut; ++row)
            counter(c, row) = 4096 + row;
        c.MessagesLearningMark = 17;
        c.LastReset = QDateTime(QDate(2003, 7, 18), QTime(9, 5, 0));
        TFormStat w(c);
        // The two readings bracket the click, so the new reset time can be checked without knowing
        // it exactly. The old date from 2003 would fall outside.
        const QDateTime before = StatisticsCounters::nowToSeconds();
        click(w, u"ButtonReset"_s);
        const QDateTime after = StatisticsCounters::nowToSeconds();
        for (int row = MessagesIn; row <= ConnectionsOut; ++row) {
            QCOMPARE(counter(c, row).load(), 0);
            // Byte rows keep their size in brackets even at zero.
            const bool bytes = row == BytesIn || row == BytesFiltered || row == BytesSpamMark;
            QCOMPARE(w.value(row)->text(), bytes ? u"0 (0.00k)"_s : u"0"_s);
        }
        QCOMPARE(c.MessagesLearningMark.load(), 0);
        QCOMPARE(w.value(MessagesLearningMark)->text(), u"0"_s);
        QVERIFY(c.LastReset >= before && c.LastReset <= after);
        QVERIFY(w.value(LastReset)->text().endsWith(c.LastReset.toString(u"HH:mm:ss"_s)));
    }

    // "label<TAB>value" lines joined by LF CR, an empty line after each
    // group, LF CR at the end.
    void copyExactText()
    {
        StatisticsCounters c;
        c.MessagesIn = 1000;
        c.BytesIn = 2048;
        c.MessagesFiltered = 3;
        c.BytesFiltered = 5242880;
        c.MessagesSpamMark = 1;
        c.BytesSpamMark = 100;
        c.ConnectionsIn = 12;
        c.ConnectionsOut = 1234567;
        c.MessagesLearningMark = 4;
        c.LastReset = QDateTime(QDate(2026, 3, 14), QTime(9, 5, 7));
        TFormStat w(c);
        click(w, u"ButtonCopy"_s);
        // The date part is taken from the window as it stands; the check below fixes just the time
        // of day.
        const QString reset = w.value(LastReset)->text();
        QVERIFY(reset.endsWith(u"09:05:07"_s));
        // The suffix on the last piece covers the whole run of adjacent literals. The learning
        // line stands alone at the end, with no empty line after it.
        const QString expected = u"Messages received:\t1'000\n\r"
                                 u"Bytes received:\t2'048 (2.00k)\n\r"
                                 u"\n\r"
                                 u"Messages filtered:\t3\n\r"
                                 u"Bytes filtered:\t5'242'880 (5.00M)\n\r"
                                 u"\n\r"
                                 u"Messages spam-marked:\t1\n\r"
                                 u"Bytes spam-marked:\t100 (0.10k)\n\r"
                                 u"\n\r"
                                 u"Incoming connections:\t12\n\r"
                                 u"Outgoing connections:\t1'234'567\n\r"
                                 u"\n\r"
                                 u"Last reset:\t"_s +
                                 reset +
                                 u"\n\r"
                                 u"\n\r"
                                 u"Messages marked by the learning filter:\t4\n\r"_s;
        QCOMPARE(QApplication::clipboard()->text(), expected);
        QCOMPARE(w.copyText(), expected);
    }

    void screenshot()
    {
        StatisticsCounters c;
        c.MessagesIn = 1284;
        c.BytesIn = 48213770;
        c.MessagesFiltered = 311;
        c.BytesFiltered = 2210453;
        c.MessagesSpamMark = 97;
        c.BytesSpamMark = 803214;
        c.MessagesLearningMark = 61;
        c.ConnectionsIn = 412;
        c.ConnectionsOut = 2660;
        c.LastReset = QDateTime(QDate(2026, 1, 5), QTime(8, 30, 0));
        TFormStat w(c);
        w.show();
        // Grabbing waits until the window is really on the screen. The counts and the date are
        // fixed, so the picture shows the same figures on each run.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QString dir = QStringLiteral(QUORVEL_BINARY_DIR "/screenshots");
        // save() does not create folders, so the folder must exist first; mkpath also succeeds if
        // it is already there.
        QDir().mkpath(dir);
        QVERIFY(w.grab().save(dir + u"/statistics-window.png"_s));
    }
};

QTEST_MAIN(TestFormStat)
#include "tst_formstat.moc"
