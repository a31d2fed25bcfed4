// SPDX-License-Identifier: GPL-3.0-or-later
// The shorter patterns evaluation runs in place of a filter's regular
// expressions, which only ask whether a match exists: what they drop, and
// their verdicts against the engine running each pattern as written.
#include "FilterSets.h"
#include "HeaderHelpers.h"
#include "RegExpLiterals.h"

#include <QRandomGenerator>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The first two are Windows-1251 bytes, where the two cases of these letters differ by 0x20 (0xEA
// against 0xCA). The third spells the upper-case word in KOI8-R, so it equals kCyrUpper only after
// conversion.
const QByteArray kCyrLower = "\xEA\xE0\xE7\xE8\xED\xEE"_ba; // казино
const QByteArray kCyrUpper = "\xCA\xC0\xC7\xC8\xCD\xCE"_ba; // КАЗИНО
const QByteArray kKoiUpper = "\xEB\xE1\xFA\xE9\xEE\xEF"_ba; // КАЗИНО in KOI8-R

// Builds a string of 0 to maxLen bytes: bounded() excludes its upper limit, hence the + 1. The
// alphabet must not be empty, and a byte listed twice in it would be drawn twice as often.
QByteArray randomBytes(QRandomGenerator &rng, const QByteArray &alphabet, int maxLen)
{
    QByteArray out;
    const int n = int(rng.bounded(0, maxLen + 1));
    for (int i = 0; i < n; ++i)
        out += alphabet[int(rng.bounded(int(alphabet.size())))];
    return out;
}

// The value a string of area 3 or 2 is tested in, as the filters cut it.
QByteArray areaValue(const QByteArray &header, int area)
{
    if (area == 2)
        return header;
    // The search includes the line break before the name, so a Subject on the very first header
    // line is not found. The ten bytes skipped below are CR, LF and the eight of "Subject:".
    const qsizetype at = header.indexOf("\r\nSubject:");
    if (at < 0)
        return {};
    const qsizetype start = at + 10;
    // Trimming removes the blank after the colon. Without it "^Weekly" would be tried against "
    // Weekly offers 42" and miss.
    return header.mid(start, header.indexOf("\r\n", start) - start).trimmed();
}

} // namespace

