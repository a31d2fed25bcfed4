// SPDX-License-Identifier: GPL-3.0-or-later
#include "RegExp.h"

#include <QTest>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Modifier sets written as the letters that are on, e.g. "IRSGM".
RegExpModifiers mods(const char *letters)
{
    // All six are set to false explicitly, because a default-constructed value has R, S, G and M
    // on. An empty string thus means everything off, and letters other than the six are ignored.
    RegExpModifiers m{false, false, false, false, false, false};
    for (const char *c = letters; *c; ++c) {
        switch (*c) {
        case 'I':
            m.I = true;
            break;
        case 'R':
            m.R = true;
            break;
        case 'S':
            m.S = true;
            break;
        case 'G':
            m.G = true;
            break;
        case 'M':
            m.M = true;
            break;
        case 'X':
            m.X = true;
            break;
        }
    }
    return m;
}

// Windows-1251 words used below.
const QByteArray kPrivetLower = "\xEF\xF0\xE8\xE2\xE5\xF2"_ba; // привет
const QByteArray kPrivetUpper = "\xCF\xD0\xC8\xC2\xC5\xD2"_ba; // ПРИВЕТ
// The first byte, B8, lies outside E0 to FF, where the other small letters are. A range over those
// letters therefore misses it unless R is on.
const QByteArray kYolka = "\xB8\xEB\xEA\xE0"_ba;               // ёлка
const QByteArray kSmallRange = "[\xE0-\xFF]"_ba;               // [а-я]
const QByteArray kCapitalRange = "[\xC0-\xDF]"_ba;             // [А-Я]

} // namespace

