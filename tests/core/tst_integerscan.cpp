// SPDX-License-Identifier: GPL-3.0-or-later
// The one decimal reader: what it takes, where it stops and what it makes of
// numbers beyond int.
#include "IntegerScan.h"

#include <QTest>

#include <climits>

Q_DECLARE_METATYPE(IntScan)

class TestIntegerScan : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void scan_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<IntScan>("result");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("consumed"); // bytes the cursor moved
        const auto none = IntScan::NoNumber;
        const auto in = IntScan::InRange;
        const auto clamped = IntScan::Clamped;
        QTest::newRow("empty") << QByteArray() << none << 0 << 0;
        QTest::newRow("blanks only") << QByteArray(" \t") << none << 0 << 0;
        QTest::newRow("sign only") << QByteArray("-") << none << 0 << 0;
        QTest::newRow("blank after the sign") << QByteArray("- 5") << none << 0 << 0;
        QTest::newRow("leading junk") << QByteArray("x12") << none << 0 << 0;
        QTest::newRow("word") << QByteArray("abc") << none << 0 << 0;
        QTest::newRow("plain") << QByteArray("12") << in << 12 << 2;
        QTest::newRow("zero") << QByteArray("0") << in << 0 << 1;
        QTest::newRow("plus") << QByteArray("+7") << in << 7 << 2;
        QTest::newRow("blanks, sign, trailing junk") << QByteArray("  -7x") << in << -7 << 4;
        QTest::newRow("every blank") << QByteArray(" \t\n\v\f\r3") << in << 3 << 7;
        QTest::newRow("stops at a NUL") << QByteArray("1\0002", 3) << in << 1 << 1;
        QTest::newRow("leading zeros") << QByteArray("0000000000000000000042") << in << 42 << 22;
        QTest::newRow("max") << QByteArray("2147483647") << in << INT_MAX << 10;
        QTest::newRow("max + 1") << QByteArray("2147483648 ") << clamped << INT_MAX << 10;
        QTest::newRow("-max") << QByteArray("-2147483647") << in << -INT_MAX << 11;
        // Symmetric: the store's reader has always refused this one.
        QTest::newRow("-max - 1") << QByteArray("-2147483648") << clamped << INT_MIN << 11;
        QTest::newRow("huge") << QByteArray("99999999999999999999.") << clamped << INT_MAX << 20;
        QTest::newRow("huge negative")
            << QByteArray("-99999999999999999999") << clamped << INT_MIN << 21;
    }
    void scan()
    {
        QFETCH(QByteArray, text);
        QFETCH(IntScan, result);
        QFETCH(int, value);
        QFETCH(int, consumed);
        // A copy on the heap without a terminator, so that a read past the end
        // shows under the address sanitizer.
        const std::unique_ptr<char[]> bytes(new char[size_t(text.size()) + 1]);
        std::copy(text.cbegin(), text.cend(), bytes.get());
        const char *cursor = bytes.get();
        int out = -12345;
        QCOMPARE(scanInt(cursor, cursor + text.size(), out), result);
        QCOMPARE(cursor - bytes.get(), qsizetype(consumed));
        QCOMPARE(out, result == IntScan::NoNumber ? -12345 : value);

        // The view form from a position inside a longer text.
        const QByteArray longer = "ab" + text;
        qsizetype pos = 2;
        out = -12345;
        QCOMPARE(scanInt(QByteArrayView(longer), pos, out), result);
        QCOMPARE(pos, qsizetype(2 + consumed));
        QCOMPARE(out, result == IntScan::NoNumber ? -12345 : value);
    }
};

QTEST_GUILESS_MAIN(TestIntegerScan)
#include "tst_integerscan.moc"
