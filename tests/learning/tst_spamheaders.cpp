// SPDX-License-Identifier: GPL-3.0-or-later
// The verdict lines: what a score writes, how a new verdict replaces the old
// one in a header without touching anything else, and the score read back.
#include "SpamHeaders.h"

#include <QTest>

// Checks SpamHeaders as text in, text out, through tables of rows. The first group covers the
// lines written for a score, the second their exchange inside a message, the third reading the
// score back. The last test ties these to Classifier::messageId, which must give the same value
// before and after a message is marked.
class tst_SpamHeaders : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void lines_data();
    void lines();
    void replace_data();
    void replace();
    void scoreOf_data();
    void scoreOf();
    void identityKeptWhenMarked();
};

void tst_SpamHeaders::lines_data()
{
    QTest::addColumn<int>("score");
    QTest::addColumn<bool>("spamAssassin");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("spam") << 95 << true
                          << QByteArray("X-Quorvel-Score: 95\r\nX-Spam-Flag: YES\r\n"
                                        "X-Spam-Status: Yes, score=95 required=90\r\n");
    // The threshold itself counts as spam: 90 against required=90 gives Yes and the flag line.
    QTest::newRow("at the threshold") << 90 << true
                                      << QByteArray("X-Quorvel-Score: 90\r\nX-Spam-Flag: YES\r\n"
                                                    "X-Spam-Status: Yes, score=90 required=90\r\n");
    // Below the threshold the flag line is left out altogether, not written as NO, while the
    // status line stays and says No.
    QTest::newRow("unsure is no spam")
        << 60 << true
        << QByteArray("X-Quorvel-Score: 60\r\nX-Spam-Status: No, score=60 required=90\r\n");
    QTest::newRow("ham") << 0 << true
                         << QByteArray(
                                "X-Quorvel-Score: 0\r\nX-Spam-Status: No, score=0 required=90\r\n");
    // With the second argument false, even a spam score writes nothing but the score line.
    QTest::newRow("score only") << 95 << false << QByteArray("X-Quorvel-Score: 95\r\n");
}

void tst_SpamHeaders::lines()
{
    QFETCH(int, score);
    QFETCH(bool, spamAssassin);
    QFETCH(QByteArray, expected);
    // The rows spell out required=90, so they depend on the default spam threshold in Thresholds.
    // A new default means new rows.
    QCOMPARE(SpamHeaders::verdictLines(score, Thresholds{}, spamAssassin), expected);
}

void tst_SpamHeaders::replace_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("expected");
    // The old status field is folded, so its continuation line " required=90" must go with it. The
    // flag line after the empty line belongs to the body and stays.
    QTest::newRow("old verdict replaced, other lines kept")
        << QByteArray(
               "From: a@b\r\nX-Quorvel-Score: 95\r\nX-Spam-Flag: YES\r\nX-Spam-Status: Yes, "
               "score=95\r\n required=90\r\nX-Spam-Mark: x\r\n\r\nX-Spam-Flag: YES in body\r\n")
        << QByteArray("From: a@b\r\nX-Spam-Mark: x\r\nX-Quorvel-Score: 10\r\n\r\nX-Spam-Flag: YES "
                      "in body\r\n");
    QTest::newRow("case of the field name")
        << QByteArray("x-spam-flag: YES\r\nSubject: s\r\n\r\nbody")
        << QByteArray("Subject: s\r\nX-Quorvel-Score: 10\r\n\r\nbody");
    // The new line goes in at the end of the header, just before the empty line, not at the top.
    QTest::newRow("no verdict yet") << QByteArray("Subject: s\r\n\r\nbody")
                                    << QByteArray("Subject: s\r\nX-Quorvel-Score: 10\r\n\r\nbody");
    // The last line has no line end here. The old score is still taken out, and the new one ends
    // the text without an empty line being added.
    QTest::newRow("header only, no empty line")
        << QByteArray("Subject: s\r\nX-Quorvel-Score: 3")
        << QByteArray("Subject: s\r\nX-Quorvel-Score: 10\r\n");
    // The whole field name has to match, not its beginning, or this line would be lost.
    QTest::newRow("a field that only starts alike stays")
        << QByteArray("X-Spam-Flagged: maybe\r\n\r\n")
        << QByteArray("X-Spam-Flagged: maybe\r\nX-Quorvel-Score: 10\r\n\r\n");
}

