// SPDX-License-Identifier: GPL-3.0-or-later
// The one-pass string search of filter evaluation against the straightforward
// search: the matcher against memmem, the literals read from regular
// expressions against the engine, and whole filter lists step by step.
#include "Cyrillic.h"
#include "FilterIndex.h"
#include "FilterSets.h"
#include "MultiStringMatcher.h"
#include "RegExpLiterals.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

// Lengths are passed explicitly, so a NUL byte in either argument is ordinary data. An empty
// pattern counts as found in any text; regExpLiteralsAgainstTheEngine relies on this when no
// required text is known.
bool occurs(const QByteArray &text, const QByteArray &pattern)
{
    return ::memmem(text.constData(), size_t(text.size()), pattern.constData(),
                    size_t(pattern.size())) != nullptr;
}

// For every pattern: found by the matcher, found by memmem, and where its
// first occurrence ends.
void compareWithMemmem(const QByteArrayList &patterns, const QByteArray &text)
{
    // The order matters: every pattern is added first, then build() runs, and only then are
    // words() and count() used to size the buffers that scan() writes into.
    MultiStringMatcher m;
    // Results are looked up by the id that add() returned, not by the position in patterns, so the
    // comparison holds however ids are handed out, duplicates included.
    QList<int> ids;
    for (const QByteArray &p : patterns)
        ids.append(m.add(p));
    m.build();
    std::vector<quint64> found(size_t(m.words()), 0);
    std::vector<int32_t> firstEnd(size_t(m.count()), -1);
    m.scan(text, found.data(), firstEnd.data());
    for (qsizetype i = 0; i < patterns.size(); ++i) {
        // indexOf gives the start, the matcher the offset just past the end. For "bc" in "xabcdy"
        // the start is 2 and the expected end 2 + 2 = 4. For an absent pattern only the found bit
        // is compared, not its firstEnd entry.
        const qsizetype at = text.indexOf(patterns[i]);
        if (MultiStringMatcher::has(found.data(), ids[i]) != occurs(text, patterns[i]) ||
            (at >= 0 && firstEnd[size_t(ids[i])] != at + patterns[i].size()))
            QFAIL(("pattern " + patterns[i].toHex() + " in text " + text.toHex()).constData());
    }
}

// The upper bound of bounded() is exclusive, hence the + 1: lengths 1 and 6 give 1 to 6 bytes. A
// minLen of 0 can give an empty array. The alphabet must not be empty.
QByteArray randomBytes(QRandomGenerator &rng, const QByteArray &alphabet, int minLen, int maxLen)
{
    QByteArray out;
    const int n = int(rng.bounded(minLen, maxLen + 1));
    for (int i = 0; i < n; ++i)
        out += alphabet[int(rng.bounded(int(alphabet.size())))];
    return out;
}

// Records every step of a set's evaluation, with the verdict of each test;
// or, like the connector log, only the tests that satisfied their string.
class RecordingNarrator final : public SetNarrator
{
public:
    explicit RecordingNarrator(bool eachTest) : m_eachTest(eachTest) {}
    QList<QByteArray> steps;
    // The evaluation asks this to learn whether each single test has to be reported. With false
    // the index is free to leave out tests whose outcome changes nothing.
    bool explainsEachTest() const override { return m_eachTest; }
    // Recorded in both modes: which string satisfied a set must be the same however many tests
    // were skipped on the way to it.
    void satisfied(int set, const QByteArray &text, int area, bool presence) override
    {
        steps.append("satisfied " + QByteArray::number(set) + ' ' + text + ' ' +
                     QByteArray::number(area) + (presence ? " must" : " mustnot"));
    }
    void afterTest(int set, const QByteArray &text, int area, bool presence, bool found,
                   bool listLine) override
    {
        // In the satisfied-only mode the two searches may run a different number of tests.
        // Recording them here would make the step lists differ although both searches are right.
        if (!m_eachTest)
            return;
        // A step reads like "0 shop 3 must found line": set, text, area, whether presence is
        // wanted, the outcome, and a last word only for a line of a list file. Leaving any of them
        // out would hide a difference in that part.
        steps.append(QByteArray::number(set) + ' ' + text + ' ' + QByteArray::number(area) +
                     (presence ? " must" : " mustnot") + (found ? " found" : " absent") +
                     (listLine ? " line" : ""));
    }
    // The remaining events are recorded in either mode, so the order in which files are loaded and
    // sets accepted is compared even when single tests are not.
    void emptyString(int set) override { steps.append("empty " + QByteArray::number(set)); }
    void loading(const QByteArray &name) override { steps.append("loading " + name); }
    void invalidFile(const QByteArray &name) override { steps.append("invalid " + name); }
    void method(bool isAnd) override { steps.append(isAnd ? "AND" : "OR"); }
    void fileNotFound(int set, const QByteArray &name) override
    {
        steps.append("missing " + QByteArray::number(set) + ' ' + name);
    }
    void setAccepted(int set) override { steps.append("accepted " + QByteArray::number(set)); }

private:
    bool m_eachTest;
};

