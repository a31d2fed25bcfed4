// SPDX-License-Identifier: GPL-3.0-or-later
#include "Charset.h"
#include "Cyrillic.h"

#include <QSet>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Checks the KOI8-R and Windows-1251 conversions against tables written out here, apart from those
// the converters use themselves. A letter row carries one Unicode code point with its byte in both
// code pages and drives KoiToWin and the Charset functions together. The other tests cover the
// bytes that no letter row names, lower-casing in Windows-1251, and the way from KOI8-R to Unicode
// and back for all 256 bytes. The tests share nothing but the constant tables, so they can run in
// any order.
struct KoiLetter
{
    char16_t unicode;
    unsigned char koi;
    unsigned char win;
};

// The 66 Russian letters in the published KOI8-R (RFC 1489) and Windows-1251
// code pages.
constexpr KoiLetter kLetters[66] = {
    {0x0451, 0xA3, 0xB8}, {0x0401, 0xB3, 0xA8}, {0x044E, 0xC0, 0xFE}, {0x0430, 0xC1, 0xE0},
    {0x0431, 0xC2, 0xE1}, {0x0446, 0xC3, 0xF6}, {0x0434, 0xC4, 0xE4}, {0x0435, 0xC5, 0xE5},
    {0x0444, 0xC6, 0xF4}, {0x0433, 0xC7, 0xE3}, {0x0445, 0xC8, 0xF5}, {0x0438, 0xC9, 0xE8},
    {0x0439, 0xCA, 0xE9}, {0x043A, 0xCB, 0xEA}, {0x043B, 0xCC, 0xEB}, {0x043C, 0xCD, 0xEC},
    {0x043D, 0xCE, 0xED}, {0x043E, 0xCF, 0xEE}, {0x043F, 0xD0, 0xEF}, {0x044F, 0xD1, 0xFF},
    {0x0440, 0xD2, 0xF0}, {0x0441, 0xD3, 0xF1}, {0x0442, 0xD4, 0xF2}, {0x0443, 0xD5, 0xF3},
    {0x0436, 0xD6, 0xE6}, {0x0432, 0xD7, 0xE2}, {0x044C, 0xD8, 0xFC}, {0x044B, 0xD9, 0xFB},
    {0x0437, 0xDA, 0xE7}, {0x0448, 0xDB, 0xF8}, {0x044D, 0xDC, 0xFD}, {0x0449, 0xDD, 0xF9},
    {0x0447, 0xDE, 0xF7}, {0x044A, 0xDF, 0xFA}, {0x042E, 0xE0, 0xDE}, {0x0410, 0xE1, 0xC0},
    {0x0411, 0xE2, 0xC1}, {0x0426, 0xE3, 0xD6}, {0x0414, 0xE4, 0xC4}, {0x0415, 0xE5, 0xC5},
    {0x0424, 0xE6, 0xD4}, {0x0413, 0xE7, 0xC3}, {0x0425, 0xE8, 0xD5}, {0x0418, 0xE9, 0xC8},
    {0x0419, 0xEA, 0xC9}, {0x041A, 0xEB, 0xCA}, {0x041B, 0xEC, 0xCB}, {0x041C, 0xED, 0xCC},
    {0x041D, 0xEE, 0xCD}, {0x041E, 0xEF, 0xCE}, {0x041F, 0xF0, 0xCF}, {0x042F, 0xF1, 0xDF},
    {0x0420, 0xF2, 0xD0}, {0x0421, 0xF3, 0xD1}, {0x0422, 0xF4, 0xD2}, {0x0423, 0xF5, 0xD3},
    {0x0416, 0xF6, 0xC6}, {0x0412, 0xF7, 0xC2}, {0x042C, 0xF8, 0xDC}, {0x042B, 0xF9, 0xDB},
    {0x0417, 0xFA, 0xC7}, {0x0428, 0xFB, 0xD8}, {0x042D, 0xFC, 0xDD}, {0x0429, 0xFD, 0xD9},
    {0x0427, 0xFE, 0xD7}, {0x042A, 0xFF, 0xDA},
};

// Capital and small letter pairs of Windows-1251 beyond ASCII.
constexpr std::pair<unsigned char, unsigned char> kWinCase[47] = {
    {0x80, 0x90}, {0x81, 0x83}, {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8D, 0x9D}, {0x8E, 0x9E},
    {0x8F, 0x9F}, {0xA1, 0xA2}, {0xA3, 0xBC}, {0xA5, 0xB4}, {0xA8, 0xB8}, {0xAA, 0xBA},
    {0xAF, 0xBF}, {0xB2, 0xB3}, {0xBD, 0xBE}, {0xC0, 0xE0}, {0xC1, 0xE1}, {0xC2, 0xE2},
    {0xC3, 0xE3}, {0xC4, 0xE4}, {0xC5, 0xE5}, {0xC6, 0xE6}, {0xC7, 0xE7}, {0xC8, 0xE8},
    {0xC9, 0xE9}, {0xCA, 0xEA}, {0xCB, 0xEB}, {0xCC, 0xEC}, {0xCD, 0xED}, {0xCE, 0xEE},
    {0xCF, 0xEF}, {0xD0, 0xF0}, {0xD1, 0xF1}, {0xD2, 0xF2}, {0xD3, 0xF3}, {0xD4, 0xF4},
    {0xD5, 0xF5}, {0xD6, 0xF6}, {0xD7, 0xF7}, {0xD8, 0xF8}, {0xD9, 0xF9}, {0xDA, 0xFA},
    {0xDB, 0xFB}, {0xDC, 0xFC}, {0xDD, 0xFD}, {0xDE, 0xFE}, {0xDF, 0xFF},
};

