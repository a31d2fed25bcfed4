// SPDX-License-Identifier: GPL-3.0-or-later
// The tokens of messages of every MIME shape: what GMime decodes must reach
// the words, markup and encodings must not, and no part is dropped unsaid.
#include "Tokenizer.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Builds a multipart entity that starts with its own Content-Type line, so it can follow kHeader
// directly or serve as a part of another multipart. Each part must bring its own header and empty
// line. Nested calls need different boundaries, or the inner end would also close the outer one.
QByteArray multipart(const QByteArray &type, const QByteArray &boundary,
                     const QList<QByteArray> &parts)
{
    QByteArray out = "Content-Type: " + type + "; boundary=\"" + boundary + "\"\r\n\r\n";
    for (const QByteArray &p : parts)
        out += "--" + boundary + "\r\n" + p + "\r\n";
    return out + "--" + boundary + "--\r\n";
}

// Ends after a header line, without the empty line, so that rows can add more fields. A row that
// wants a body has to supply the empty line itself.
const QByteArray kHeader = "From: Alice <alice@example.org>\r\nTo: bob@example.net\r\n"
                           "Subject: Quarterly numbers\r\nMIME-Version: 1.0\r\n";

// Starts with a NUL byte, so a QByteArray made from the plain pointer would be empty. Its size has
// to be passed along.
const char kGarbage[] = "\x00\x01\x02 garbage words \xff\xfe";

} // namespace