void tst_SpamHeaders::replace()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);
    // The new text holds the score alone, so flag and status lines missing from the result were
    // removed as old ones, not overwritten one by one.
    QCOMPARE(SpamHeaders::replaceVerdictLines(text, "X-Quorvel-Score: 10\r\n"), expected);
}

void tst_SpamHeaders::scoreOf_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<int>("expected"); // -1: none
    QTest::newRow("found") << QByteArray("From: a\r\nX-Quorvel-Score: 42\r\n\r\n") << 42;
    // The spaces around the number are ignored, and the header may end without an empty line.
    QTest::newRow("spaces and case") << QByteArray("x-quorvel-score:   7 \r\n") << 7;
    QTest::newRow("none") << QByteArray("From: a\r\n\r\n") << -1;
    QTest::newRow("only in the body") << QByteArray("From: a\r\n\r\nX-Quorvel-Score: 42\r\n") << -1;
    // One above the top score gives no score at all; it is not cut down to 100.
    QTest::newRow("out of range") << QByteArray("X-Quorvel-Score: 101\r\n") << -1;
    QTest::newRow("no number") << QByteArray("X-Quorvel-Score: lots\r\n") << -1;
}

void tst_SpamHeaders::scoreOf()
{
    QFETCH(QByteArray, header);
    QFETCH(int, expected);
    const std::optional<int> score = SpamHeaders::scoreOf(header);
    // An empty optional becomes -1, which no row uses as a real score.
    QCOMPARE(score.value_or(-1), expected);
}

// Training a message and marking it later from the Inbox must find the same
// step: the marks added on the way do not change what the message is.
void tst_SpamHeaders::identityKeptWhenMarked()
{
    // The body line looks like a mark on purpose: removing marks must stop at the empty line.
    const QByteArray raw = "From: a@b\r\nSubject: hi\r\n\r\nX-Spam-Flag: YES stays in the body\r\n";
    // The same message with marks put in, one of them in lower case and folded over two lines.
    const QByteArray marked =
        "From: a@b\r\nSubject: hi\r\nX-RBL-IP: 1.2.3.4\r\nX-Spam-Mark: 1.2.3.4 on z\r\n"
        "X-ERROR-RBL: x\r\nX-Quorvel-Time: t\r\nx-spam-status: No,\r\n score=3\r\n\r\n"
        "X-Spam-Flag: YES stays in the body\r\n";
    // Compared byte for byte, so removing the marks may not leave a stray continuation line or
    // change a line end.
    QCOMPARE(SpamHeaders::withoutOwnMarks(marked), raw);
    QCOMPARE(Classifier::messageId(marked), Classifier::messageId(raw));
    // A score of 99 writes all three verdict lines, so the identity is also tested with new marks
    // beside the older ones that replacing leaves.
    const QByteArray rewritten = SpamHeaders::replaceVerdictLines(
        marked, SpamHeaders::verdictLines(99, Thresholds{}, true));
    QCOMPARE(Classifier::messageId(rewritten), Classifier::messageId(raw));
    // Another body is another message.
    QVERIFY(Classifier::messageId(raw + "x") != Classifier::messageId(raw));
    // A field of the sender's that only looks alike is kept.
    QVERIFY(SpamHeaders::withoutOwnMarks("X-Spammer: me\r\n\r\n").contains("X-Spammer"));
}

QTEST_APPLESS_MAIN(tst_SpamHeaders)
#include "tst_spamheaders.moc"