// Checks the pattern shortening from three sides: exact expected texts, random patterns compared
// with their shortened forms, and whole filter evaluation compared with a direct engine search.
// The first catches a change in what is dropped, the other two a change in verdict. Only the yes
// or no of a match has to survive, not its position or length.
class TestRegExpExistence : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row, so none starts with default
    // modifiers left over from another.
    void init() { SetDefaultModifiers(RegExpModifiers{}); }

    // Each row gives a pattern, the modifier bits it runs under and the exact text expected back.
    // Where nothing may or need be dropped, the expected text is the pattern itself.
    void shorterPattern_data()
    {
        QTest::addColumn<QByteArray>("pattern");
        QTest::addColumn<int>("modifierBits");
        QTest::addColumn<QByteArray>("shorter");
        const int d = RegExpModifiers{}.toBits();
        // One bit above those the random test draws, so only the "extended syntax" row covers it.
        const int extended = d | 32;
        // Two steps in one row: the optional group goes first, which leaves \d+ at the end, and
        // that in turn needs just one digit.
        QTest::newRow("optional group") << "relay\\d+(?:7q1q3)?"_ba << d << "relay\\d"_ba;
        QTest::newRow("capturing optional group") << "casino(s|z)?"_ba << d << "casino"_ba;
        QTest::newRow("dot star") << "^Subject:.*"_ba << d << "^Subject:"_ba;
        QTest::newRow("chain of optional items") << "win\\s*[!1]*(?:now)?"_ba << d << "win"_ba;
        QTest::newRow("lazy and possessive") << "xab??c*+"_ba << d << "xa"_ba;
        QTest::newRow("counted from zero") << "free x{0,3}"_ba << d << "free "_ba;
        // A match of "go+" exists exactly where "go" occurs, so the repeat goes but its first
        // round must stay.
        QTest::newRow("plus keeps one") << "go+"_ba << d << "go"_ba;
        QTest::newRow("counted from one keeps one") << "[0-9]{1,4}"_ba << d << "[0-9]"_ba;
        QTest::newRow("escaped quantifier is text") << "why\\?"_ba << d << "why\\?"_ba;
        // The question mark applies to the whole \x41 escape. Dropping less than that would leave
        // a broken escape behind.
        QTest::newRow("hex escape tail") << "a\\x41?"_ba << d << "a"_ba;
        // The end of the pattern belongs to the last alternative alone, so "spam" is left as it
        // is.
        QTest::newRow("last alternative only") << "spam|eggs?"_ba << d << "spam|egg"_ba;
        QTest::newRow("whole pattern optional") << "(?:abc)?"_ba << d << ""_ba;
        // The group is not at the end here: "abcx" matches through it, while "abc$" would miss
        // that text.
        QTest::newRow("anchor ends it") << "abc(?:x)?$"_ba << d << "abc(?:x)?$"_ba;
        QTest::newRow("repeated group stays") << "ab(?:cd)*"_ba << d << "ab(?:cd)*"_ba;
        QTest::newRow("group with a repeat inside stays")
            << "ab(?:c+d)?"_ba << d << "ab(?:c+d)?"_ba;
        QTest::newRow("plus on a group stays") << "ab(?:cd)+"_ba << d << "ab(?:cd)+"_ba;
        // The group must stay captured for \1, and the optional reference is left in place too.
        QTest::newRow("back reference") << "(a)b\\1?"_ba << d << "(a)b\\1?"_ba;
        // Dropping (z)? would leave \1 pointing at a group that no longer exists, and the shorter
        // pattern would not compile.
        QTest::newRow("reference to a dropped group")
            << "(?:\\1x)?y(z)?"_ba << d << "(?:\\1x)?y(z)?"_ba;
        QTest::newRow("inline option") << "(?i)abc?"_ba << d << "(?i)abc?"_ba;
        QTest::newRow("look-ahead") << "ab(?=c)d?"_ba << d << "ab(?=c)d?"_ba;
        QTest::newRow("verb") << "a(?:(*COMMIT)b)?"_ba << d << "a(?:(*COMMIT)b)?"_ba;
        QTest::newRow("brace not a repeat") << "a{,3}"_ba << d << "a{,3}"_ba;
        // Between \Q and \E the question mark is plain text, so nothing here is optional.
        QTest::newRow("quoted text") << "\\Qa?\\E"_ba << d << "\\Qa?\\E"_ba;
        QTest::newRow("extended syntax") << "abc ?"_ba << extended << "abc ?"_ba;
        QTest::newRow("Cyrillic class") << kCyrLower + "[\xE0-\xFF]*"_ba << d << kCyrLower;
    }
    void shorterPattern()
    {
        QFETCH(QByteArray, pattern);
        QFETCH(int, modifierBits);
        QFETCH(QByteArray, shorter);
        QCOMPARE(RegExpExistencePattern(pattern, RegExpModifiers::fromBits(modifierBits)), shorter);
    }

    // Random patterns under random modifiers: the shorter one matches exactly
    // the subjects the pattern matches, and compiles whenever it does.
    void shorterPatternAgainstTheEngine()
    {
        // The pieces are fragments, not whole items, and are joined blindly. Lone brackets,
        // stacked quantifiers and references without a group therefore turn up, and those the
        // engine rejects are skipped below.
        const QByteArrayList pieces = {"a",   "b",   "ab",     "\\d", "?",    "*",    "+",
                                       "??",  "*+",  "{0,2}",  "{2}", ".",    "[ab]", "(",
                                       ")",   "(?:", "|",      "\\.", "x",    "^",    "$",
                                       "\\w", "\\s", "(?:b)?", "\\b", "(a)?", "\\1",  "\xE0"};
        // A fixed seed makes each run draw the same patterns, so a failure can be repeated.
        QRandomGenerator rng(11);
        int checked = 0, shortened = 0;
        for (int round = 0; round < 10000; ++round) {
            // Draws bits 0 to 31, every combination of the low five modifiers.
            const RegExpModifiers m = RegExpModifiers::fromBits(int(rng.bounded(32)));
            QByteArray pattern;
            const int n = int(rng.bounded(1, 8));
            for (int i = 0; i < n; ++i)
                pattern += pieces[int(rng.bounded(int(pieces.size())))];
            // The check returns an error text, so an empty result means the pattern compiles.
            if (!RegExpCheck(pattern, m).isEmpty())
                continue;
            const QByteArray shorter = RegExpExistencePattern(pattern, m);
            if (!RegExpCheck(shorter, m).isEmpty())
                QFAIL(("shorter form of " + pattern + " does not compile: " + shorter).constData());
            shortened += shorter != pattern;
            for (int t = 0; t < 6; ++t) {
                // The line breaks put anchors and the dot to the test, and 0xE0 with 0xC0 is one
                // Cyrillic letter in both cases. Subjects may also be empty.
                const QByteArray subject = randomBytes(rng, "ab1x. \r\n\xE0\xC0"_ba, 12);
                // Only the verdicts are compared, since the matched spans may differ: on "gooo"
                // the pattern "go+" takes four bytes and "go" two.
                if (RegExpSearch(pattern, subject, m).matched !=
                    RegExpSearch(shorter, subject, m).matched)
                    QFAIL(
                        ("pattern " + pattern + " and " + shorter + " differ on " + subject.toHex())
                            .constData());
                ++checked;
            }
        }
        // Both floors guard against an empty success: the loop would also pass if nearly every
        // pattern were rejected or came back unshortened.
        QVERIFY(checked > 5000);
        QVERIFY(shortened > 500);
    }

    // Whole evaluation with the shorter patterns against the engine running
    // each filter's pattern as written in the area the filter looks at.
    void evaluationAgainstTheEngine_data()
    {
        // No expected verdict is listed, because the test works it out with the engine. Area 3 is
        // the Subject value and area 2 the whole header; encoding 0 stands for KOI8-R, 1 for
        // Windows-1251 and 2 for either.
        QTest::addColumn<QByteArray>("pattern");
        QTest::addColumn<QByteArray>("subject");
        QTest::addColumn<int>("area");
        QTest::addColumn<bool>("caseSensitive");
        QTest::addColumn<int>("encoding");
        const QByteArray offers = "Weekly offers 42"_ba;
        QTest::newRow("optional tail present") << "offers(?:x1)?"_ba << offers << 3 << true << 1;
        QTest::newRow("optional tail absent") << "offerz(?:s)?"_ba << offers << 3 << true << 1;
        QTest::newRow("case ignored") << "WEEKLY\\s*(?:x)?"_ba << offers << 3 << false << 1;
        QTest::newRow("case kept") << "WEEKLY\\s*(?:x)?"_ba << offers << 3 << true << 1;
        QTest::newRow("anchored start") << "^Weekly.*"_ba << offers << 3 << true << 1;
        QTest::newRow("anchored start misses") << "^offers.*"_ba << offers << 3 << true << 1;
        QTest::newRow("anchored end") << "\\d+$"_ba << offers << 3 << true << 1;
        // Subject is the second line of the header, so the verdict depends on whether ^ also
        // matches after a line break. Evaluation has to treat it as the engine does.
        QTest::newRow("anchored line in the header")
            << "^Subject: W\\w*"_ba << offers << 2 << true << 1;
        QTest::newRow("alternation") << "lottery|offers?"_ba << offers << 3 << true << 1;
        QTest::newRow("alternation misses") << "lottery|offerz?s"_ba << offers << 3 << true << 1;
        QTest::newRow("class repeated") << "[0-9]{1,3}"_ba << offers << 3 << true << 1;
        QTest::newRow("no literal at all") << "\\w+\\s\\w+"_ba << offers << 3 << true << 1;
        QTest::newRow("no literal, misses") << "\\d\\s\\d+"_ba << offers << 3 << true << 1;
        QTest::newRow("Cyrillic, case ignored") << kCyrLower + "[\xE0-\xFF]*"_ba
                                                << "Best " + kCyrUpper << 3 << false << 1;
        QTest::newRow("Cyrillic, case kept") << kCyrLower + "[\xE0-\xFF]*"_ba
                                             << "Best " + kCyrUpper << 3 << true << 1;
        // 0xB8 is the letter yo in Windows-1251 and lies outside 0xE0-0xFF, so a plain comparison
        // of byte values would miss it.
        QTest::newRow("Cyrillic range takes yo") << "[\xE0-\xFF]+"_ba
                                                 << "\xB8"_ba << 3 << true << 1;
        QTest::newRow("KOI8-R subject, KOI8-R filter")
            << kCyrUpper + "(?:!)?"_ba << kKoiUpper << 3 << true << 0;
        QTest::newRow("KOI8-R subject, Win-1251 filter")
            << kCyrUpper + "(?:!)?"_ba << kKoiUpper << 3 << true << 1;
        QTest::newRow("KOI8-R subject, either")
            << kCyrUpper + "(?:!)?"_ba << kKoiUpper << 3 << false << 2;
        QTest::newRow("empty match") << "(?:zz)?"_ba << offers << 3 << true << 1;
        QTest::newRow("empty match, no subject") << "(?:zz)?"_ba
                                                 << ""_ba << 3 << true << 1;
    }
    void evaluationAgainstTheEngine()
    {
        QFETCH(QByteArray, pattern);
        QFETCH(QByteArray, subject);
        QFETCH(int, area);
        QFETCH(bool, caseSensitive);
        QFETCH(int, encoding);
        // Subject stands between two other lines, so it has a line break on both sides as
        // areaValue needs. An empty subject column leaves the line out altogether.
        const QByteArray header = "Received: from relay\r\n" +
                                  (subject.isEmpty() ? "X-None: 1"_ba : "Subject: " + subject) +
                                  "\r\nX-Last: 1\r\n";
        // What the engine says of the pattern as written, in each text the
        // filter's code page and letter case ask for.
        const auto engine = [&](bool koi) {
            QByteArray text = areaValue(header, area);
            // areaValue returns an empty text for a missing Subject, and a pattern such as
            // "(?:zz)?" would match that. A missing line has to count as no match instead.
            if (area == 3 && !header.contains("\r\nSubject:"))
                return false;
            // The text is converted, never the pattern, which stays in Windows-1251 throughout.
            if (koi)
                text = KoiToWin(text);
            // Ignoring case means lowering both sides. The pattern has its own function because
            // plain lowering would turn \S into \s and change its meaning.
            const QByteArray p = caseSensitive ? pattern : LowerRegExpPattern(pattern);
            return RegExpSearch(p, caseSensitive ? text : LowerWin1251(text)).matched;
        };
        // With either encoding allowed, a match in one of the two readings is enough.
        const bool expected = encoding == FilterInfo::Koi8r         ? engine(true)
                              : encoding == FilterInfo::AnyEncoding ? engine(false) || engine(true)
                                                                    : engine(false);
        FiltersClass list;
        FilterInfo &f = list.filter(list.add("re"));
        f.RegExp = true;
        f.CaseSensitive = caseSensitive;
        f.Encoding = encoding;
        // The filter holds one set with one string, so its verdict is the verdict of that string
        // alone.
        f.SetCount = 1;
        f.StringCount[0] = 1;
        f.Sets[0][0] = {pattern, area, true};
        QCOMPARE(Evaluate(list, "Home", header, 100, {}) != 0, expected);
        // The same string now asks for absence, so the filter must fire in exactly the opposite
        // cases.
        f.Sets[0][0].presence = false;
        QCOMPARE(Evaluate(list, "Home", header, 100, {}) != 0, !expected);
    }
};

// Supplies main() without a GUI application. The moc output is included after it because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestRegExpExistence)
#include "tst_regexpexistence.moc"