// Feeds whole messages to Tokenizer::tokens and looks at the list that comes back. The table in
// shapes_data names tokens that must be there and tokens that must not. Later tests cover the
// limits on text, tokens and header share with messages built to exceed them. The last one turns
// tokens into features, where an empty token acts as a separator between words.
class TestTokenizer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Neither list is complete: a token named in neither does not fail the row, so a new kind of
    // token needs its own entry to be tested.
    void shapes_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArrayList>("present");
        QTest::addColumn<QByteArrayList>("absent");

        QTest::newRow("plain, mbox From line")
            << ("From alice@example.org Mon Jan  1 00:00:00 2024\n" + kHeader +
                "X-Mailer: Mutt 2.2\r\nX-Spam-Flag: YES\r\nX-Quorvel-Score: 99\r\n\r\n"
                "See http://www.Reports.example.com/q3 now.\r\n")
            << QByteArrayList{"from:alice",
                              "from:example.org",
                              "subject:quarterly",
                              "subject:numbers",
                              "x-mailer:mutt",
                              "see",
                              "now",
                              "url:www.reports.example.com",
                              "url:reports.example.com",
                              "url:example.com",
                              "mime:text/plain"}
            << QByteArrayList{"x-spam-flag:yes", "x-quorvel-score:99", "from:from"};

        // Carries its own Content-Type and empty line, so it works both as a part and straight
        // after kHeader. Style, script and comment each hold a word that the rows list as absent.
        const QByteArray html =
            "Content-Type: text/html; charset=utf-8\r\n\r\n<html><head><style>p{color:red}"
            "</style><script>var hidden=1;</script></head><body><!-- a comment --><p>Buy&nbsp;"
            "now &amp; save</p><a href=\"http://Spam.Example.COM:8080/x?y\">click</a>"
            "<img src='https://img.tracker.example/pixel.gif'></body></html>\r\n";
        // The PDF is recognised by its content as well as its type: bin:25504446 is the hex form
        // of its first four bytes, "%PDF". The link's host is expected in lower case and without
        // the port 8080.
        QTest::newRow("nested multipart")
            << (kHeader +
                multipart("multipart/mixed", "outer",
                          {multipart("multipart/alternative", "inner",
                                     {"Content-Type: text/plain\r\n\r\nplain words here", html}),
                           "Content-Type: application/pdf; name=\"sheet.pdf\"\r\n"
                           "Content-Transfer-Encoding: base64\r\n\r\n" +
                               QByteArray("%PDF-1.4 data").toBase64()}))
            << QByteArrayList{"mime:multipart/mixed",
                              "mime:multipart/alternative",
                              "mime:text/plain",
                              "mime:text/html",
                              "plain",
                              "words",
                              "buy",
                              "save",
                              "click",
                              "url:spam.example.com",
                              "url:example.com",
                              "url:img.tracker.example",
                              "mime:application/pdf",
                              "mime:name:pdf",
                              "bin:25504446",
                              "mime:enc:base64"}
            << QByteArrayList{"color", "hidden", "var", "comment", "href", "html", "body"};

        // The encoded text is looked for in lower case, the form in which words come out.
        // Unlowered, it could miss a body that was split into words without being decoded.
        QTest::newRow("base64 body")
            << (kHeader +
                "Content-Type: text/plain; charset=utf-8\r\n"
                "Content-Transfer-Encoding: base64\r\n\r\n" +
                QByteArray("Cheap watches, best prices").toBase64() + "\r\n")
            << QByteArrayList{"cheap", "watches", "best", "prices", "mime:enc:base64"}
            << QByteArrayList{QByteArray("Cheap watches, best prices").toBase64().toLower()};

        // The "=" at the line end is a soft break, so "soft" and "ware" must join into one word.
        // C3 A9 decodes to é, which has to count as a letter, or the word would break off at
        // "caf".
        QTest::newRow("quoted-printable body")
            << (kHeader + "Content-Type: text/plain; charset=utf-8\r\n"
                          "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
                          "Caf=C3=A9 soft=\r\nware =E2=82=AC100\r\n")
            << QByteArrayList{"café", "software", "mime:enc:quoted-printable"}
            << QByteArrayList{"caf", "soft", "c3", "a9"};

        // The entity names nbsp and amp are absent because entities must be decoded before the
        // text is split into words.
        QTest::newRow("HTML only")
            << (kHeader + html)
            << QByteArrayList{"buy", "now", "save", "click", "url:spam.example.com"}
            << QByteArrayList{"color", "hidden", "nbsp", "amp", "img", "src"};

        // Windows-1251 bytes labelled ASCII, UTF-8 labelled Latin-1.
        QTest::newRow("charset that lies")
            << (kHeader +
                multipart("multipart/mixed", "b",
                          {"Content-Type: text/plain; charset=us-ascii\r\n"
                           "Content-Transfer-Encoding: 8bit\r\n\r\n\xcf\xf0\xe8\xe2\xe5\xf2 "
                           "\xec\xe8\xf0",
                           "Content-Type: text/plain; charset=iso-8859-1\r\n\r\nGr\xc3\xbc\xc3\x9f"
                           "e aus Berlin"}))
            << QByteArrayList{"привет", "мир",    "mime:charset-lie",
                              "grüße",  "berlin", "mime:charset:iso-8859-1"}
            << QByteArrayList{"grã", "ï"};

        // White space between two adjacent encoded words is not part of the text, so the two
        // subject pieces, each in its own charset, make one word.
        QTest::newRow("encoded words in the header")
            << QByteArray("Subject: =?koi8-r?B?8NLJ18XU?= =?utf-8?Q?w=C3=B6rld?=\r\n"
                          "From: =?windows-1251?B?z/Do4uXy?= <x@example.org>\r\n\r\nbody\r\n")
            << QByteArrayList{"subject:приветwörld", "from:привет", "body"}
            << QByteArrayList{"subject:koi8-r", "subject:8nljxxxu"};

        // Without an empty line the whole text is header, and its fields must still give their
        // tokens.
        QTest::newRow("no body") << QByteArray("Subject: only a header\r\nFrom: x@example.org\r\n")
                                 << QByteArrayList{"subject:only", "subject:header",
                                                   "from:example.org"}
                                 << QByteArrayList{};

        // No type is declared here, yet mime:text/plain is expected, since that is the MIME
        // default.
        QTest::newRow("empty body")
            << QByteArray("Subject: nothing below\r\n\r\n")
            << QByteArrayList{"subject:nothing", "subject:below", "mime:text/plain"}
            << QByteArrayList{};

        // Of two own lines the last one counts, so none of the passes in the first may appear. The
        // last line is also folded, and its p=reject is read from the continuation without the
        // parentheses. Authentication-Results is treated as an ordinary header field under its own
        // prefix.
        QTest::newRow("sender checks: the last own line, as tokens")
            << ("X-Quorvel-Auth: spf=pass dkim=pass dmarc=pass\r\n" + kHeader +
                "Authentication-Results: mx.example.net; spf=softfail\r\n"
                "x-quorvel-auth: spf=fail dmarc=fail\r\n (p=reject)\r\n\r\nbody\r\n")
            << QByteArrayList{"auth:spf=fail", "auth:dmarc=fail", "auth:p=reject",
                              "authentication-results:spf", "body"}
            << QByteArrayList{"auth:spf=pass", "auth:dkim=pass", "auth:dmarc=pass", "auth:none",
                              "x-quorvel-auth:spf"};
        // The value none stands for the whole line and is not spread over the single checks.
        QTest::newRow("sender checks: none")
            << ("X-Quorvel-Auth: none\r\n" + kHeader + "\r\nbody\r\n")
            << QByteArrayList{"auth:none"} << QByteArrayList{"auth:spf=none"};
        // A missing own line differs from one that says none: not even auth:none is given. Results
        // in another host's field do not become auth: tokens.
        QTest::newRow("sender checks: no own line")
            << (kHeader + "Authentication-Results: mx.example.net; dmarc=fail\r\n\r\nx\r\n")
            << QByteArrayList{"authentication-results:dmarc"}
            << QByteArrayList{"auth:dmarc=fail", "auth:none"};

        // The size leaves out the terminating NUL. The bytes are not copied, which is fine because
        // the array is static.
        QTest::newRow("not a message at all")
            << QByteArray::fromRawData(kGarbage, sizeof kGarbage - 1)
            << QByteArrayList{"garbage", "words"} << QByteArrayList{};
    }
    void shapes()
    {
        QFETCH(QByteArray, message);
        QFETCH(QByteArrayList, present);
        QFETCH(QByteArrayList, absent);
        const QByteArrayList tokens = Tokenizer::tokens(message);
        // The message prints the full token list, so a failing row shows what came out in place of
        // the expected token.
        for (const QByteArray &t : present)
            QVERIFY2(tokens.contains(t), (t + " missing from: " + tokens.join(' ')).constData());
        for (const QByteArray &t : absent)
            QVERIFY2(!tokens.contains(t), (t + " present in: " + tokens.join(' ')).constData());
    }

    // A 20 MB attachment is sampled, not decoded whole, and what follows it
    // still counts; a long text part says it was cut.
    void largeParts()
    {
        // These four bytes are what the test later looks for as bin:504b0304.
        QByteArray zip = "PK\x03\x04";
        zip += QByteArray(20 * 1024 * 1024, 'z');
        QByteArray longText;
        // Stops at the first size above the limit, at most 27 bytes over it, which is enough to
        // make the part count as long.
        while (longText.size() <= Tokenizer::kMaxTextBytes)
            longText += "lorem ipsum dolor sit amet ";
        // The long text comes last on purpose: it would otherwise use up the tokens that the short
        // part behind the attachment needs.
        const QByteArray message =
            kHeader + multipart("multipart/mixed", "big",
                                {"Content-Type: text/plain\r\n\r\nbefore the attachment",
                                 "Content-Type: application/zip; name=\"big.zip\"\r\n"
                                 "Content-Transfer-Encoding: base64\r\n\r\n" +
                                     zip.toBase64(),
                                 "Content-Type: text/plain\r\n\r\nafter the attachment",
                                 "Content-Type: text/plain\r\n\r\n" + longText});
        const QByteArrayList tokens = Tokenizer::tokens(message);
        for (const QByteArray &t : QByteArrayList{"before", "after", "attachment", "bin:504b0304",
                                                  "mime:name:zip", "mime:long", "lorem"})
            QVERIFY2(tokens.contains(t), t.constData());
        // 27 MiB of base64: between 4^8 and 4^9 KiB.
        QVERIFY(tokens.contains("mime:size:8"));
        // Empty entries are separators and do not count towards kMaxTokens, so they are left out
        // here.
        const qsizetype words = std::count_if(tokens.begin(), tokens.end(),
                                              [](const QByteArray &t) { return !t.isEmpty(); });
        QVERIFY(words <= Tokenizer::kMaxTokens);
        QVERIFY(words >= Tokenizer::kMaxTokens - 10); // the long part filled the rest
    }

    // A Received chain cannot crowd the body out.
    void headerShare()
    {
        QByteArray message;
        // Enough host names to go well past the header's share if nothing held them back.
        for (int i = 0; i < 400; ++i)
            message += "Received: from relay" + QByteArray::number(i) + ".example by mx" +
                       QByteArray::number(i) + ".example\r\n";
        message += "\r\nthe body still counts\r\n";
        const QByteArrayList tokens = Tokenizer::tokens(message);
        QVERIFY(tokens.contains("body"));
        // Separators are subtracted first. The 10 on top leaves room for what the short body adds.
        QVERIFY(tokens.count() - tokens.count(QByteArray()) <= Tokenizer::kMaxHeaderTokens + 10);
    }

    // Each word and pair once; no pair spans a separator; stable values.
    void features()
    {
        // Three neighbouring pairs, but (one two) occurs twice, so two distinct words and two
        // distinct pairs remain.
        const QByteArrayList a{"one", "two", "one", "two"};
        const auto fa = Tokenizer::features(a);
        QCOMPARE(fa.size(), size_t(2 + 2)); // one, two, (one two), (two one)
        QVERIFY(std::is_sorted(fa.begin(), fa.end()));
        // Without the empty token between them the words would also form a pair, and the size
        // would be 3.
        const auto fb = Tokenizer::features({"one", QByteArray(), "two"});
        QCOMPARE(fb.size(), size_t(2));
        // The same tokens must give the same values on every call. The fixed number below extends
        // that to values stored by an earlier run.
        QCOMPARE(Tokenizer::features(a), fa);
        // Stored identities: a change here silently forgets what users taught.
        QCOMPARE(Tokenizer::features({"free"}).front(), 0x4d5c25d195e613fbull);
    }
};

QTEST_GUILESS_MAIN(TestTokenizer)
#include "tst_tokenizer.moc"
