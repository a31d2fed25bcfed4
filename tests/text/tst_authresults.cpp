// SPDX-License-Identifier: GPL-3.0-or-later
// The provider's sender checks: Authentication-Results lines as real
// providers write them, forged ones around them, and junk.
#include "AuthResults.h"

#include <QRandomGenerator>
#include <QTest>

namespace {

// "method=result[type.name=value,...]{comment}<reason>" per result, blank-separated.
QByteArray render(const AuthResultsInfo &info)
{
    // Builds one flat string, so a row can state a whole parse result as a literal. Results and
    // properties keep the order of the lists, so a parser that reorders them fails the comparison.
    QByteArray out;
    for (const AuthResultInfo &r : info.results) {
        if (!out.isEmpty())
            out += ' ';
        out += r.method + '=' + r.result;
        if (!r.properties.isEmpty()) {
            out += '[';
            for (qsizetype i = 0; i < r.properties.size(); ++i) {
                const AuthResultProperty &p = r.properties.at(i);
                if (i > 0)
                    out += ',';
                // A property without a type is written without the dot, so a bare action comes out
                // as "action=oreject" and a typed one as "header.from=x.example".
                out += (p.type.isEmpty() ? QByteArray() : p.type + '.') + p.name + '=' + p.value;
            }
            out += ']';
        }
        if (!r.comment.isEmpty())
            out += '{' + r.comment + '}';
        if (!r.reason.isEmpty())
            out += '<' + r.reason + '>';
    }
    return out;
}

// Holds the value alone, still folded, without a field name or a final line break. The rows that
// need a header line add both around it, and junk() cuts it at each byte.
const QByteArray kGmail =
    "mx.google.com;\r\n"
    "       dkim=pass header.i=@example.com header.s=s1 header.b=Ab/c+D=;\r\n"
    "       spf=pass (google.com: domain of a@example.com designates 192.0.2.1 as permitted "
    "sender) smtp.mailfrom=a@example.com;\r\n"
    "       dmarc=fail (p=REJECT sp=REJECT dis=QUARANTINE) header.from=example.com";

} // namespace