// Every filter of list, its steps through the direct search and through the
// index; they must agree step by step, both when every test is explained and
// when only what satisfied a string is (the index may then skip tests).
void compareFilterList(const FiltersClass &list, const QByteArray &header,
                       const FilterEnvironment &env)
{
    for (const bool eachTest : {true, false}) {
        // Each search has its own MessageTexts, so nothing that one of them prepares while
        // evaluating can help or spoil the other.
        MessageTexts direct(header), indexed(header);
        // Built once for the whole list and the header, then asked for a tester per filter. It is
        // given the same object that the indexed evaluation below reads its texts from.
        IndexedMessage search(list, indexed);
        for (int n = 0; n < list.count(); ++n) {
            const FilterInfo &f = list.filter(n);
            RecordingNarrator a(eachTest), b(eachTest);
            // The two overloads differ in how a test is answered: this one searches directly and
            // is told whether to decode headers, the next one asks the tester made for filter n.
            const bool va = EvaluateSets(f, direct, f.DecodeHeaders, env, a);
            const bool vb = EvaluateSets(f, indexed, env, b, search.tester(n, f));
            // The verdict is compared besides the steps, since equal steps alone would not show a
            // different return value. QFAIL leaves only this function, so callers that loop have
            // to look at currentTestFailed() themselves.
            if (a.steps != b.steps || va != vb)
                QFAIL(qPrintable(
                    u"filter %1 differs (%2): direct %3 / indexed %4\n%5\n---\n%6"_s.arg(n)
                        .arg(eachTest ? u"each test"_s : u"satisfied only"_s)
                        .arg(va)
                        .arg(vb)
                        .arg(QString::fromLatin1(a.steps.join('\n')),
                             QString::fromLatin1(b.steps.join('\n')))));
        }
    }
}

// In Windows-1251 a capital and its small letter are 0x20 apart (CA and EA), but Ё and ё are only
// 0x10 apart (A8 and B8). The second word is there so that folding by a fixed distance would be
// noticed.
const QByteArray kCyrUpper = "\xCA\xC0\xC7\xC8\xCD\xCE \xA8\xCB\xCA\xC0"_ba; // КАЗИНО ЁЛКА
const QByteArray kCyrLower = "\xEA\xE0\xE7\xE8\xED\xEE \xB8\xEB\xEA\xE0"_ba; // казино ёлка

} // namespace

