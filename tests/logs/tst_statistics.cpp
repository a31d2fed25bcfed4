// SPDX-License-Identifier: GPL-3.0-or-later
// The statistics window's figures and the text it copies.
#include "GlobalSettings.h"
#include "Statistics.h"

#include <QLocale>
#include <QTest>

// Pins the exact bytes that Statistics produces, first for single figures and then for the whole
// copied text. The two _data slots feed rows to the slot of the same name, which formats one value
// and compares it. The last slot drives counters through reset, rows and copyText in that order.
class TestStatistics : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void numbers_data()
    {
        QTest::addColumn<qint64>("value");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("0") << qint64(0) << QByteArray("0");
        QTest::newRow("999") << qint64(999) << QByteArray("999");
        QTest::newRow("1000") << qint64(1000) << QByteArray("1'000");
        QTest::newRow("1234567") << qint64(1234567) << QByteArray("1'234'567");
        // Above 4294967295, so a value cut to 32 bits anywhere in the formatting would show here.
        QTest::newRow("past 32 bits") << qint64(9876543210) << QByteArray("9'876'543'210");
    }
    void numbers()
    {
        QFETCH(qint64, value);
        QFETCH(QByteArray, expected);
        QCOMPARE(Statistics::formatNumber(value), expected);
    }

    void bytes_data()
    {
        QTest::addColumn<qint64>("value");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("0") << qint64(0) << QByteArray("0 (0.00k)");
        QTest::newRow("100") << qint64(100) << QByteArray("100 (0.10k)");
        // 1023 / 1024 is 0.999, which two decimals round up to 1.00 although the value is still
        // below 1k.
        QTest::newRow("1023") << qint64(1023) << QByteArray("1'023 (1.00k)");
        QTest::newRow("2048") << qint64(2048) << QByteArray("2'048 (2.00k)");
        // The unit goes by the byte count, not by the rounded figure: one byte short of 1048576
        // stays in k, and the scaled figure is grouped as well.
        QTest::newRow("just under 1M") << qint64(1048575) << QByteArray("1'048'575 (1'024.00k)");
        QTest::newRow("1M") << qint64(1048576) << QByteArray("1'048'576 (1.00M)");
        QTest::newRow("5M") << qint64(5242880) << QByteArray("5'242'880 (5.00M)");
        // M is the largest unit here: 3221225472 / 1048576 gives 3'072.00M.
        QTest::newRow("3G") << qint64(3221225472) << QByteArray("3'221'225'472 (3'072.00M)");
    }
    void bytes()
    {
        QFETCH(qint64, value);
        QFETCH(QByteArray, expected);
        QCOMPARE(Statistics::formatBytes(value), expected);
    }

    void decimalSeparator()
    {
        // The second argument replaces only the decimal point; the thousands mark stays an
        // apostrophe.
        QCOMPARE(Statistics::formatBytes(2048, ','), QByteArray("2'048 (2,00k)"));
    }

    void copyTextAfterReset()
    {
        StatisticsCounters c;
        c.MessagesIn = 12;
        c.BytesIn = 2048;
        c.MessagesLearningMark = 3;
        c.reset(QDateTime(QDate(2003, 7, 18), QTime(9, 5, 0)));
        QCOMPARE(c.MessagesIn.load(), 0);
        QCOMPARE(c.BytesIn.load(), 0);
        const QList<Statistics::Row> rows = Statistics::rows(c);
        // Read only after rows() has run, so this covers what reset and rows together leave in the
        // counter.
        QCOMPARE(c.MessagesLearningMark.load(), 0);
        // Ten labelled lines; the five blank lines in the copied text are not rows.
        QCOMPARE(rows.size(), 10);
        // The date is written in the system's short format.
        const QByteArray date =
            QLocale::system().toString(QDate(2003, 7, 18), QLocale::ShortFormat).toLatin1();
        const QByteArray expected = "Messages received:\t0\n\r"
                                    "Bytes received:\t0 (0.00k)\n\r"
                                    "\n\r"
                                    "Messages filetered:\t0\n\r"
                                    "Bytes filtered:\t0 (0.00k)\n\r"
                                    "\n\r"
                                    "Messages spam-marked:\t0\n\r"
                                    "Bytes spam-marked:\t0 (0.00k)\n\r"
                                    "\n\r"
                                    "Incoming connections:\t0\n\r"
                                    "Outgoing connections:\t0\n\r"
                                    "\n\r"
                                    "Last reset:\t" +
                                    date +
                                    " 09:05:00\n\r"
                                    "\n\r"
                                    "Messages marked by the learning filter:\t0\n\r";
        QCOMPARE(Statistics::copyText(rows), expected);
    }
};

QTEST_GUILESS_MAIN(TestStatistics)
#include "tst_statistics.moc"
