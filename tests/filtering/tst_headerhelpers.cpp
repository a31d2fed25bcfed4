// SPDX-License-Identifier: GPL-3.0-or-later
#include "HeaderHelpers.h"
#include "RegExp.h"

#include <QTest>

using namespace Qt::StringLiterals;

// The Russian word "Привет" in Windows-1251 and in KOI8-R.
static const QByteArray kPrivetWin = "\xCF\xF0\xE8\xE2\xE5\xF2"_ba;
// The base64 text 8NLJ18XU in the rows below carries these six bytes.
static const QByteArray kPrivetKoi = "\xF0\xD2\xC9\xD7\xC5\xD4"_ba;

// Three tables cover the helpers a header passes through: UnfoldHeader joins folded lines,
// MatchHeaderArea tests one area of the text, and DecodeEncodedWords turns encoded words into
// bytes. Two further tests cover what a single call cannot show: the last regular expression
// match, which survives between calls, and the error text.
class TestHeaderHelpers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before every row. decode() sets the table encoding to 1 and 7 in some rows, which would
    // otherwise carry over into later ones.
    void init()
    {
        SetDefaultModifiers(RegExpModifiers{});
        SetTableEncoding(0);
    }

    void unfold_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected");
        // A fold normally becomes one blank, as in "x by y". Between two encoded words it
        // vanishes, so the words end up adjacent and decode as one text.
        QTest::newRow("folded received and split encoded words")
            << "Received: x\r\n\tby y\r\nSubject: =?koi8-r?B?8NLJ18XU?=\r\n"
               " =?koi8-r?B?8NLJ18XU?=\r\n\r\nbody"_ba
            << "Received: x by y\r\nSubject: =?koi8-r?B?8NLJ18XU?==?koi8-r?B?8NLJ18XU?=\r\n"_ba;
        QTest::newRow("empty") << ""_ba
                               << ""_ba;
        // The empty line ends the header, so here nothing comes before the end.
        QTest::newRow("starts with empty line") << "\r\nTo: a\r\n"_ba
                                                << ""_ba;
        QTest::newRow("no final line break") << "A: 1\r\nB: 2"_ba
                                             << "A: 1\r\nB: 2\r\n"_ba;
        // The tab and \x01 are trimmed from both ends, but \x7f is not, so it stays together with
        // the blank in front of it.
        QTest::newRow("continuation trimmed of blanks and controls")
            << "A: 1\r\n \t\x01 two \x7f\t \r\n"_ba
            << "A: 1 two \x7f\r\n"_ba;
        // The continuation trims to nothing, yet its joining blank is still added: "A: 1" becomes
        // "A: 1 ".
        QTest::newRow("blank-only continuation adds one blank") << "A: 1\r\n   \r\nB: 2\r\n"_ba
                                                                << "A: 1 \r\nB: 2\r\n"_ba;
        QTest::newRow("several folds") << "A: 1\r\n 2\r\n\t3\r\n"_ba
                                       << "A: 1 2 3\r\n"_ba;
        // There is no earlier line to join the first one to, so it keeps its blank; the second is
        // then joined to it.
        QTest::newRow("leading continuation stays its own line") << " lead\r\n more\r\nA: 1\r\n"_ba
                                                                 << " lead more\r\nA: 1\r\n"_ba;
        QTest::newRow("lone LF is not a line break") << "A: 1\n B\r\nC: 2\r\n"_ba
                                                     << "A: 1\n B\r\nC: 2\r\n"_ba;
        QTest::newRow("body after empty line dropped") << "A: 1\r\n\r\n B\r\n"_ba
                                                       << "A: 1\r\n"_ba;
        // The _ba literal carries its length, so the text does not end at the NUL.
        QTest::newRow("NUL kept") << "A: \0x\r\n"_ba
                                  << "A: \0x\r\n"_ba;
    }
    void unfold()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        QCOMPARE(UnfoldHeader(input), expected);
    }

    void match_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<int>("area");
        QTest::addColumn<QByteArray>("pattern");
        QTest::addColumn<bool>("regExp");
        QTest::addColumn<bool>("expected");
        // Plain integers, cast to HeaderArea in match(), so that the table can also hold 4 and -1,
        // which are no area.
        const int recipient = 0, sender = 1, headers = 2, subject = 3;
        // The From value has two blanks before it and one after. The value to test is "John Smith"
        // without them, which is why "Smith " fails and an anchored expression succeeds.
        const QByteArray h = "X: 1\r\nFrom:  John Smith \r\nTo: a"_ba;
        QTest::newRow("sender trimmed value") << h << sender << "John Smith"_ba << false << true;
        QTest::newRow("sender value ends before trailing blank")
            << h << sender << "Smith "_ba << false << false;
        QTest::newRow("sender regexp anchored to trimmed value")
            << h << sender << "^John Smith$"_ba << true << true;
        QTest::newRow("sender without blank")
            << "X: 1\r\nFrom:john"_ba << sender << "john"_ba << false << true;
        // No line break comes before the name here; the start of the text counts as the start of a
        // line.
        QTest::newRow("field on the first line is found")
            << "From: john\r\n"_ba << sender << "john"_ba << false << true;
        QTest::newRow("field on the first line, regexp too")
            << "Subject: cheap\r\nX: 1\r\n"_ba << subject << "^cheap$"_ba << true << true;
        // "From:" does occur in the text, but a field name must begin its line.
        QTest::newRow("a name inside a line is not a field")
            << "X-From: john\r\n"_ba << sender << "john"_ba << false << false;
        QTest::newRow("field name any case")
            << "\r\nTO: Bob"_ba << recipient << "Bob"_ba << false << true;
        QTest::newRow("resent-to is not to")
            << "\r\nResent-To: Bob"_ba << recipient << "Bob"_ba << false << false;
        // The colon must follow the name directly.
        QTest::newRow("blank before colon not found")
            << "X: 1\r\nSubject : hi\r\n"_ba << subject << "hi"_ba << false << false;
        // Recipient covers both fields: "bob" is not in To, so Cc decides.
        QTest::newRow("recipient through cc")
            << "\r\nTo: alice\r\nCc: bob\r\n"_ba << recipient << "bob"_ba << false << true;
        QTest::newRow("recipient cc only")
            << "\r\nCC: bob\r\n"_ba << recipient << "bob"_ba << false << true;
        QTest::newRow("recipient neither field")
            << "\r\nFrom: bob\r\n"_ba << recipient << "bob"_ba << false << false;
        QTest::newRow("plain is case-sensitive")
            << "\r\nSubject: bob\r\n"_ba << subject << "Bob"_ba << false << false;
        // The search ends at the first Subject, even when its value does not match.
        QTest::newRow("only the first subject")
            << "\r\nSubject: one\r\nSubject: two\r\n"_ba << subject << "two"_ba << false << false;
        // Matching does not unfold. A caller who wants continuation lines searched has to pass the
        // text through UnfoldHeader first.
        QTest::newRow("only the first line of the field")
            << "\r\nSubject: one\r\n two\r\n"_ba << subject << "two"_ba << false << false;
        QTest::newRow("headers area is the whole text")
            << "From: john\r\n"_ba << headers << "From: john\r\n"_ba << false << true;
        // An empty string is contained in any text, so without this rule a blank pattern would
        // match every message.
        QTest::newRow("empty pattern never matches")
            << "\r\nSubject: x\r\n"_ba << headers << ""_ba << false << false;
        QTest::newRow("empty regexp never matches")
            << "\r\nSubject: x\r\n"_ba << headers << ""_ba << true << false;
        // An unknown area gives false, although "x" is in the text.
        QTest::newRow("unknown area") << "\r\nSubject: x\r\n"_ba << 4 << "x"_ba << false << false;
        QTest::newRow("negative area") << "\r\nSubject: x\r\n"_ba << -1 << "x"_ba << true << false;
        QTest::newRow("subject regexp")
            << "\r\nSubject: re: hello\r\n"_ba << subject << "^re:"_ba << true << true;
        QTest::newRow("value ends at end of text")
            << "\r\nSubject: tail"_ba << subject << "tail$"_ba << true << true;
        QTest::newRow("field name with Cyrillic value")
            << "\r\nSubject: "_ba + kPrivetWin << subject << kPrivetWin << false << true;
        QTest::newRow("NUL inside value")
            << "\r\nSubject: a\0b\r\n"_ba << subject << "\0b"_ba << false << true;
    }
    void match()
    {
        QFETCH(QByteArray, header);
        QFETCH(int, area);
        QFETCH(QByteArray, pattern);
        QFETCH(bool, regExp);
        QFETCH(bool, expected);
        QCOMPARE(MatchHeaderArea(header, HeaderArea(area), pattern, regExp), expected);
    }

    // The order of calls matters here, because each comparison relies on what the earlier calls
    // left behind.
    void lastRegExpMatch()
    {
        QVERIFY(MatchHeaderArea("\r\nSubject: re: hello\r\n", HeaderArea::Subject, "^re:", true));
        QCOMPARE(LastRegExpMatch(), "re:"_ba);
        // Failed and plain tests leave it.
        QVERIFY(!MatchHeaderArea("\r\nSubject: hi\r\n", HeaderArea::Subject, "^re:", true));
        // This test succeeds, but a plain one has no expression match to store, so "re:" stays.
        QVERIFY(MatchHeaderArea("\r\nSubject: hello\r\n", HeaderArea::Subject, "ell", false));
        QCOMPARE(LastRegExpMatch(), "re:"_ba);
        // Recipient keeps the match of the field that matched.
        QVERIFY(
            MatchHeaderArea("\r\nTo: alice\r\nCc: bob\r\n", HeaderArea::Recipient, "b.b", true));
        // "b.b" fails on To: alice and then matches in Cc, so the stored text comes from the
        // second field.
        QCOMPARE(LastRegExpMatch(), "bob"_ba);
    }

    // The error starts as "stale" to prove that the failing call replaces it. In "(x" the missing
    // parenthesis is noticed at the end, after two characters, hence offset 2. A later good
    // expression has to empty the text again, so callers can reuse the variable.
    void badRegExpDoesNotMatch()
    {
        QByteArray error = "stale"_ba;
        QVERIFY(!MatchHeaderArea("\r\nSubject: (x\r\n", HeaderArea::Subject, "(x", true, &error));
        QVERIFY2(error.contains("offset 2"), error.constData());
        QVERIFY(MatchHeaderArea("\r\nSubject: x\r\n", HeaderArea::Subject, "x", true, &error));
        QVERIFY(error.isEmpty());
    }

    void decode_data()
    {
        QTest::addColumn<QByteArray>("input");
        // Asks for plain text, with no encoded word in it, to be converted from KOI8-R. It takes
        // effect only while the table encoding is 0.
        QTest::addColumn<bool>("convert");
        QTest::addColumn<int>("tableEncoding");
        QTest::addColumn<QByteArray>("expected");
        // In Q text an underscore stands for a blank and =CF for the byte CF.
        QTest::newRow("Q with underscore") << "=?windows-1251?Q?=CF=F0=E8=E2=E5=F2_world?="_ba
                                           << false << 0 << kPrivetWin + " world"_ba;
        // KOI8 words come out in Windows-1251, the encoding the results are expected in.
        QTest::newRow("koi8-r base64") << "=?koi8-r?B?8NLJ18XU?="_ba << false << 0 << kPrivetWin;
        QTest::newRow("KOI8-U lower-case b")
            << "=?KOI8-U?b?8NLJ18XU?="_ba << false << 0 << kPrivetWin;
        // Only the KOI8 names lead to conversion. Here the label says otherwise, so the decoded
        // bytes are returned as they are.
        QTest::newRow("other charset unchanged bytes")
            << "=?iso-8859-5?B?8NLJ18XU?="_ba << false << 0 << kPrivetKoi;
        QTest::newRow("unsupported letter")
            << "=?utf-8?X?abc?="_ba << false << 0 << "=?utf-8?X?abc?="_ba;
        QTest::newRow("no second question mark") << "=?abc"_ba << false << 0 << "=?abc"_ba;
        QTest::newRow("no closing kept")
            << "a =?utf-8?B?QUJD"_ba << false << 0 << "a =?utf-8?B?QUJD"_ba;
        // The decoder keeps this blank. Words split by a fold join only because UnfoldHeader has
        // already removed the fold, so unfolding has to come first.
        QTest::newRow("blank between words stays")
            << "=?us-ascii?Q?a?= =?us-ascii?Q?b?="_ba << false << 0 << "a b"_ba;
        QTest::newRow("adjacent words join") << "=?x?Q?a?==?x?Q?b?="_ba << false << 0 << "ab"_ba;
        QTest::newRow("text around") << "Re: =?x?B?QUJD?= end"_ba << false << 0 << "Re: ABC end"_ba;
        QTest::newRow("base64 padding") << "=?x?B?QQ==?="_ba << false << 0 << "A"_ba;
        // Three characters hold 18 bits, enough for the two bytes of "AB"; the missing padding is
        // not needed.
        QTest::newRow("base64 unpadded") << "=?x?B?QUI?="_ba << false << 0 << "AB"_ba;
        // Decoding stops at the first character outside the base64 alphabet and keeps what it has
        // so far.
        QTest::newRow("base64 trailing garbage dropped")
            << "=?x?B?QUJD!!?="_ba << false << 0 << "ABC"_ba;
        QTest::newRow("base64 stray padding") << "=?x?B?QQ=?="_ba << false << 0 << "A"_ba;
        // QUJD gives "ABC". The fifth character holds only 6 bits, less than a byte, and is
        // dropped.
        QTest::newRow("base64 lone last char") << "=?x?B?QUJDR?="_ba << false << 0 << "ABC"_ba;
        QTest::newRow("base64 padding then more") << "=?x?B?QQ==QUJD?="_ba << false << 0 << "A"_ba;
        // Nothing can be decoded, yet the word is well formed, so it is replaced by an empty text
        // and not left in place.
        QTest::newRow("base64 undecodable removed") << "a=?x?B?!!!?=b"_ba << false << 0 << "ab"_ba;
        // The literal is split because two question marks followed by an equals sign form a
        // trigraph, which older C++ modes replace with a number sign.
        QTest::newRow("empty encoded text removed") << "a=?x?Q?"
                                                       "?=b"_ba
                                                    << false << 0 << "ab"_ba;
        // The NUL written as =00 inside the word is dropped, while the one after the word is
        // ordinary text and stays.
        QTest::newRow("NUL removed from decoded")
            << "=?x?Q?a=00b?=\0"_ba << false << 0 << "ab\0"_ba;
        // An escape needs two hexadecimal digits. Anything short of that, including the equals
        // sign at the end, is copied unchanged.
        QTest::newRow("Q invalid escapes kept")
            << "=?x?Q?=4=ZZ=4g=?="_ba << false << 0 << "=4=ZZ=4g="_ba;
        QTest::newRow("Q lower-case hex") << "=?x?q?=cf=f0?="_ba << false << 0 << "\xCF\xF0"_ba;
        // An underscore produced by an escape must not be turned into a blank afterwards.
        QTest::newRow("Q escaped underscore stays") << "=?x?Q?a=5Fb?="_ba << false << 0 << "a_b"_ba;
        // The result looks like an encoded word itself. Decoding it again would give "a", so
        // output must not be fed back into the search.
        QTest::newRow("decoded text not rescanned")
            << "=?x?Q?=3D=3Fx=3FQ=3Fa=3F=3D?="_ba << false << 0 << "=?x?Q?a?="_ba;
        QTest::newRow("encoded text ends at first closing")
            << "=?x?Q?a?=b?="_ba << false << 0 << "ab?="_ba;
        // The question mark after Q and the equals sign next to it look like a closing, but that
        // question mark belongs to the opening. The encoded text is the single "=".
        QTest::newRow("question mark right after letter is not a closing")
            << "=?x?Q?=?="_ba << false << 0 << "="_ba;
        QTest::newRow("plain KOI8-R converted") << kPrivetKoi << true << 0 << kPrivetWin;
        // One encoded word is enough to switch off conversion of the plain text around it, so the
        // first six bytes stay KOI8-R.
        QTest::newRow("plain KOI8-R with encoded word: only the word")
            << kPrivetKoi + " =?koi8-r?B?8NLJ18XU?="_ba << true << 0
            << kPrivetKoi + " "_ba + kPrivetWin;
        QTest::newRow("plain not converted without flag") << kPrivetKoi << false << 0 << kPrivetKoi;
        QTest::newRow("plain not converted for Windows-1251")
            << kPrivetKoi << true << 1 << kPrivetKoi;
        QTest::newRow("any non-zero table encoding is Windows-1251")
            << kPrivetKoi << true << 7 << kPrivetKoi;
        QTest::newRow("empty") << ""_ba << true << 0 << ""_ba;
        QTest::newRow("two bytes") << "=?"_ba << false << 0 << "=?"_ba;
    }
    void decode()
    {
        QFETCH(QByteArray, input);
        QFETCH(bool, convert);
        QFETCH(int, tableEncoding);
        QFETCH(QByteArray, expected);
        // Has to be set before the call, since DecodeEncodedWords takes the encoding from global
        // state and not from an argument.
        SetTableEncoding(tableEncoding);
        QCOMPARE(DecodeEncodedWords(input, convert), expected);
    }

    // The text is 20000 times 7 bytes, 140000 in all. If every opening searched to the end for its
    // closing, that would be about 1.4 billion steps.
    void decodeManyUnclosedWordsIsLinear()
    {
        // Thousands of words without a closing: the result is the text itself.
        QByteArray text;
        for (int i = 0; i < 20000; ++i)
            text += "=?a?B?x"_ba;
        QCOMPARE(DecodeEncodedWords(text, false), text);
    }
};

QTEST_GUILESS_MAIN(TestHeaderHelpers)
#include "tst_headerhelpers.moc"