// Qt Test pairs a slot with the one of the same name ending in _data and runs it once per row. The
// parse rows cover reading one value, the trusted rows cover choosing a line from a header, and
// the later slots cover the verdicts and their mark text.
class TestAuthResults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row streams its values in the order the columns are added here, with exactly matching
    // types. Where ok is false, the values after it are placeholders, because parse() returns
    // before it reads them.
    void parse_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("arc");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("id");
        QTest::addColumn<int>("instance");
        QTest::addColumn<bool>("none");
        QTest::addColumn<QByteArray>("results");

        // A comment stands before the properties in the input but after them in the expected text,
        // because render() has a fixed order. The outer parentheses are gone and the folds leave
        // no trace.
        QTest::newRow("gmail, folded")
            << kGmail << false << true << QByteArray("mx.google.com") << 0 << false
            << QByteArray("dkim=pass[header.i=@example.com,header.s=s1,header.b=Ab/c+D=] "
                          "spf=pass[smtp.mailfrom=a@example.com]{google.com: domain of "
                          "a@example.com designates 192.0.2.1 as permitted sender} "
                          "dmarc=fail[header.from=example.com]{p=REJECT sp=REJECT "
                          "dis=QUARANTINE}");
        // The version number after the id is dropped, and "none" sets the flag instead of adding a
        // result, so the expected list is empty.
        QTest::newRow("version and none") << QByteArray(" example.org 1; none") << false << true
                                          << QByteArray("example.org") << 0 << true << QByteArray();
        QTest::newRow("none in any case, with a comment")
            << QByteArray("example.org; NONE (no checks)") << false << true
            << QByteArray("example.org") << 0 << true << QByteArray();
        // The semicolon inside the quoted reason must not end the result. The quotes themselves
        // are removed, while the blank inside the property value stays.
        QTest::newRow("quoted id, reason and property values")
            << QByteArray("\"mx.example.net\"; dkim=fail reason=\"signature; expired\" "
                          "header.d=\"exa mple.com\"")
            << false << true << QByteArray("mx.example.net") << 0 << false
            << QByteArray("dkim=fail[header.d=exa mple.com]<signature; expired>");
        // Comments before the first result belong to no result and vanish. Those from c0 on are
        // joined with blanks. Inner parentheses are kept, and the escaped one loses its backslash
        // without closing the level, which gives "c3 (deep ) paren)".
        QTest::newRow("comments anywhere, nested")
            << QByteArray("(first) mx.example.net (after (nested) id) 1 (v);"
                          " (c0) spf (c1) = (c2) softfail (c3 (deep \\) paren)) smtp (x) . (y) "
                          "mailfrom (z) = (w) a@b.example (end)")
            << false << true << QByteArray("mx.example.net") << 0 << false
            << QByteArray("spf=softfail[smtp.mailfrom=a@b.example]{c0 c1 c2 c3 (deep ) paren) "
                          "x y z w end}");
        // The result word is lower-cased, PASS to pass, and "dkim/1" is reported as plain dkim.
        QTest::newRow("unknown methods kept, method versions dropped")
            << QByteArray("mx.example.net; x-frobnicate=PASS header.x=1; dkim/1=pass; "
                          "iprev=pass policy.iprev=192.0.2.1; auth=pass smtp.auth=joe")
            << false << true << QByteArray("mx.example.net") << 0 << false
            << QByteArray("x-frobnicate=pass[header.x=1] dkim=pass "
                          "iprev=pass[policy.iprev=192.0.2.1] auth=pass[smtp.auth=joe]");
        QTest::newRow("dmarc policy property and bare action")
            << QByteArray("mx.example.net; dmarc=fail policy.published-domain-policy=quarantine "
                          "header.from=x.example;dmarc=fail action=oreject")
            << false << true << QByteArray("mx.example.net") << 0 << false
            << QByteArray("dmarc=fail[policy.published-domain-policy=quarantine,"
                          "header.from=x.example] dmarc=fail[action=oreject]");
        // One bad part drops its whole result: "spf=pass smtp.=x" is lost for the empty property
        // name, and "dkim=pass junk" for a word without an equals sign. Neither stops the reading,
        // so the last result survives and the empty pieces after it add nothing.
        QTest::newRow("broken results skipped, the rest read")
            << QByteArray("mx.example.net; =pass; spf; dkim=; dmarc==x; spf=pass smtp.=x;"
                          " dkim=pass junk; dmarc=pass header.from=a.example;;")
            << false << true << QByteArray("mx.example.net") << 0 << false
            << QByteArray("dmarc=pass[header.from=a.example]");
        // The first piece is already a result, so it must not be taken for an id. Parsing still
        // succeeds, with an empty id.
        QTest::newRow("without an id (as Microsoft writes it)")
            << QByteArray("spf=pass (sender IP is 192.0.2.7) smtp.mailfrom=x.example; "
                          "dmarc=fail action=quarantine header.from=x.example")
            << false << true << QByteArray() << 0 << false
            << QByteArray("spf=pass[smtp.mailfrom=x.example]{sender IP is 192.0.2.7} "
                          "dmarc=fail[action=quarantine,header.from=x.example]");
        QTest::newRow("nothing") << QByteArray(" \t(only a comment)") << false << false
                                 << QByteArray() << 0 << false << QByteArray();
        // The open comment runs to the end of the value and swallows the semicolon and the quote,
        // so the dkim text becomes part of the spf comment and no second result appears.
        QTest::newRow("unclosed comment and quote")
            << QByteArray("mx.example.net; spf=pass (never closed; dkim=pass \"x") << false << true
            << QByteArray("mx.example.net") << 0 << false
            << QByteArray("spf=pass{never closed; dkim=pass \"x}");
        QTest::newRow("arc") << QByteArray(
                                    " i=2; mx.microsoft.com 1; spf=fail smtp.mailfrom=x.example")
                             << true << true << QByteArray("mx.microsoft.com") << 2 << false
                             << QByteArray("spf=fail[smtp.mailfrom=x.example]");
        // Shows that the tag is matched without case, and that 50 is still accepted; the next row
        // refuses 51.
        QTest::newRow("arc with comments around the instance")
            << QByteArray("(a) I (b) = (c) 50 (d) ; mx.example.net; none") << true << true
            << QByteArray("mx.example.net") << 50 << true << QByteArray();
        QTest::newRow("arc instance out of range")
            << QByteArray("i=51; mx.example.net; none") << true << false << QByteArray() << 0
            << false << QByteArray();
        // The same value would pass as a plain line; the ARC form fails without the leading
        // instance.
        QTest::newRow("arc instance missing")
            << QByteArray("mx.example.net; spf=pass") << true << false << QByteArray() << 0 << false
            << QByteArray();
        QTest::newRow("arc without its semicolon")
            << QByteArray("i=1 mx.example.net; spf=pass") << true << false << QByteArray() << 0
            << false << QByteArray();
    }

    void parse()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, arc);
        QFETCH(bool, ok);
        AuthResultsInfo info;
        // A stale id put in on purpose: the row without an id expects an empty one, so a parser
        // that does not reset its output fails there.
        info.authServId = "left over";
        const bool parsed = arc ? ParseArcAuthResults(value, info) : ParseAuthResults(value, info);
        QCOMPARE(parsed, ok);
        // After a refusal the content of info is not checked.
        if (!ok)
            return;
        QTEST(info.authServId, "id");
        QTEST(info.instance, "instance");
        QTEST(info.none, "none");
        QTEST(render(info), "results");
    }

    void trusted_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QList<QByteArray>>("ids");
        QTest::addColumn<QByteArray>("mark"); // empty: no line is trusted

        // Most rows share this list of accepted ids; the others give their own to test the
        // matching.
        const QList<QByteArray> google{"mx.google.com"};
        // Carries the accepted id itself, so the id cannot tell it from the real line. Only its
        // place in the header can.
        const QByteArray forgedPass = "Authentication-Results: mx.google.com; spf=pass; "
                                      "dkim=pass; dmarc=pass\r\n";
        const QByteArray other = "Authentication-Results: relay.example.org; spf=pass; dkim=pass;"
                                 " dmarc=pass\r\n";
        const QByteArray received = "Received: from x by mx.google.com; Sat, 1 Jan 2000\r\n";
        const QByteArray real = "Authentication-Results: " + kGmail + "\r\n";

        // The mark has its own order, spf before dkim, although the line gives dkim first. The
        // policy is taken from "p=REJECT" in the comment and lower-cased.
        QTest::newRow("the provider's line")
            << (received + real + "Subject: s\r\n") << google
            << QByteArray("spf=pass dkim=pass dmarc=fail (p=reject)");
        // The topmost matching line wins. Taking the last one instead would give dmarc=pass here.
        QTest::newRow("a forged copy below is ignored")
            << (real + received + forgedPass + "Subject: s\r\n") << google
            << QByteArray("spf=pass dkim=pass dmarc=fail (p=reject)");
        QTest::newRow("another service's line above is ignored")
            << (other + real) << google << QByteArray("spf=pass dkim=pass dmarc=fail (p=reject)");
        QTest::newRow("only other services' lines") << (other + received) << google << QByteArray();
        QTest::newRow("no id configured") << real << QList<QByteArray>() << QByteArray();
        // The second entry of the list matches, so the search must go past the first.
        QTest::newRow("id compared without case")
            << real << QList<QByteArray>{"other.example", "MX.Google.COM"}
            << QByteArray("spf=pass dkim=pass dmarc=fail (p=reject)");
        // The id must match as a whole: "google.com" is the end of "mx.google.com" and still does
        // not count.
        QTest::newRow("an id is not a suffix")
            << real << QList<QByteArray>{"google.com"} << QByteArray();
        // The empty line after Received ends the header, so the matching line below it is never
        // considered.
        QTest::newRow("the body is not the header")
            << (received + "\r\n" + real) << google << QByteArray();
        // Both ids are accepted, yet the ARC line is chosen because it stands first. Its policy
        // comes from the action property, as there is no comment to read it from.
        QTest::newRow("arc line of the provider, on top")
            << QByteArray("ARC-Authentication-Results: i=1; mx.microsoft.com 1; spf=pass "
                          "smtp.mailfrom=x.example; dkim=none; dmarc=fail action=quarantine "
                          "header.from=x.example\r\n" +
                          forgedPass)
            << QList<QByteArray>{"mx.microsoft.com", "mx.google.com"}
            << QByteArray("spf=pass dkim=none dmarc=fail (p=quarantine)");
        // A matching line that says none still ends the search, so the passing line below is not
        // used. The mark "none" differs from the empty one, which means that no line was found.
        QTest::newRow("the provider checked nothing")
            << ("authentication-results: mx.google.com; none\r\n" + forgedPass) << google
            << QByteArray("none");
        // The empty entry in the list must not match the line's empty id, nor may "spf" be
        // mistaken for one.
        QTest::newRow("a line without an id is never trusted")
            << QByteArray("Authentication-Results: spf=pass smtp.mailfrom=x.example\r\n")
            << QList<QByteArray>{"spf", ""} << QByteArray();
        // The methods are combined differently: one pass among several dkim results is enough,
        // while for spf the first result counts, so none stands despite the later pass. Without a
        // dmarc result, the mark leaves dmarc out.
        QTest::newRow("one passing signature of several")
            << QByteArray("Authentication-Results: mx.google.com; dkim=fail header.d=a; "
                          "dkim=pass header.d=b; dkim=neutral; spf=none; spf=pass\r\n")
            << google << QByteArray("spf=none dkim=pass");
        // The property and the comment disagree here, and the property wins: reject, not none.
        QTest::newRow("policy from the published-policy property")
            << QByteArray("Authentication-Results: mx.google.com; dmarc=fail (p=none) "
                          "policy.published-domain-policy=reject\r\n")
            << google << QByteArray("dmarc=fail (p=reject)");
    }

    void trusted()
    {
        QFETCH(QByteArray, header);
        QFETCH(QList<QByteArray>, ids);
        QFETCH(QByteArray, mark);
        const std::optional<AuthResultsInfo> line = TrustedAuthResults(header, ids);
        // Checked before the line is used, so a missing line that was expected fails here, and the
        // test below covers rows that rightly find nothing.
        QCOMPARE(line.has_value(), !mark.isEmpty());
        if (line)
            QCOMPARE(SenderChecksOf(*line).markText(), mark);
    }

    void dmarcPolicies_data()
    {
        QTest::addColumn<QByteArray>("results");
        QTest::addColumn<bool>("marked");
        QTest::newRow("reject") << QByteArray("dmarc=fail (p=REJECT)") << true;
        // The action need not be the bare word: "pct.quarantine" also counts as quarantine.
        QTest::newRow("quarantine") << QByteArray("dmarc=fail action=pct.quarantine") << true;
        // The p value decides; sp=REJECT beside it does not make the message marked.
        QTest::newRow("policy none") << QByteArray("dmarc=fail (p=NONE sp=REJECT)") << false;
        QTest::newRow("no policy said") << QByteArray("dmarc=fail header.from=x") << false;
        QTest::newRow("pass with reject") << QByteArray("dmarc=pass (p=REJECT)") << false;
        // The opposite of dkim, where a later pass can replace an earlier fail: here the later
        // dmarc=fail is ignored.
        QTest::newRow("only the first dmarc counts")
            << QByteArray("dmarc=pass; dmarc=fail (p=reject)") << false;
    }

    void dmarcPolicies()
    {
        QFETCH(QByteArray, results);
        AuthResultsInfo info;
        // The fixed id in front makes each row a complete value. No list of ids is involved, as
        // the verdicts are taken straight from the parsed results.
        QVERIFY(ParseAuthResults("mx.example.net; " + results, info));
        QTEST(SenderChecksOf(info).dmarcFailsWithPolicy(), "marked");
    }

    void markReadBack()
    {
        SenderChecks c;
        QCOMPARE(c.markText(), QByteArray("none"));
        // dkim stays unset on purpose: the mark must leave it out, and reading back must give an
        // empty value rather than a word such as none.
        c.spf = "softfail";
        c.dmarc = "fail";
        c.dmarcPolicy = "reject";
        const SenderChecks back = SenderChecks::fromMarkText(c.markText());
        QCOMPARE(back.spf, QByteArray("softfail"));
        QCOMPARE(back.dkim, QByteArray());
        QCOMPARE(back.dmarc, QByteArray("fail"));
        QCOMPARE(back.dmarcPolicy, QByteArray("reject"));
        QVERIFY(back.dmarcFailsWithPolicy());
        // A mark is text: what is no keyword is cut off.
        const SenderChecks odd = SenderChecks::fromMarkText("SPF=Pass;x dkim=\"a\" dmarc=f\xe9il");
        // Name and value are matched without case, and the value ends at the semicolon, so ";x" is
        // lost.
        QCOMPARE(odd.spf, QByteArray("pass"));
        // A quote is no part of a keyword, so the value is cut at its first character and nothing
        // remains.
        QCOMPARE(odd.dkim, QByteArray());
        // The byte 0xE9 is kept as it is, neither cut off nor changed by the lower-casing.
        QCOMPARE(odd.dmarc, QByteArray("f\xe9il"));
    }

    void lastMark()
    {
        QCOMPARE(LastAuthMark("Subject: x\r\n"), std::nullopt);
        // Two marks with different verdicts show that the lower one wins, whatever the case of its
        // name. Its fold shrinks to a single blank, and the line after the empty one is body text
        // and must not be picked up.
        const QByteArray header = "X-Quorvel-Auth: spf=pass dmarc=pass\r\n"
                                  "Subject: x\r\n"
                                  "x-quorvel-auth: dmarc=fail\r\n"
                                  "  (p=reject)\r\n"
                                  "\r\n"
                                  "X-Quorvel-Auth: in the body\r\n";
        QCOMPARE(LastAuthMark(header), QByteArray("dmarc=fail (p=reject)"));
    }

    // Junk never crashes or hangs: every cut of a real line, and random bytes.
    void junk()
    {
        // Adds nested comments and escaped quotes to the real value, so that some cuts fall inside
        // a quoted string or just after a backslash.
        const QByteArray full = kGmail + "; arc=pass (x (y) \"q\\\"\" z) reason=\"a\\\"b\"";
        AuthResultsInfo info;
        // Runs from the empty value to the complete one. The answers are dropped, since a cut
        // value may be accepted or refused.
        for (qsizetype n = 0; n <= full.size(); ++n) {
            (void)ParseAuthResults(full.left(n), info);
            (void)ParseArcAuthResults("i=1;" + full.left(n), info);
        }
        // The fixed seed gives the same inputs on each run, so a failure can be repeated.
        QRandomGenerator random(37);
        const QByteArray alphabet = "();=.\"\\/ \t\r\nabz09@i";
        for (int i = 0; i < 3000; ++i) {
            QByteArray junk;
            const int length = random.bounded(60);
            for (int j = 0; j < length; ++j) {
                // About one byte in four is arbitrary, including zero and values above ASCII. The
                // rest come from the characters that matter to the grammar, which gets the input
                // deeper into the parser than pure noise would.
                junk += random.bounded(4) == 0 ? char(random.bounded(256))
                                               : alphabet.at(random.bounded(alphabet.size()));
            }
            (void)ParseAuthResults(junk, info);
            (void)ParseArcAuthResults(junk, info);
            (void)TrustedAuthResults("Authentication-Results: " + junk + "\r\n", {"mx.google.com"});
        }
        QVERIFY(ParseAuthResults(full, info));
        // dkim, spf, dmarc and the added arc make four. As info has been reused for thousands of
        // calls, this also shows that results do not pile up.
        QCOMPARE(info.results.size(), 4);
    }
};

// Runs without an application object, as nothing here needs an event loop.
QTEST_APPLESS_MAIN(TestAuthResults)
#include "tst_authresults.moc"