// Two kinds of check are combined: tables with fixed expected answers, and random input on which a
// fast and a plain search must agree. The temporary directory is shared by the tests that need
// list files; each uses a file name of its own.
class TestMultiStringSearch : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    // Default modifiers are global to the process, and this runs before each test and each data
    // row. changesReachTheNextMessage puts them back itself, but a failed QCOMPARE returns before
    // that point.
    void init() { SetDefaultModifiers(RegExpModifiers{}); }

    void matcherEdgeCases_data()
    {
        QTest::addColumn<QByteArrayList>("patterns");
        QTest::addColumn<QByteArray>("text");
        // Several patterns end on the same byte: "abc" and "bc" both end at 4, "abcd" and "cd"
        // both at 5. Reaching the longer one must report the shorter ones inside it too, while
        // "bcx" starts and fails.
        QTest::newRow("overlapping")
            << QByteArrayList{"abcd", "bc", "cd", "abc", "bcx"} << "xabcdy"_ba;
        // The first ends are 1, 2 and 3, and "aaaaa" is absent. Later occurrences of "a" must not
        // overwrite the end already noted.
        QTest::newRow("nested repeats") << QByteArrayList{"a", "aa", "aaa", "aaaaa"} << "aaaa"_ba;
        // After "abab" the next byte is "c", which no longer continues that pattern. The matcher
        // has to fall back to the suffix "bab" to find "babc", and "abc" ends at the same offset
        // 5.
        QTest::newRow("suffix of a failed branch")
            << QByteArrayList{"abab", "babc", "abc"} << "ababc"_ba;
        QTest::newRow("at the start and the end")
            << QByteArrayList{"He", "ld", "Hello world", "x"} << "Hello world"_ba;
        QTest::newRow("longer than the text") << QByteArrayList{"abcdef"} << "abc"_ba;
        QTest::newRow("empty text") << QByteArrayList{"a"} << ""_ba;
        // The same bytes added twice must be reported for both returned ids.
        QTest::newRow("duplicates") << QByteArrayList{"to", "to", "o"} << "top"_ba;
        // The _ba suffix keeps the full length of the literal; a plain char pointer would be cut
        // at the NUL and the pattern would shrink to "a".
        QTest::newRow("NUL and line breaks")
            << QByteArrayList{"a\0b"_ba, "\r\n"_ba, "b\r"_ba} << "xa\0b\r\nz"_ba;
        // Bytes above 0x7F are negative where char is signed, so they show whether a byte is used
        // as an unsigned index. The capital pattern must stay absent: the matcher itself folds
        // nothing.
        QTest::newRow("high bytes")
            << QByteArrayList{kCyrLower.left(3), kCyrUpper.left(3)} << "x " + kCyrLower;
        // The 0xFF byte must drop the progress made by the first "ab", so the match is the later
        // one, from 3 to 6. The literal is split because "abc" right after \xFF would be read as
        // more hex digits.
        QTest::newRow("byte not in any string resets") << QByteArrayList{"abc"}
                                                       << "ab\xFF"
                                                          "abc"_ba;
    }
    void matcherEdgeCases()
    {
        QFETCH(QByteArrayList, patterns);
        QFETCH(QByteArray, text);
        compareWithMemmem(patterns, text);
    }

    void matcherAgainstMemmemOnRandomInput()
    {
        // A fixed seed gives the same patterns and texts on each run, so a failure can be
        // repeated.
        QRandomGenerator rng(20240611);
        for (int round = 0; round < 400; ++round) {
            // The wide alphabet gives states more children than are looked
            // at one by one.
            const QByteArray alphabet = round % 3 == 0   ? "ab"_ba
                                        : round % 3 == 1 ? "abc\xE0\xC0"_ba
                                                         : "abcdefghijklmnop\x01\x80\xFF"_ba;
            QByteArrayList patterns;
            // Up to 299 patterns go with the wide alphabet and up to 39 with the others. Over "ab"
            // only 126 different strings of 1 to 6 bytes exist (2 + 4 + ... + 64), so duplicates
            // and patterns inside patterns are common there.
            const int count = int(rng.bounded(1, round % 3 == 2 ? 300 : 40));
            for (int i = 0; i < count; ++i)
                patterns.append(randomBytes(rng, alphabet, 1, 6));
            compareWithMemmem(patterns, randomBytes(rng, alphabet, 0, 200));
            // The failure inside compareWithMemmem has only ended that call; without this check
            // the loop would go on and report further rounds.
            if (QTest::currentTestFailed())
                return;
        }
    }

    // "required" is text that each match contains, "leading" is text that each match begins with,
    // and "literal" means that the pattern can be searched for as it stands. An empty text
    // promises nothing.
    void regExpLiterals_data()
    {
        QTest::addColumn<QByteArray>("pattern");
        QTest::addColumn<int>("modifierBits");
        QTest::addColumn<bool>("literal");
        QTest::addColumn<QByteArray>("required");
        QTest::addColumn<QByteArray>("leading");
        const int d = RegExpModifiers{}.toBits();
        const int caseless = d | 1;
        const int extended = d | 32;
        QTest::newRow("plain text") << "casino"_ba << d << true << "casino"_ba
                                    << "casino"_ba;
        QTest::newRow("text with blanks and dash")
            << "best-offer now"_ba << d << true << "best-offer now"_ba
            << "best-offer now"_ba;
        QTest::newRow("caseless is never literal") << "casino"_ba << caseless << false << ""_ba
                                                   << ""_ba;
        // With X on the engine skips the blank, so this pattern matches "ab" and not its own text
        // "a b".
        QTest::newRow("extended is never literal") << "a b"_ba << extended << false << ""_ba
                                                   << ""_ba;
        // The optional digit leaves two runs, "abs" and "12q3". The longer one is the required
        // text, but only the first can be the leading one.
        QTest::newRow("optional byte splits") << "abs\\d?12q3"_ba << d << false << "12q3"_ba
                                              << "abs"_ba;
        // The "u" may be missing, so it must leave the run before it: "colo" holds for both
        // "color" and "colour". The run after it is just "r", which is shorter.
        QTest::newRow("question mark drops the byte") << "colou?r"_ba << d << false << "colo"_ba
                                                      << "colo"_ba;
        // One "b" is certain, so it stays in the leading "ab". The run still ends there, because
        // "abbcde" also matches and does not contain "abcde".
        QTest::newRow("plus keeps the byte") << "ab+cde"_ba << d << false << "cde"_ba
                                             << "ab"_ba;
        QTest::newRow("counted repeat drops the byte") << "xyz{2}w"_ba << d << false << "xy"_ba
                                                       << "xy"_ba;
        QTest::newRow("escaped dot is text") << "www\\.shop"_ba << d << false << "www.shop"_ba
                                             << "www.shop"_ba;
        // The "?" makes the whole group optional, so neither "foo" nor "bar" may be required. The
        // class in front leaves no leading text.
        QTest::newRow("class and group skipped")
            << "[a-z]+(?:foo|bar)?tail"_ba << d << false << "tail"_ba
            << ""_ba;
        // A closing bracket directly after the opening one is a member of the class, which
        // therefore ends at the second bracket. Ending it at the first would wrongly give "x]abc".
        QTest::newRow("class holding a bracket") << "[]x]abc"_ba << d << false << "abc"_ba
                                                 << ""_ba;
        // Neither word is in each match, so nothing can be required.
        QTest::newRow("alternation at the top") << "spam|eggs"_ba << d << false << ""_ba
                                                << ""_ba;
        QTest::newRow("inline option") << "(?i)casino"_ba << d << false << ""_ba
                                       << ""_ba;
        // In this row and the three below, each match does contain some fixed text, but none is
        // reported. That is a correct answer, since an empty text only means that the engine has
        // to be asked.
        QTest::newRow("look-behind") << "(?<=x)casino"_ba << d << false << ""_ba
                                     << ""_ba;
        QTest::newRow("quoted text") << "\\Qa.b\\E"_ba << d << false << ""_ba
                                     << ""_ba;
        QTest::newRow("hex escape") << "\\x41bc"_ba << d << false << ""_ba
                                    << ""_ba;
        QTest::newRow("back reference") << "(a)\\1xyz"_ba << d << false << ""_ba
                                        << ""_ba;
        // "From:" wins over "shop" by five bytes to four. The pattern starts with an anchor, and
        // here no leading text is reported for it.
        QTest::newRow("anchors and dot") << "^From:.*shop$"_ba << d << false << "From:"_ba
                                         << ""_ba;
        // A pattern that does not compile yields no text at all, although "abc" can be read in it.
        QTest::newRow("unclosed class") << "[abc"_ba << d << false << ""_ba
                                        << ""_ba;
        QTest::newRow("Cyrillic text") << kCyrLower << d << true << kCyrLower << kCyrLower;
    }
    void regExpLiterals()
    {
        QFETCH(QByteArray, pattern);
        QFETCH(int, modifierBits);
        QFETCH(bool, literal);
        QFETCH(QByteArray, required);
        QFETCH(QByteArray, leading);
        const RegExpModifiers m = RegExpModifiers::fromBits(modifierBits);
        QCOMPARE(IsRegExpLiteral(pattern, m), literal);
        QCOMPARE(RegExpRequiredLiteral(pattern, m), required);
        QCOMPARE(RegExpLeadingLiteral(pattern, m), leading);
    }

    // Whatever the engine matches holds the required text; a literal matches
    // exactly where it occurs; starting at the leading text's first place
    // changes no verdict.
    void regExpLiteralsAgainstTheEngine()
    {
        // Pieces are joined without regard to syntax, so groups stay open and quantifiers meet odd
        // neighbours. That is wanted: the patterns which still compile reach combinations a
        // hand-written table would miss.
        const QByteArrayList pieces = {
            "a", "b",   "ab", "\\d", "?", "*", "+", "{1,2}", ".",   "[ab]", "(", ")",  "(?:b|",
            "|", "\\.", "x",  "\\",  "^", "$", "]", "}",     "\\w", "(?i)", "1", "\\K"};
        QRandomGenerator rng(7);
        const RegExpModifiers m;
        int checked = 0;
        for (int round = 0; round < 3000; ++round) {
            QByteArray pattern;
            const int n = int(rng.bounded(1, 7));
            for (int i = 0; i < n; ++i)
                pattern += pieces[int(rng.bounded(int(pieces.size())))];
            // A pattern the engine rejects has no matches to compare with, so it is left out
            // before any literal is read from it.
            if (!RegExpCheck(pattern, m).isEmpty())
                continue;
            const QByteArray required = RegExpRequiredLiteral(pattern, m);
            const bool literal = IsRegExpLiteral(pattern, m);
            const QByteArray leading = RegExpLeadingLiteral(pattern, m);
            const RegExpProgram program(pattern, m);
            for (int t = 0; t < 5; ++t) {
                // The alphabet includes the dot, the closing brackets and line breaks, so that
                // escaped or stray punctuation and the anchors get something to match. An empty
                // subject is possible too.
                const QByteArray subject = randomBytes(rng, "ab1x.]}\r\n"_ba, 0, 12);
                const bool matched = RegExpSearch(pattern, subject, m).matched;
                // This holds in one direction only: the required text may occur without a match.
                // It is looked for in the whole subject, because \K can move the start of the
                // reported match past it.
                if (matched && !occurs(subject, required))
                    QFAIL(("required " + required + " of " + pattern + " not in " + subject)
                              .constData());
                if (literal && matched != occurs(subject, pattern))
                    QFAIL(("literal " + pattern + " against " + subject).constData());
                // An empty leading text means starting at 0. If a leading text does not occur,
                // from is -1 and the verdict must be "no match" without running the program. With
                // "ab" in "1xab" the program starts at 2 and has to agree with the full search.
                const qsizetype from = leading.isEmpty() ? 0 : subject.indexOf(leading);
                if (matched != (from >= 0 && program.matches(subject, from)))
                    QFAIL(("leading " + leading + " of " + pattern + " in " + subject).constData());
                ++checked;
            }
        }
        // Guards against a loop that tests nothing: with five subjects per pattern, more than 200
        // patterns must have compiled.
        QVERIFY(checked > 1000);
    }

    // Random filter lists against random headers: every test, every verdict
    // and every narrated step the same through the index as directly.
    void filterListsAgainstTheDirectSearch()
    {
        const QString listPath = m_dir.filePath(u"words.txt"_s);
        {
            // The inner scope closes the file, so its contents are on disk before any evaluation
            // reads them.
            QFile f(listPath);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("OR\r\nnowhere\r\n\r\nshop\r\n" + kCyrLower.left(6) + "\r\nb.t\r\n");
        }
        FilterEnvironment env;
        // The sets name words.txt without a path, so its directory is given to the evaluation
        // here.
        env.listFileDirs = {m_dir.path()};
        // The words overlap on purpose: one word in three spellings, single letters found inside
        // others, a field name with its colon, and a bare line break that no single line contains.
        const QByteArrayList plainWords = {"shop",
                                           "Shop",
                                           "SHOP",
                                           "news",
                                           "bob",
                                           "e",
                                           "example",
                                           "o",
                                           kCyrLower,
                                           kCyrUpper,
                                           kCyrLower.left(4),
                                           "zz",
                                           "To:",
                                           "\r\n"};
        // "[" does not compile and "a*" matches even an empty text. Both have to produce the same
        // steps through the index as without it.
        const QByteArrayList regexWords = {"sh.p",   "B.b",    "(?i)news", "^Subject", "o$",
                                           "ex\\w+", "zz|bob", "[",        "a*",       "\\d+"};
        QRandomGenerator rng(42);
        for (int round = 0; round < 60; ++round) {
            FiltersClass list;
            for (int n = 0; n < 12; ++n) {
                FilterInfo &f = list.filter(list.add("f" + QByteArray::number(n)));
                f.RegExp = rng.bounded(2);
                f.CaseSensitive = rng.bounded(2);
                f.Encoding = int(rng.bounded(4));
                f.DecodeHeaders = rng.bounded(2);
                f.SetCount = int(rng.bounded(1, 4));
                for (int s = 0; s < f.SetCount; ++s) {
                    f.StringCount[size_t(s)] = int(rng.bounded(1, 5));
                    for (int i = 0; i < f.StringCount[size_t(s)]; ++i) {
                        // Of twenty picks, 0 names the list file and 1 is an empty string. In a
                        // regular expression filter the nine odd picks from 3 to 19 take an
                        // expression and the nine even ones a plain word; other filters take plain
                        // words for all eighteen.
                        const int pick = int(rng.bounded(20));
                        QByteArray text =
                            pick == 0   ? "{$$FromFile=words.txt}"_ba
                            : pick == 1 ? QByteArray()
                            : f.RegExp && pick % 2
                                ? regexWords[int(rng.bounded(int(regexWords.size())))]
                                : plainWords[int(rng.bounded(int(plainWords.size())))];
                        // Areas run from 0 to 4, and about two strings in three must be present,
                        // the rest absent.
                        f.Sets[size_t(s)][size_t(i)] = {text, int(rng.bounded(5)),
                                                        rng.bounded(3) != 0};
                    }
                }
            }
            QByteArray header = "Received: from relay\r\n";
            // Names vary in case, and "SUBJECT:" has no blank after the colon. As the words drawn
            // for values include a line break, fields can also come out folded or the header can
            // hold an empty line.
            const QByteArrayList fields = {
                "To: ", "Cc: ", "From: ", "Subject: ", "X-A: ", "to: ", "SUBJECT:"};
            for (int l = 0; l < 6; ++l)
                header += fields[int(rng.bounded(int(fields.size())))] +
                          plainWords[int(rng.bounded(int(plainWords.size())))] + ' ' +
                          plainWords[int(rng.bounded(int(plainWords.size())))] + "\r\n";
            // About half of the headers get an encoded word, which makes the decoded text differ
            // from the raw one and so gives DecodeHeaders an effect.
            if (rng.bounded(2))
                header += "Subject: =?utf-8?B?QmVzdCBTaG9w?=\r\n";
            compareFilterList(list, header, env);
            if (QTest::currentTestFailed())
                return;
        }
    }

    // Strings at the edges of an area: the field's first and last bytes, the
    // line break after it and the next field's name are outside.
    void areaBoundaries_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("area");
        QTest::addColumn<bool>("caught");
        // In these rows area 3 is the value of the subject, 2 the whole header and 0 the To and Cc
        // values.
        QTest::newRow("first byte of the subject") << "Best"_ba << 3 << true;
        QTest::newRow("last byte of the subject") << "sino"_ba << 3 << true;
        QTest::newRow("into the line break") << "sino\r"_ba << 3 << false;
        QTest::newRow("into the next field") << "Casino\r\nX"_ba << 3 << false;
        QTest::newRow("field name is not the value") << "Subject"_ba << 3 << false;
        QTest::newRow("across fields in the whole header") << "Casino\r\nX-L"_ba << 2 << true;
        QTest::newRow("Cc after a To that misses") << "carol"_ba << 0 << true;
        // Area 0 covers both values but not as one joined text: "carol" alone is caught above,
        // while a string running from one field into the next is not.
        QTest::newRow("across To and Cc") << "bob\r\nCc"_ba << 0 << false;
        QTest::newRow("no such area") << "Casino"_ba << 9 << false;
    }
    void areaBoundaries()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, area);
        QFETCH(bool, caught);
        const QByteArray header = "Received: x\r\nTo: bob\r\nCc: carol\r\nSubject: Best Casino\r\n"
                                  "X-Last: 1\r\n";
        // The texts hold no character that is special in an expression, so both kinds of filter
        // must give the same verdict.
        for (const bool regExp : {false, true}) {
            FiltersClass list;
            FilterInfo &f = list.filter(list.add("edge"));
            f.RegExp = regExp;
            f.SetCount = 1;
            f.StringCount[0] = 1;
            f.Sets[0][0] = {text, area, true};
            // With a single filter in the list, 2 is the result when it accepts the message and 0
            // when it does not.
            QCOMPARE(Evaluate(list, "Home", header, 100, {}), caught ? 2 : 0);
            compareFilterList(list, header, {});
        }
    }

    // A list's method line is no line to look for, even where it occurs in
    // the area; a later line with the same text is.
    void listMethodLine_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("caseSensitive");
        QTest::addColumn<bool>("caught");
        // "OR" occurs in "order" when case is ignored, so treating the method line as a string
        // would catch this message. In the next row "and" plays the same part.
        QTest::newRow("method text in the area, no line") << "OR\r\nzzz\r\n"_ba << false << false;
        QTest::newRow("AND text in the area, no line") << "AND\r\nzzz\r\n"_ba << false << false;
        QTest::newRow("a line repeats the method, case ignored")
            << "OR\r\nzzz\r\nor\r\n"_ba << false << true;
        // With case kept, the later "OR" is found in "FOR"; the small letters in "order" would not
        // do.
        QTest::newRow("a line repeats the method, case kept")
            << "OR\r\nzzz\r\nOR\r\n"_ba << true << true;
        QTest::newRow("method line alone") << "OR\r\n"_ba << false << false;
    }
    void listMethodLine()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, caseSensitive);
        QFETCH(bool, caught);
        const QString path = m_dir.filePath(u"method.txt"_s);
        {
            QFile f(path);
            // Each row writes the same path again; Truncate keeps lines of a longer earlier file
            // from surviving.
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(file);
        }
        const QByteArray header = "Received: x\r\nSubject: order FOR you and me\r\n";
        FiltersClass list;
        FilterInfo &f = list.filter(list.add("m"));
        f.CaseSensitive = caseSensitive;
        f.SetCount = 1;
        f.StringCount[0] = 1;
        f.Sets[0][0] = {"{$$FromFile=" + QFile::encodeName(path) + "}", 3, true};
        QList<QByteArray> log;
        FilterEnvironment env;
        env.log = [&](const QByteArray &, const QByteArray &line) { log.append(line); };
        QCOMPARE(Evaluate(list, "Home", header, 100, env), caught ? 2 : 0);
        // The log must agree with the verdict in both directions: the accepting line is there when
        // the message is caught and absent otherwise.
        QCOMPARE(log.contains("filter \"m\": accepted"_ba), caught);
        compareFilterList(list, header, env);
    }

    // Cyrillic letters fold with their Windows-1251 case, ё and Ё included.
    void cyrillicCaseFolding_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("caseSensitive");
        QTest::addColumn<bool>("caught");
        QTest::newRow("lower finds upper, case ignored") << kCyrLower << false << true;
        QTest::newRow("lower misses upper, case kept") << kCyrLower << true << false;
        QTest::newRow("upper finds itself") << kCyrUpper << true << true;
        // B8 EB has to find A8 CB: the first pair is 0x10 apart, the second 0x20.
        QTest::newRow("yo folds") << "\xB8\xEB"_ba << false << true;
        // CA E0 C7 mixes capitals and a small letter, so folding the string alone or the header
        // alone would not be enough.
        QTest::newRow("mixed case string") << "\xCA\xE0\xC7"_ba << false << true;
    }
    void cyrillicCaseFolding()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, caseSensitive);
        QFETCH(bool, caught);
        const QByteArray header = "Received: x\r\nSubject: " + kCyrUpper + "\r\n";
        for (const bool regExp : {false, true}) {
            FiltersClass list;
            FilterInfo &f = list.filter(list.add("ru"));
            f.RegExp = regExp;
            f.CaseSensitive = caseSensitive;
            f.SetCount = 1;
            f.StringCount[0] = 1;
            f.Sets[0][0] = {text, 3, true};
            QCOMPARE(Evaluate(list, "Home", header, 100, {}), caught ? 2 : 0);
            compareFilterList(list, header, {});
        }
    }

    // A string changed in place after a message was evaluated counts at the
    // next message, as do a rewritten list file and new default modifiers.
    void changesReachTheNextMessage()
    {
        const QByteArray header = "Received: x\r\nSubject: Best Casino\r\n";
        FiltersClass list;
        FilterInfo &f = list.filter(list.add("c"));
        f.SetCount = 1;
        f.StringCount[0] = 1;
        f.Sets[0][0] = {"Casino", 3, true};
        QCOMPARE(Evaluate(list, "Home", header, 100, {}), 2);
        f.Sets[0][0].text[0] = 'X'; // in place: the held copy keeps the old text
        QCOMPARE(Evaluate(list, "Home", header, 100, {}), 0);
        f.Sets[0][0].text = "Best";
        QCOMPARE(Evaluate(list, "Home", header, 100, {}), 2);
        // Only the flag and the text change here, on the same filter object: "BEST" can be found
        // in "Best" only if the new CaseSensitive value is picked up as well.
        f.CaseSensitive = false;
        f.Sets[0][0].text = "BEST";
        QCOMPARE(Evaluate(list, "Home", header, 100, {}), 2);

        f.RegExp = true;
        f.CaseSensitive = true;
        f.Sets[0][0].text = "best";
        QCOMPARE(Evaluate(list, "Home", header, 100, {}), 0);
        // The text, the flags and the header stay the same; only the global default changes. A
        // result or compiled expression kept under the pattern alone would still answer 0.
        RegExpModifiers caseless;
        caseless.I = true;
        SetDefaultModifiers(caseless);
        QCOMPARE(Evaluate(list, "Home", header, 100, {}), 2);
        SetDefaultModifiers(RegExpModifiers{});

        const QString path = m_dir.filePath(u"changing.txt"_s);
        // A failing QVERIFY in here returns from the lambda only, not from the test.
        const auto writeList = [&](const QByteArray &line) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("OR\r\n" + line + "\r\n");
        };
        f.RegExp = false;
        f.Sets[0][0].text = "{$$FromFile=" + QFile::encodeName(path) + "}";
        writeList("Casino");
        QCOMPARE(Evaluate(list, "Home", header, 100, {}), 2);
        // Both words have six bytes, so the file's size does not reveal the change; noticing it
        // takes more than comparing sizes.
        writeList("Lottos"); // the same size
        QCOMPARE(Evaluate(list, "Home", header, 100, {}), 0);
        // With the file gone, lines read from it earlier must not go on counting.
        QVERIFY(QFile::remove(path));
        QCOMPARE(Evaluate(list, "Home", header, 100, {}), 0);
    }
};

QTEST_GUILESS_MAIN(TestMultiStringSearch)
#include "tst_multistringsearch.moc"