// The cast keeps the low eight bits, so 0xC1 gives the one byte C1 whether char is signed or not.
// Zero gives an array of length one that holds NUL, not an empty array.
QByteArray byte(int b)
{
    return QByteArray(1, char(b));
}

} // namespace

class TestCyrillic : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void koiToWinLetters_data()
    {
        QTest::addColumn<int>("unicode");
        QTest::addColumn<int>("koi");
        QTest::addColumn<int>("win");
        for (const KoiLetter &l : kLetters) {
            QTest::addRow("U+%04X", unsigned(l.unicode))
                << int(l.unicode) << int(l.koi) << int(l.win);
        }
    }
    // A row passes only when the direct conversion and the way through Unicode agree: for C1,
    // KoiToWin must give E0, both decoders must give U+0430, and encoding U+0430 must give C1
    // again.
    void koiToWinLetters()
    {
        QFETCH(int, unicode);
        QFETCH(int, koi);
        QFETCH(int, win);
        QCOMPARE(KoiToWin(byte(koi)), byte(win));
        QCOMPARE(Charset::fromKoi8r(byte(koi)), QString(QChar(unicode)));
        QCOMPARE(Charset::fromWin1251(byte(win)), QString(QChar(unicode)));
        QCOMPARE(Charset::toKoi8r(QString(QChar(unicode))), byte(koi));
    }

    void koiToWinLeavesEveryOtherByte()
    {
        QSet<int> letters;
        for (const KoiLetter &l : kLetters)
            letters.insert(l.koi);
        // A KOI8-R byte entered twice in the table would collapse in the set, so the size is
        // checked before the loop relies on the set to pick out the other 190 bytes.
        QCOMPARE(letters.size(), 66);
        for (int b = 0; b < 256; ++b) {
            if (!letters.contains(b))
                QCOMPARE(KoiToWin(byte(b)), byte(b));
        }
    }

    void koiToWin_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected");
        // KOI8-R puts the small letters below the capitals and Windows-1251 does the reverse, so
        // the pair C1 E1 has to come out as E0 C0.
        QTest::newRow("small and capital a") << "\xC1\xE1"_ba
                                             << "\xE0\xC0"_ba;
        QTest::newRow("box drawing stays") << "\x80"_ba
                                           << "\x80"_ba;
        // 0xC1 becomes 0xE0, itself KOI8-R for Ю, which must not be converted again.
        QTest::newRow("converted once") << "\xC1\xE0"_ba
                                        << "\xE0\xDE"_ba;
        // The literal takes its length from the compiler and not from a terminator, so the NUL in
        // the middle is data and the CR and LF behind it are compared too.
        QTest::newRow("ASCII and NUL stay") << "ab\0\r\n"_ba
                                            << "ab\0\r\n"_ba;
        QTest::newRow("empty") << ""_ba
                               << ""_ba;
    }
    void koiToWin()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        QCOMPARE(KoiToWin(input), expected);
    }

    void lowerCase()
    {
        QMap<int, int> expected;
        for (int c = 'A'; c <= 'Z'; ++c)
            expected.insert(c, c + 32);
        for (auto [upper, lower] : kWinCase)
            expected.insert(upper, lower);
        // value(b, b) falls back to the byte itself. The 26 ASCII capitals and the 47 pairs must
        // change, as 0x41 to 0x61, and the remaining 183 bytes must come back as they are.
        for (int b = 0; b < 256; ++b) {
            QCOMPARE(LowerWin1251(byte(b)), byte(expected.value(b, b)));
            QCOMPARE(LowerWin1251(char(b)), char(expected.value(b, b)));
        }
        QCOMPARE(LowerWin1251("Hello \xCF\xD0\xC8\xC2\xC5\xD2 \xA8"_ba),
                 "hello \xEF\xF0\xE8\xE2\xE5\xF2 \xB8"_ba);
    }

    void koi8rRoundTrip()
    {
        // Getting each byte back also shows that no two bytes decode to the same character:
        // toKoi8r could restore only one of them.
        for (int b = 0; b < 256; ++b) {
            const QString u = Charset::fromKoi8r(byte(b));
            QCOMPARE(u.size(), 1);
            QCOMPARE(Charset::toKoi8r(u), byte(b));
        }
    }

    void koi8rSymbols_data()
    {
        QTest::addColumn<int>("koi");
        QTest::addColumn<int>("unicode");
        QTest::newRow("box horizontal") << 0x80 << 0x2500;
        QTest::newRow("upper half block") << 0x8B << 0x2580;
        QTest::newRow("no-break space") << 0x9A << 0x00A0;
        QTest::newRow("division") << 0x9F << 0x00F7;
        QTest::newRow("copyright") << 0xBF << 0x00A9;
        QTest::newRow("ASCII") << 0x41 << 0x41;
    }
    void koi8rSymbols()
    {
        QFETCH(int, koi);
        QFETCH(int, unicode);
        QCOMPARE(Charset::fromKoi8r(byte(koi)), QString(QChar(unicode)));
    }

    // KOI8-R has no place for the euro sign or for U+0456. Each becomes one question mark, so the
    // text keeps its length and the ASCII letters their positions.
    void toKoi8rUnmappable() { QCOMPARE(Charset::toKoi8r(u"a\u20ACb\u0456"), "a?b?"_ba); }
};

QTEST_GUILESS_MAIN(TestCyrillic)
#include "tst_cyrillic.moc"