class TestRegExp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test and each row, so defaults left behind by a test that stopped halfway
    // do not reach the next one.
    void init() { SetDefaultModifiers(RegExpModifiers{}); }

    // The modifiers column is the complete set for the row, not an addition to the defaults. A row
    // without G therefore runs with lazy quantifiers, which decides how long the expected match
    // is.
    void search_data()
    {
        QTest::addColumn<QByteArray>("pattern");
        QTest::addColumn<QByteArray>("subject");
        QTest::addColumn<QByteArray>("modifiers");
        QTest::addColumn<bool>("matched");
        QTest::addColumn<QByteArray>("match");

        // I: case folding knows Cyrillic, Ё and the Ukrainian letters.
        QTest::newRow("I off Cyrillic")
            << kPrivetLower << kPrivetUpper << "RSGM"_ba << false << ""_ba;
        QTest::newRow("I on Cyrillic")
            << kPrivetLower << kPrivetUpper << "IRSGM"_ba << true << kPrivetUpper;
        QTest::newRow("I on yo") << "\xB8"_ba
                                 << "\xA8"_ba
                                 << "I"_ba << true << "\xA8"_ba;
        // Like yo, this pair is 0x10 apart (BF and AF) instead of the usual 0x20, so it needs its
        // own entry in the folding.
        QTest::newRow("I on Ukrainian yi") << "\xBF"_ba
                                           << "\xAF"_ba
                                           << "I"_ba << true << "\xAF"_ba;
        QTest::newRow("I on ASCII") << "ABC"_ba
                                    << "xabcx"_ba
                                    << "I"_ba << true << "abc"_ba;
        QTest::newRow("I off ASCII") << "ABC"_ba
                                     << "xabcx"_ba
                                     << ""_ba << false << ""_ba;
        QTest::newRow("I does not fold box bytes") << "\x80"_ba
                                                   << "\x90"_ba
                                                   << ""_ba << false << ""_ba;

        // Classes know Cyrillic letters.
        QTest::newRow("word class takes Cyrillic") << "\\w+"_ba << kPrivetUpper + ", x"_ba
                                                   << "G"_ba << true << kPrivetUpper;
        // The subject goes on with one more Cyrillic letter, FB. If that byte were no word
        // character, a boundary would appear after the third letter and the pattern would match.
        QTest::newRow("word boundary between Cyrillic letters") << "\\b\xEC\xE8\xF0\\b"_ba
                                                                << "\xEC\xE8\xF0\xFB"_ba
                                                                << ""_ba << false << ""_ba;
        QTest::newRow("posix upper") << "[[:upper:]]+"_ba
                                     << "ab"_ba + kPrivetUpper << "G"_ba << true << kPrivetUpper;
        QTest::newRow("posix alpha with yo") << "[[:alpha:]]+"_ba
                                             << "1"_ba + kYolka + "2"_ba
                                             << "G"_ba << true << kYolka;
        // The four letters must be passed over as word characters; the first byte that is none is
        // AB.
        QTest::newRow("non-space is not word") << "\\W"_ba << kYolka + "\xAB"_ba
                                               << ""_ba << true << "\xAB"_ba;

        // R: а-я takes ё, А-Я takes Ё.
        QTest::newRow("R on small range")
            << kSmallRange + "+"_ba << kYolka << "RG"_ba << true << kYolka;
        // Without R the search cannot start at the B8 byte and begins one byte later, so the match
        // is the word without its first letter.
        QTest::newRow("R off small range")
            << kSmallRange + "+"_ba << kYolka << "G"_ba << true << kYolka.mid(1);
        QTest::newRow("R on capital range") << kCapitalRange << "\xA8"_ba
                                            << "R"_ba << true << "\xA8"_ba;
        QTest::newRow("R off capital range") << kCapitalRange << "\xA8"_ba
                                             << ""_ba << false << ""_ba;
        // Each range brings in only the letter of its own case: capitals take A8, not B8. The next
        // row spans both cases and takes both.
        QTest::newRow("R on capital range leaves small yo") << kCapitalRange << "\xB8"_ba
                                                            << "R"_ba << false << ""_ba;
        QTest::newRow("R on whole alphabet") << "^[\xC0-\xFF]+$"_ba
                                             << "\xA8\xB8"_ba
                                             << "R"_ba << true << "\xA8\xB8"_ba;
        // In a negated class the added letter is excluded along with the range, so B8 is skipped
        // and "z" is the first match.
        QTest::newRow("R on negated") << "[^\xE0-\xFF]"_ba
                                      << "\xB8z"_ba
                                      << "R"_ba << true << "z"_ba;
        // The range is recognised by the bytes it stands for, also when they are written as
        // escapes, in either case of hex digits.
        QTest::newRow("R on hex escapes") << "[\\xE0-\\xff]"_ba
                                          << "\xB8"_ba
                                          << "R"_ba << true << "\xB8"_ba;
        // The hyphen at the end is a member of the class and has to stay one after the extra
        // letter is taken in; it must not start a new range.
        QTest::newRow("R on range then hyphen") << "[\xE0-\xFF-]+"_ba
                                                << "-\xB8"_ba
                                                << "RG"_ba << true << "-\xB8"_ba;
        QTest::newRow("R on range first in class") << "[\xE0-\xFF]"_ba
                                                   << "\xB8"_ba
                                                   << "RX"_ba << true << "\xB8"_ba;
        QTest::newRow("R with I takes capital yo") << kSmallRange << "\xA8"_ba
                                                   << "IR"_ba << true << "\xA8"_ba;
        // The escaped bracket opens no class, so these bytes are plain text. Adding a letter to
        // what looks like a range would make the pattern miss its own text.
        QTest::newRow("R leaves escaped brackets") << "\\[\xE0-\xFF]"_ba
                                                   << "[\xE0-\xFF]"_ba
                                                   << "R"_ba << true << "[\xE0-\xFF]"_ba;
        QTest::newRow("R leaves quoted text") << "\\Q[\xE0-\xFF]\\E"_ba
                                              << "[\xE0-\xFF]"_ba
                                              << "R"_ba << true << "[\xE0-\xFF]"_ba;
        // The range starts at E1 and so does not cover the whole alphabet; it is left as written.
        QTest::newRow("R partial range unchanged") << "[\xE1-\xFF]"_ba
                                                   << "\xB8"_ba
                                                   << "R"_ba << false << ""_ba;
        // The first closing bracket is a member, not the end of the class. The range behind it is
        // still inside and still gets the extra letter.
        QTest::newRow("R leading bracket stays literal") << "[]\xE0-\xFF]+"_ba
                                                         << "]\xB8"_ba
                                                         << "RG"_ba << true << "]\xB8"_ba;

        // S: dot and line breaks.
        QTest::newRow("S on") << "a.b"_ba
                              << "a\nb"_ba
                              << "S"_ba << true << "a\nb"_ba;
        QTest::newRow("S off") << "a.b"_ba
                               << "a\nb"_ba
                               << ""_ba << false << ""_ba;
        // With S off the dot refuses a lone CR as well as a lone LF.
        QTest::newRow("S off CR") << "a.b"_ba
                                  << "a\rb"_ba
                                  << ""_ba << false << ""_ba;

        // G: greedy, or every quantifier lazy.
        QTest::newRow("G on") << "a.+b"_ba
                              << "aXbYb"_ba
                              << "G"_ba << true << "aXbYb"_ba;
        // The lazy "+" stops at the first "b" and gives "aXb", where the greedy one above runs on
        // to the last.
        QTest::newRow("G off") << "a.+b"_ba
                               << "aXbYb"_ba
                               << ""_ba << true << "aXb"_ba;
        // With G off a question mark turns a quantifier greedy again, so the longer match comes
        // back.
        QTest::newRow("G off inverts question mark") << "a.+?b"_ba
                                                     << "aXbYb"_ba
                                                     << ""_ba << true << "aXbYb"_ba;

        // M: ^ and $ at every CR LF line.
        QTest::newRow("M on") << "^b$"_ba
                              << "a\r\nb\r\nc"_ba
                              << "M"_ba << true << "b"_ba;
        QTest::newRow("M off") << "^b$"_ba
                               << "a\r\nb\r\nc"_ba
                               << ""_ba << false << ""_ba;
        // The end of line lies before the CR, not between CR and LF; otherwise "x$" would not
        // match here.
        QTest::newRow("M on dollar before CR LF") << "x$"_ba
                                                  << "ax\r\nb"_ba
                                                  << "M"_ba << true << "x"_ba;

        // X: extended syntax.
        QTest::newRow("X on") << "a b # note"_ba
                              << "ab"_ba
                              << "X"_ba << true << "ab"_ba;
        QTest::newRow("X off") << "a b"_ba
                               << "ab"_ba
                               << ""_ba << false << ""_ba;
        // What follows the "#" is a comment under X. Its unclosed bracket must neither open a
        // class nor be changed, while the range in front of it still has to be.
        QTest::newRow("X on comment with bracket and R")
            << "[\xE0-\xFF]+ # [\xE0-\xFF"_ba << kYolka << "RXG"_ba << true << kYolka;

        // Bytes, not text.
        QTest::newRow("NUL in pattern and subject") << "a\\x00b"_ba
                                                    << "xa\0b"_ba
                                                    << ""_ba << true << "a\0b"_ba;
        // The match is empty although the search succeeded, so only the matched flag tells this
        // from a miss.
        QTest::newRow("empty subject") << "^$"_ba
                                       << ""_ba
                                       << "M"_ba << true << ""_ba;
    }
    void search()
    {
        QFETCH(QByteArray, pattern);
        QFETCH(QByteArray, subject);
        QFETCH(QByteArray, modifiers);
        QFETCH(bool, matched);
        QFETCH(QByteArray, match);
        const RegExpResult r = RegExpSearch(pattern, subject, mods(modifiers.constData()));
        // Checked for rows without a match too, so a pattern that failed to compile cannot pass as
        // one that merely found nothing.
        QVERIFY2(r.error.isEmpty(), r.error.constData());
        QCOMPARE(r.matched, matched);
        QCOMPARE(r.match, match);
    }

    // Pattern and subject are the same in all three calls and only the defaults change, so an
    // expression kept from an earlier call under the old modifiers would give a wrong answer.
    void defaultsTakeEffectAtNextMatch()
    {
        QVERIFY(!RegExpSearch(kPrivetLower, kPrivetUpper).matched);
        SetDefaultModifiers(mods("IRSGM"));
        QVERIFY(RegExpSearch(kPrivetLower, kPrivetUpper).matched);
        SetDefaultModifiers(mods("RSGM"));
        QVERIFY(!RegExpSearch(kPrivetLower, kPrivetUpper).matched);
    }

    void startDefaults()
    {
        // I off, R S G M on, X off.
        QCOMPARE(DefaultModifiers(), mods("RSGM"));
        // R, S, G and M add up to 2 + 4 + 8 + 16 = 30. As init() has just set RegExpModifiers{},
        // this pins what a default-constructed value holds.
        QCOMPARE(DefaultModifiers().toBits(), 30);
    }

    void bits_data()
    {
        QTest::addColumn<QByteArray>("letters");
        QTest::addColumn<int>("bits");
        QTest::newRow("none") << ""_ba << 0;
        QTest::newRow("I") << "I"_ba << 1;
        QTest::newRow("R") << "R"_ba << 2;
        QTest::newRow("S") << "S"_ba << 4;
        QTest::newRow("G") << "G"_ba << 8;
        QTest::newRow("M") << "M"_ba << 16;
        QTest::newRow("X") << "X"_ba << 32;
        QTest::newRow("all") << "IRSGMX"_ba << 63;
    }
    // Both directions are checked, so that a value stored as a number comes back as the same set
    // of modifiers.
    void bits()
    {
        QFETCH(QByteArray, letters);
        QFETCH(int, bits);
        QCOMPARE(mods(letters.constData()).toBits(), bits);
        QCOMPARE(RegExpModifiers::fromBits(bits), mods(letters.constData()));
    }

    void compileErrors_data()
    {
        QTest::addColumn<QByteArray>("pattern");
        QTest::addColumn<QByteArray>("modifiers");
        QTest::newRow("open group") << "(abc"_ba
                                    << ""_ba;
        QTest::newRow("reversed range") << "[z-a]"_ba
                                        << ""_ba;
        QTest::newRow("trailing backslash") << "abc\\"_ba
                                            << ""_ba;
        QTest::newRow("nothing to repeat") << "*a"_ba
                                           << "R"_ba;
        // This switch would make the engine read pattern and subject as UTF-8, while everything
        // here is single bytes.
        QTest::newRow("UTF switch refused") << "(*UTF)a"_ba
                                            << ""_ba;
        // With R on, the class is examined for ranges before it turns out to have no end. That
        // must still finish in the ordinary compile error.
        QTest::newRow("unclosed class with R") << "[\xE0-\xFF"_ba
                                               << "R"_ba;
    }
    void compileErrors()
    {
        QFETCH(QByteArray, pattern);
        QFETCH(QByteArray, modifiers);
        const RegExpModifiers m = mods(modifiers.constData());
        // The subject contains some of the broken patterns as plain text, such as "(abc" and
        // "[z-a]". Falling back to a plain search on an error would therefore show up as a match.
        const RegExpResult r = RegExpSearch(pattern, "abc (abc [z-a] *a", m);
        QVERIFY(!r.matched);
        QVERIFY(r.error.startsWith("regular expression error at offset "));
        // The check and the search must give the same message, offset included.
        QCOMPARE(RegExpCheck(pattern, m), r.error);
    }

    void goodPatternHasNoError() { QVERIFY(RegExpCheck("a+b", RegExpModifiers{}).isEmpty()); }

    void runawayMatchStops()
    {
        // Forty letters can be split among the nested repeats in 2^39 ways, and the "!" makes each
        // of them fail at the end. The engine has to give up with an error that says so, not
        // report a plain miss.
        const QByteArray subject = QByteArray(40, 'a') + "!"_ba;
        const RegExpResult r = RegExpSearch("^(a+)+$", subject, mods("G"));
        QVERIFY(!r.matched);
        QVERIFY2(r.error.contains("limit"), r.error.constData());
    }

    void severalThreads()
    {
        std::vector<std::thread> threads;
        std::atomic<int> wrong{0};
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([t, &wrong] {
                // Odd threads ignore case and even ones do not, while all of them use the same
                // seven patterns. Capitals in the subject match only in the odd threads, so an
                // expression shared across modifiers would be counted as wrong.
                const RegExpModifiers m = RegExpModifiers::fromBits(t % 2 ? 1 : 0);
                for (int i = 0; i < 500; ++i) {
                    const QByteArray pattern = kPrivetLower + QByteArray::number(i % 7);
                    const QByteArray subject = "x"_ba + kPrivetUpper + QByteArray::number(i % 7);
                    if (RegExpSearch(pattern, subject, m).matched != bool(t % 2))
                        ++wrong;
                }
            });
        }
        // The threads only count; the comparison waits until all have been joined, so the total is
        // final and the test macro runs in the main thread.
        for (auto &th : threads)
            th.join();
        QCOMPARE(wrong.load(), 0);
    }
};

QTEST_GUILESS_MAIN(TestRegExp)
#include "tst_regexp.moc"
