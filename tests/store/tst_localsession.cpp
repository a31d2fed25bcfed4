// SPDX-License-Identifier: GPL-3.0-or-later
// The local POP3 session core, driven in memory: replies, refusals, login,
// the throttle on failed logins (with a clock of the test's own), mailbox
// lock, streaming and the Server log.
#include "FakeLocalEnv.h"
#include "LocalServerSession.h"
#include "LoginThrottle.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTest>

namespace {

// A fixed stamp lets the greeting be compared as a whole, and lets the APOP digest, an MD5 over
// stamp and password, be worked out before the session exists.
const QByteArray kStamp = "<123.45678.500000@host>";
// The terminating line is part of the stored text and of its size: 51 bytes here, 25 for kM2 and
// 33 for kM3, so STAT totals 109. The dot-stuffed line is stored the way it travels, so RETR has
// nothing to add to it.
const QByteArray kM1 = "Subject: one\r\nFrom: a@b\r\n\r\nline1\r\n..dot\r\nline3\r\n.\r\n";
const QByteArray kM2 = "Subject: two\r\n\r\nbody\r\n.\r\n";
// The body begins with an empty line of its own, which tells a TOP that counts empty body lines
// from one that skips them.
const QByteArray kM3 = "Subject: three\r\nX: y\r\n\r\n\r\nb2\r\n.\r\n";
const QByteArray kLogin = "USER me@pop.test\r\nPASS Secret\r\n";
const QByteArray kLoginOk =
    "+OK User name accepted, password please\r\n+OK Mailbox open, 3 messages\r\n";

QByteArray n(qsizetype v)
{
    return QByteArray::number(v);
}

void setUp(FakeLocalEnv &env)
{
    // Added first, so this is index 0 in env.accounts and in the queued and changed lists that the
    // tests look at.
    env.add("acc", "me@pop.test", "Secret", {kM1, kM2, kM3});
    // The same name but for letter case, with another password. It has to come second: the replies
    // test expects the lookup to stop at the first match, so this password is refused.
    env.add("dup", "ME@Pop.Test", "other", {"x\r\n.\r\n"});
}

// Everything the session gives out now, checking the piece size on the way.
QByteArray drain(LocalServerSession &s, qsizetype piece = 1024)
{
    QByteArray out;
    for (;;) {
        // An empty piece means that nothing can go out now, not that the session is over. A login
        // answer held by the throttle ends the loop too, and a later call picks it up.
        const QByteArray p = s.nextPiece(piece);
        if (p.isEmpty())
            return out;
        // QVERIFY returns without a value and so cannot stand in a function that returns one; an
        // oversized piece therefore ends the whole run.
        if (p.size() > piece)
            qFatal("piece larger than asked for");
        out += p;
    }
}

// Byte by byte, the replies are drawn in pieces of a single byte.
QByteArray talk(FakeLocalEnv &env, const QByteArray &input, bool byBytes = false)
{
    // The session lives for this call only. Its destructor ends it on return and gives the mailbox
    // back, so callers can look at locks, queue and log right afterwards.
    LocalServerSession s(env, kStamp);
    // Throws the greeting away, so the result starts with the first reply.
    drain(s);
    QByteArray out;
    if (byBytes) {
        for (char c : input) {
            // CR and LF come in separate calls as well, so the session must keep an unfinished
            // line from one call to the next.
            s.received(QByteArray(1, c));
            out += drain(s, 1);
        }
    } else {
        // All commands in one block: replies must come out in the order of the commands, and a
        // QUIT must silence those behind it.
        s.received(input);
        out = drain(s);
    }
    return out;
}

// The replies drawn in pieces of changing size, small and large in turn, as
// the connection asks for them while its client lags or keeps up.
QByteArray drainMixed(LocalServerSession &s)
{
    // The list repeats after six calls. A piece of 1 followed by one of 1024 leaves the session at
    // odd offsets in its text, and 100000 asks for more than 64 KiB at once.
    static constexpr qsizetype kSizes[] = {1, 1024, 7, 64 * 1024, 3, 100000};
    QByteArray out;
    for (size_t i = 0;; ++i) {
        const qsizetype size = kSizes[i % std::size(kSizes)];
        const QByteArray p = s.nextPiece(size);
        if (p.isEmpty())
            return out;
        if (p.size() > size)
            qFatal("piece larger than asked for");
        out += p;
    }
}

// Lines as the store splits them: at CR, LF or CR LF; a last line without a
// line end counts too.
QList<QByteArray> storedLines(const QByteArray &text)
{
    // For example "a\rb\r\r\nc\r.\r" gives "a", "b", an empty line, "c" and ".": the second CR
    // after b belongs to the LF behind it and so ends an empty line.
    QList<QByteArray> lines;
    QByteArray line;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            line += c;
            continue;
        }
        lines.append(line);
        line.clear();
        // The LF of a CR LF is skipped here, otherwise each such pair would yield an extra empty
        // line. LF followed by CR stays two line ends.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
    }
    // A text that ends with a line end leaves nothing over, so "a\r\n" is one line and not two.
    if (!line.isEmpty())
        lines.append(line);
    return lines;
}

// What RETR sends of a stored text: the text, then the terminating line when
// the text lacks it (after a CR LF when its last line has none).
QByteArray expectedRetr(const QByteArray &stored)
{
    // The second comparison is for a text that is nothing but the terminating line, where no CR LF
    // stands before the dot.
    if (stored.endsWith("\r\n.\r\n") || stored == ".\r\n")
        return stored;
    if (stored.isEmpty() || stored.endsWith("\r\n"))
        return stored + ".\r\n";
    // Only CR LF counts as a line end at this point, unlike in storedLines: a text ending in a
    // lone CR or LF still gets a CR LF before the terminating line.
    return stored + "\r\n.\r\n";
}

// What TOP sends: header lines, then (unless lines is 0) the empty line and up
// to lines body lines (all when negative), ending before the stored
// terminating line; every line with CR LF, then one ".\r\n".
QByteArray expectedTop(const QByteArray &stored, int lines)
{
    QByteArray out;
    bool body = false;
    int left = lines;
    for (const QByteArray &line : storedLines(stored)) {
        // Just the line made of one dot ends the text; a stuffed line such as "..dot" passes.
        if (line == ".")
            break;
        if (!body && line.isEmpty()) {
            // With 0 lines asked for, even the empty line after the header is left out, so the
            // header is followed directly by the terminating line.
            if (lines == 0)
                break;
            body = true;
            out += "\r\n";
            continue;
        }
        // Tested before the line is added. For kM3 and 1 line, the empty body line is sent and
        // brings left to 0, and "b2" stops the loop. A negative left is not counted down, so it
        // does not reach 0 and the whole body goes out.
        if (body && left == 0)
            break;
        out += line + "\r\n";
        if (body && left > 0)
            --left;
    }
    return out + ".\r\n";
}

// A header, then body lines of filler up to exactly size bytes (at least a
// few bytes beyond the header), so that what follows starts at size.
QByteArray filledTo(qsizetype size)
{
    QByteArray text = "Subject: blocks\r\n\r\n";
    while (text.size() < size) {
        // For 16384 bytes the header takes 19, then 199 lines of 82 bytes bring the text to 16337.
        // The 47 bytes left become 45 letters and a CR LF, which is exactly the size asked for.
        const qsizetype left = size - text.size();
        // A line is at least "x\r\n"; the last one takes what is left.
        const qsizetype length = left >= 83 ? 80 : left >= 3 ? left - 2 : 0;
        // Happens when 1 or 2 bytes are left, as after a full line taken from 83 or 84: too few
        // for a line of their own. Dropping the last CR LF and adding it again behind the extra
        // letters keeps the count exact.
        if (length == 0) {
            text.chop(2); // lengthen the previous line instead
            text += QByteArray(left, 'y') + "\r\n";
            break;
        }
        // The letter depends on the position and moves on by 4 after a full line, so a block that
        // is lost, repeated or swapped changes the text instead of going unnoticed.
        text += QByteArray(length, char('a' + text.size() % 26)) + "\r\n";
    }
    return text;
}

} // namespace

// Runs LocalServerSession without sockets: received() puts client bytes in, nextPiece() takes
// reply bytes out, and FakeLocalEnv stands for accounts, mailboxes and log. Tests set up their own
// environment, so locks and marks do not carry over. The session must be destroyed or ended before
// its effect on the mailbox can be checked, which is why several tests put it in an inner block.
// Time passes only where a test moves the throttle's clock.
class TestLocalSession : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void greeting()
    {
        FakeLocalEnv env;
        LocalServerSession s(env, kStamp);
        // The greeting is ready before any input arrives, and it ends with the stamp a client
        // needs for APOP.
        QCOMPARE(drain(s), "+OK Quorvel v1.3 build 0718.1120 are ready " + kStamp + "\r\n");
        // The expected text fits a day count in which 31 December 1899 is 1, with the time as a
        // fraction of the day in six digits: noon is half a day, so 500000.
        const QByteArray stamp = LocalServerSession::makeStamp(
            65534, QDateTime(QDate(1899, 12, 31), QTime(12, 0)), "box");
        QCOMPARE(stamp, QByteArray("<65534.1.500000@box>"));
    }

    void replies_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray all = n(kM1.size() + kM2.size() + kM3.size());
        // The last NOOP stands behind QUIT and has no reply in the expected text.
        QTest::newRow("noop, unknown, quit") << QByteArray("noop\r\nXYZ a\r\nQUIT\r\nNOOP\r\n")
                                             << QByteArray("+OK No-op to you too!\r\n"
                                                           "-ERR unknown command\r\n"
                                                           "+OK Sayonara\r\n");
        for (const char *c : {"STAT", "LIST", "UIDL 1", "TOP 1 1", "RETR 1", "DELE 1", "RSET"})
            QTest::newRow(c) << QByteArray(c) + "\r\n" << QByteArray("-ERR not logged in\r\n");
        // The command words and the mail name may be in either letter case; the total is 51 + 25 +
        // 33 = 109 bytes.
        QTest::newRow("login, lower case, name case ignored")
            << QByteArray("user ME@POP.test\r\npass Secret\r\nstat\r\n")
            << kLoginOk + "+OK 3 " + all + "\r\n";
        QTest::newRow("password case counts")
            << QByteArray("USER me@pop.test\r\nPASS secret\r\nSTAT\r\n")
            << QByteArray("+OK User name accepted, password please\r\n-ERR Bad login\r\n"
                          "-ERR not logged in\r\n");
        QTest::newRow("only the first of two equal logins")
            << QByteArray("USER me@pop.test\r\nPASS other\r\n")
            << QByteArray("+OK User name accepted, password please\r\n-ERR Bad login\r\n");
        // USER without a name is accepted like any other; the refusal comes at PASS, with a text
        // that differs from that of a wrong password.
        QTest::newRow("empty user") << QByteArray("USER\r\nPASS Secret\r\n")
                                    << QByteArray("+OK User name accepted, password please\r\n"
                                                  "-ERR User login not setted\r\n");
        // After a refused PASS the name is gone, so a client has to send USER again before another
        // try. The throttle tests repeat USER for this reason.
        QTest::newRow("bad login empties the user")
            << QByteArray("USER nobody\r\nPASS x\r\nPASS Secret\r\n")
            << QByteArray("+OK User name accepted, password please\r\n-ERR Bad login\r\n"
                          "-ERR User login not setted\r\n");
        QTest::newRow("already logged in")
            << kLogin + "USER a\r\nPASS b\r\nAPOP a b\r\n"
            << kLoginOk + "-ERR Already logged in\r\n-ERR Already logged in\r\n"
                          "-ERR Already logged in\r\n";
        // Message numbers count from 1 while the number after the u in the fake's ids counts from
        // 0, so message 3 is 0u2.
        QTest::newRow("list, uidl")
            << kLogin + "LIST\r\nUIDL\r\nLIST 2\r\nUIDL 3\r\n"
            << kLoginOk + "+OK Mailbox scan listing follows\r\n1 " + n(kM1.size()) + "\r\n2 " +
                   n(kM2.size()) + "\r\n3 " + n(kM3.size()) +
                   "\r\n.\r\n+OK Unique-ID listing follows\r\n1 0u0\r\n2 0u1\r\n3 0u2\r\n.\r\n"
                   "+OK 2 " +
                   n(kM2.size()) + "\r\n+OK 3 0u2\r\n";
        // Zero, a word, a negative number and a number past the end all get this one refusal.
        const QByteArray none = "-ERR no such message, only 3 messages in mailbox\r\n";
        QTest::newRow("bad numbers") << kLogin + "LIST 0\r\nRETR abc\r\nDELE -1\r\nUIDL 4\r\n"
                                     << kLoginOk + none + none + none + none;
        // Numbers do not move up after DELE: message 3 keeps its number, and number 1 is answered
        // as deleted. STAT leaves the marked message out of both count and size, 2 messages with
        // 25 + 33 = 58 bytes.
        QTest::newRow("after DELE 1")
            << kLogin + "DELE 1\r\nLIST 1\r\nSTAT\r\nDELE 1\r\nLIST 3\r\nLIST\r\n"
            << kLoginOk +
                   "+OK message 1 marked for delete\r\n-ERR message 1 already deleted\r\n"
                   "+OK 2 " +
                   n(kM2.size() + kM3.size()) + "\r\n-ERR message 1 already deleted\r\n+OK 3 " +
                   n(kM3.size()) + "\r\n+OK Mailbox scan listing follows\r\n2 " + n(kM2.size()) +
                   "\r\n3 " + n(kM3.size()) + "\r\n.\r\n";
        QTest::newRow("RSET") << kLogin + "DELE 2\r\nRSET\r\nSTAT\r\n"
                              << kLoginOk +
                                     "+OK message 2 marked for delete\r\n"
                                     "+OK maildrop has 3 messages (" +
                                     all + " octets)\r\n+OK 3 " + all + "\r\n";
        QTest::newRow("TOP 0 lines") << kLogin + "TOP 1 0\r\n"
                                     << kLoginOk + "+OK Top of message follows\r\n"
                                                   "Subject: one\r\nFrom: a@b\r\n.\r\n";
        QTest::newRow("TOP more lines than the body")
            << kLogin + "TOP 1 100\r\n"
            << kLoginOk + "+OK Top of message follows\r\nSubject: one\r\nFrom: a@b\r\n\r\n"
                          "line1\r\n..dot\r\nline3\r\n.\r\n";
        QTest::newRow("TOP some lines, empty body lines count")
            << kLogin + "TOP 3 1\r\nTOP 1 2\r\n"
            << kLoginOk + "+OK Top of message follows\r\nSubject: three\r\nX: y\r\n\r\n\r\n.\r\n"
                          "+OK Top of message follows\r\nSubject: one\r\nFrom: a@b\r\n\r\n"
                          "line1\r\n..dot\r\n.\r\n";
        QTest::newRow("TOP negative: every body line")
            << kLogin + "TOP 2 -1\r\n"
            << kLoginOk + "+OK Top of message follows\r\nSubject: two\r\n\r\nbody\r\n.\r\n";
        // Shows which check comes first: login, then the arguments, then the message number, then
        // the mark. A message number that is no number is refused as a bad argument here, whereas
        // RETR answers it as a missing message.
        QTest::newRow("TOP refusals in order")
            << QByteArray("TOP 1\r\n") + kLogin +
                   "TOP 1\r\nTOP x 1\r\nTOP 9 1\r\nDELE 1\r\nTOP 1 1\r\n"
            << "-ERR not logged in\r\n" + kLoginOk +
                   "-ERR bad line count argument\r\n-ERR bad line count argument\r\n" + none +
                   "+OK message 1 marked for delete\r\n-ERR message 1 already deleted\r\n";
        // Numbers beyond int are held at its limits, as sscanf does.
        QTest::newRow("numbers beyond int")
            << kLogin + "RETR 99999999999\r\nTOP 1 99999999999\r\nTOP 1 -99999999999\r\n"
            << kLoginOk + none +
                   "+OK Top of message follows\r\nSubject: one\r\nFrom: a@b\r\n\r\n"
                   "line1\r\n..dot\r\nline3\r\n.\r\n"
                   "+OK Top of message follows\r\nSubject: one\r\nFrom: a@b\r\n\r\n"
                   "line1\r\n..dot\r\nline3\r\n.\r\n";
        // The stored terminating line ends the reply, so it must not be followed by a second one.
        // The octets announced, 51 and 25, include it.
        QTest::newRow("RETR as stored") << kLogin + "RETR 1\r\nRETR 2\r\n"
                                        << kLoginOk + "+OK " + n(kM1.size()) + " octets\r\n" + kM1 +
                                               "+OK " + n(kM2.size()) + " octets\r\n" + kM2;
    }

    void replies()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        // The accounts are set up anew for both ways of sending, because DELE and QUIT in the
        // first run would change what the second one finds.
        for (bool byBytes : {false, true}) {
            FakeLocalEnv env;
            setUp(env);
            QCOMPARE(talk(env, input, byBytes), expected);
        }
    }

    void retrAddsAMissingTerminator_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("no line end")
            << QByteArray("A: b\r\n\r\nx") << QByteArray("A: b\r\n\r\nx\r\n.\r\n");
        QTest::newRow("line end") << QByteArray("A: b\r\n\r\nx\r\n")
                                  << QByteArray("A: b\r\n\r\nx\r\n.\r\n");
        QTest::newRow("empty") << QByteArray() << QByteArray(".\r\n");
        QTest::newRow("terminated") << QByteArray("A\r\n.\r\n") << QByteArray("A\r\n.\r\n");
        // At 5005 bytes this takes several pieces of 1024, and the terminating line lies in the
        // last of them.
        const QByteArray big = QByteArray(5000, 'a') + "\r\n.\r\n";
        QTest::newRow("big") << big << big;
    }

    void retrAddsAMissingTerminator()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QByteArray, sent);
        for (bool byBytes : {false, true}) {
            FakeLocalEnv env;
            env.add("a", "u@s", "p", {stored});
            // The size announced is that of the stored text, not of what is sent: "A: b\r\n\r\nx"
            // is reported as 9 octets although 14 bytes follow.
            QCOMPARE(talk(env, "USER u@s\r\nPASS p\r\nRETR 1\r\n", byBytes),
                     "+OK User name accepted, password please\r\n"
                     "+OK Mailbox open, 1 messages\r\n+OK " +
                         n(stored.size()) + " octets\r\n" + sent);
        }
    }

    // Message texts around the sizes in which files are read and pieces are
    // given out: every byte reaches the client as stored (RETR) or converted
    // line by line (TOP), whatever the size of the pieces drawn.
    void blockBoundaries_data()
    {
        QTest::addColumn<QByteArray>("stored");
        const struct
        {
            const char *name;
            // Put behind filler of block + delta bytes, so it starts just before, on or just after
            // the boundary. With delta -1 the CR of the split CR LF is the last byte of one block
            // and its LF the first of the next.
            QByteArray tail;
        } features[] = {
            {"dot-stuffed line", "..dotted\r\nafter\r\n.\r\n"},
            {"bare LF lines", "one\ntwo\n\nthree\n.\r\n"},
            {"CR LF split", "\r\nnext\r\n.\r\n"},
            {"lone CR line ends", "a\rb\r\r\nc\r.\r"},
            {"last line without line end", "tail"},
            {"terminator", ".\r\n"},
            {"terminator without line end", "."},
        };
        // 16 KiB: what TOP reads at a time; 64 KiB: a piece while the client
        // keeps up.
        for (const qsizetype block : {qsizetype(16 * 1024), qsizetype(64 * 1024)}) {
            for (const auto &f : features) {
                for (const int delta : {-1, 0, 1}) {
                    QTest::addRow("%s at %lld%+d", f.name, qlonglong(block), delta)
                        << filledTo(block + delta) + f.tail;
                }
            }
            // The header's end (the empty line) at the boundary.
            QByteArray header = "Subject: long header\r\n";
            while (header.size() < block - 20)
                header += "X-Filler: " + QByteArray(60, 'h') + "\r\n";
            header += "X-Last: " + QByteArray(block - header.size() - 10, 'z') + "\r\n";
            QTest::addRow("header ends at %lld", qlonglong(block)) << header + "\r\nbody\r\n.\r\n";
        }
        QTest::newRow("empty message") << QByteArray();
        QTest::newRow("only the terminator") << QByteArray(".\r\n");
        // Three empty lines: the first ends an empty header and the other two are body, so TOP 1 0
        // sends just the terminating line and TOP 1 3 sends all three first.
        QTest::newRow("only line ends") << QByteArray("\r\n\n\r");
    }

    void blockBoundaries()
    {
        QFETCH(QByteArray, stored);
        // Sent in one block, so the end of one reply and the start of the next can share a piece.
        const QByteArray commands = "RETR 1\r\nTOP 1 0\r\nTOP 1 3\r\nTOP 1 -1\r\n";
        const QByteArray expected = "+OK " + n(stored.size()) + " octets\r\n" +
                                    expectedRetr(stored) + "+OK Top of message follows\r\n" +
                                    expectedTop(stored, 0) + "+OK Top of message follows\r\n" +
                                    expectedTop(stored, 3) + "+OK Top of message follows\r\n" +
                                    expectedTop(stored, -1);
        for (const qsizetype piece : {qsizetype(0), qsizetype(1024), qsizetype(64 * 1024)}) {
            FakeLocalEnv env;
            env.add("a", "u@s", "p", {stored});
            LocalServerSession s(env, kStamp);
            drain(s);
            s.received("USER u@s\r\nPASS p\r\n");
            // Takes greeting and login replies out of the way, leaving just the four message
            // replies to compare.
            drain(s);
            s.received(commands);
            // 0: pieces of changing size.
            QCOMPARE(piece == 0 ? drainMixed(s) : drain(s, piece), expected);
        }
    }

    void apop_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<bool>("ok");
        const QByteArray digest =
            QCryptographicHash::hash(kStamp + "Secret", QCryptographicHash::Md5).toHex();
        QTest::newRow("right") << "APOP Me@Pop.Test " + digest << true;
        QTest::newRow("upper-case digest") << "APOP me@pop.test " + digest.toUpper() << true;
        QTest::newRow("wrong digest") << "APOP me@pop.test " + QByteArray(32, '0') << false;
        QTest::newRow("no digest") << QByteArray("APOP me@pop.test") << false;
        QTest::newRow("unknown name") << "APOP x@y " + digest << false;
    }

    void apop()
    {
        QFETCH(QByteArray, command);
        QFETCH(bool, ok);
        FakeLocalEnv env;
        setUp(env);
        // For the refused rows it is enough that the output does not start with the success reply,
        // whichever refusal it is.
        QCOMPARE(talk(env, command + "\r\nSTAT\r\n").startsWith("+OK Mailbox open, 3 messages"),
                 ok);
        QCOMPARE(env.accounts[0].locked, false); // the session ended
        // The digest never reaches the log, where the greeting's stamp is: the
        // two would give the password away offline. The name stays.
        const QList<QByteArray> words = command.split(' ');
        // Masking applies when there is a third word, the digest; a command without one is logged
        // as it came.
        const QByteArray logged =
            words.size() > 2 ? "<< APOP " + words[1] + " ***" : "<< " + command;
        QVERIFY2(env.logLines.contains(logged), env.logLines.join('\n').constData());
        if (words.size() > 2) {
            for (const QByteArray &line : std::as_const(env.logLines))
                QVERIFY2(!line.contains(words[2]), line.constData());
        }
    }

    // Each failed login waits longer for its answer: 1 s, doubling to 30 s.
    // Nothing is given out before; the right password after the wait logs in
    // at once and starts the pair afresh.
    void throttleDoublesAndResets()
    {
        FakeLocalEnv env;
        setUp(env);
        qint64 now = 0;
        // The throttle reads the clock through this reference, so changing now moves the time for
        // every session that shares the throttle.
        LoginThrottle throttle([&now] { return now; });
        {
            LocalServerSession s(env, kStamp);
            s.setLoginThrottle(&throttle, "127.0.0.1");
            drain(s);
            // Doubling 16000 would give 32000, but the wait stops at 30000; the second 30000 shows
            // that it stays there.
            for (qint64 delay : {1000, 2000, 4000, 8000, 16000, 30000, 30000}) {
                s.received("USER me@pop.test\r\nPASS wrong\r\n");
                // The answer to USER goes out at once; only the outcome of PASS is held back.
                QCOMPARE(drain(s), QByteArray("+OK User name accepted, password please\r\n"));
                QCOMPARE(s.holdMs(), delay);
                QVERIFY(s.isBusy()); // no input is read meanwhile
                // One millisecond before the end nothing may come out yet, which pins the limit
                // exactly.
                now += delay - 1;
                QCOMPARE(drain(s), QByteArray());
                QCOMPARE(s.holdMs(), 1);
                now += 1;
                QCOMPARE(drain(s), QByteArray("-ERR Bad login\r\n"));
                QCOMPARE(s.holdMs(), 0);
            }
            QVERIFY(env.logLines.contains("Bad login for me@pop.test, answered in 30 s"));
            // APOP with a wrong digest counts against the same name.
            s.received("APOP ME@pop.test " + QByteArray(32, '0') + "\r\n");
            QCOMPARE(drain(s), QByteArray());
            QCOMPARE(s.holdMs(), 30000);
            now += 30000;
            QCOMPARE(drain(s), QByteArray("-ERR Bad login\r\n"));
            s.received(kLogin);
            QCOMPARE(drain(s), kLoginOk);
        }
        // The failures are remembered in the throttle, not in the session, so a new connection
        // would go on with the long wait had the login not reset it.
        LocalServerSession s(env, kStamp);
        s.setLoginThrottle(&throttle, "127.0.0.1");
        drain(s);
        s.received("USER me@pop.test\r\nPASS wrong\r\n");
        drain(s);
        QCOMPARE(s.holdMs(), 1000); // the success reset the pair
    }

    // A pair's wait holds up its own attempts only: right or wrong, an attempt
    // during the wait is checked when it is over (so a right one is not told
    // earlier), and two connections cannot guess twice as fast. Other names
    // and other client addresses log in at once.
    void throttleHoldsThePairOnly()
    {
        FakeLocalEnv env;
        setUp(env);
        env.add("other", "you@pop.test", "Yours", {kM2});
        qint64 now = 0;
        LoginThrottle throttle([&now] { return now; });
        // Gives back a session whose greeting is already drawn. The sessions are kept by pointer
        // because several of them have to stay open side by side.
        const auto session = [&](const QByteArray &client) {
            auto s = std::make_unique<LocalServerSession>(env, kStamp);
            s->setLoginThrottle(&throttle, client);
            drain(*s);
            return s;
        };
        const auto a = session("127.0.0.1");
        a->received("USER me@pop.test\r\nPASS wrong\r\n");
        drain(*a);
        now = 500;
        const auto right = session("127.0.0.1");
        right->received(kLogin);
        QCOMPARE(drain(*right), QByteArray("+OK User name accepted, password please\r\n"));
        // Of the 1000 ms begun at time 0, 500 are left. The password is right, yet nothing in the
        // reply tells so.
        QCOMPARE(right->holdMs(), 500);
        const auto guess = session("127.0.0.1");
        guess->received("USER ME@POP.TEST\r\nPASS wrong again\r\n");
        drain(*guess);
        QCOMPARE(guess->holdMs(), 500);
        const auto otherUser = session("127.0.0.1");
        otherUser->received("USER you@pop.test\r\nPASS Yours\r\n");
        QVERIFY(drain(*otherUser).endsWith("+OK Mailbox open, 1 messages\r\n"));
        const auto otherClient = session("::1");
        otherClient->received("USER me@pop.test\r\nPASS wrong\r\n");
        drain(*otherClient);
        QCOMPARE(otherClient->holdMs(), 1000); // a pair of its own
        // The wait is over: the first attempt checked gets its answer...
        now = 1000;
        QCOMPARE(drain(*a), QByteArray("-ERR Bad login\r\n"));
        // The order of the next calls matters: guess is drawn before right, so it is checked first
        // and fails. As the second failure of the pair it extends the wait to 1000 + 2000 = 3000,
        // which right has to sit out as well.
        QCOMPARE(drain(*guess), QByteArray());
        QCOMPARE(guess->holdMs(), 2000);       // checked, failed, the pair waits longer
        QCOMPARE(drain(*right), QByteArray()); // ...the other waits behind it
        QCOMPARE(right->holdMs(), 2000);
        now = 3000;
        QCOMPARE(drain(*right), QByteArray("+OK Mailbox open, 3 messages\r\n"));
        // This answer was settled at 1000 and only held until now, so the successful login just
        // before does not alter it.
        QCOMPARE(drain(*guess), QByteArray("-ERR Bad login\r\n"));
    }

    void throttleForgetsAndStaysSmall()
    {
        qint64 now = 0;
        LoginThrottle throttle([&now] { return now; });
        QCOMPARE(throttle.failed("127.0.0.1", "me"), 1000);
        QCOMPARE(throttle.failed("127.0.0.1", "Me"), 2000); // letter case ignored
        // One millisecond past the limit, so the pair's history counts as old and the next failure
        // starts at 1000 again.
        now += LoginThrottle::kForgetMs + 1;
        QCOMPARE(throttle.waitMs("127.0.0.1", "me"), 0);
        QCOMPARE(throttle.failed("127.0.0.1", "me"), 1000); // a quiet spell forgets
        // A client trying ever new names: the table stays bounded, and the
        // newest pairs keep their wait.
        for (size_t i = 0; i < LoginThrottle::kMaxPairs + 100; ++i) {
            // Time moves between failures, so the pairs differ in age and the newest are known.
            // The last name used has the number kMaxPairs + 99.
            now += 1;
            throttle.failed("127.0.0.1", "name" + QByteArray::number(qulonglong(i)));
        }
        QVERIFY(throttle.pairCount() <= LoginThrottle::kMaxPairs);
        QVERIFY(throttle.waitMs("127.0.0.1", "name" + QByteArray::number(qulonglong(
                                                          LoginThrottle::kMaxPairs + 99))) > 0);
    }

    void lockedMailbox_data()
    {
        QTest::addColumn<bool>("noLocked");
        QTest::newRow("reply") << false;
        QTest::newRow("NoLocked: just closed") << true;
    }

    void lockedMailbox()
    {
        QFETCH(bool, noLocked);
        FakeLocalEnv env;
        setUp(env);
        env.noLockedFlag = noLocked;
        // Taken before the session starts, as a running mail check would hold it.
        env.accounts[0].locked = true;
        LocalServerSession s(env, kStamp);
        drain(s);
        // The STAT behind the refused login must stay unanswered, since the session is closing by
        // then.
        s.received(kLogin + "STAT\r\n");
        QCOMPARE(drain(s), "+OK User name accepted, password please\r\n" +
                               QByteArray(noLocked ? "" : "-ERR mailbox already locked\r\n"));
        QVERIFY(s.closeRequested());
        QVERIFY(!s.isLoggedIn());
        // Ending the session may not release a lock it did not get, nor reload a mailbox that
        // someone else is working on.
        s.EndSession();
        QVERIFY(env.accounts[0].locked); // still the mail check's
        QCOMPARE(env.accounts[0].reloads, 0);
        QCOMPARE(env.changed, QList<int>{0});
    }

    void lockHeldForTheSession()
    {
        FakeLocalEnv env;
        setUp(env);
        {
            LocalServerSession s(env, kStamp);
            s.received(kLogin);
            drain(s);
            QVERIFY(env.accounts[0].locked);
            s.received("DELE 1\r\n");
            drain(s);
        } // disconnected without QUIT: marks thrown away by the reload
        QVERIFY(!env.accounts[0].locked);
        QCOMPARE(env.accounts[0].reloads, 1);
        QCOMPARE(env.accounts[0].commits, 0);
        QCOMPARE(env.accounts[0].messages.size(), 3);
        QVERIFY(!env.accounts[0].marked[0]);
    }

    void quitCommits()
    {
        FakeLocalEnv env;
        setUp(env);
        LocalServerSession s(env, kStamp);
        // The reply ends with the farewell, so the STAT after QUIT was dropped.
        s.received(kLogin + "DELE 2\r\nQUIT\r\nSTAT\r\n");
        QVERIFY(drain(s).endsWith("+OK message 2 marked for delete\r\n+OK Sayonara\r\n"));
        QVERIFY(s.closeRequested());
        // The marked message is gone as soon as QUIT is handled, before EndSession runs.
        QCOMPARE(env.accounts[0].messages, (QList<QByteArray>{kM1, kM3}));
        s.EndSession();
        // Ending twice must have the effect of ending once: one reload and one release of the
        // lock.
        s.EndSession();
        QCOMPARE(env.accounts[0].reloads, 1);
        QVERIFY(!env.accounts[0].locked);
        QVERIFY(env.logLines.contains("<acc>: Mailbox updated"));
        QVERIFY(env.logLines.contains("<acc>: Unlocking mailbox"));
    }

    void mailOnMailer_data()
    {
        QTest::addColumn<bool>("mailOnMailer");
        QTest::addColumn<bool>("startedByUs");
        QTest::addColumn<bool>("queued");
        QTest::newRow("off") << false << false << false;
        QTest::newRow("on") << true << false << true;
        QTest::newRow("on, mailer just started by us") << true << true << false;
    }

    void mailOnMailer()
    {
        QFETCH(bool, mailOnMailer);
        QFETCH(bool, startedByUs);
        QFETCH(bool, queued);
        FakeLocalEnv env;
        setUp(env);
        env.accounts[0].mailOnMailer = mailOnMailer;
        env.accounts[0].mailerStartedByUs = startedByUs;
        talk(env, kLogin);
        QCOMPARE(env.queued, queued ? QList<int>{0} : QList<int>{});
        // The flag is down after one login and session, so it holds back the queueing for this one
        // only.
        QVERIFY(!env.accounts[0].mailerStartedByUs);
    }

    void serverLog()
    {
        FakeLocalEnv env;
        setUp(env);
        talk(env, kLogin + "RETR 1\r\nTOP 2 1\r\n");
        // Compared as a whole, order included. Lines before the login carry no account name, the
        // password is masked, and message text is replaced by a single line. The last entry is
        // there because talk has already destroyed the session.
        const QList<QByteArray> expected = {
            ">> +OK Quorvel v1.3 build 0718.1120 are ready " + kStamp,
            "<< USER me@pop.test",
            ">> +OK User name accepted, password please",
            "<< PASS ***",
            "<acc>: Locking mailbox",
            "<acc>: >> +OK Mailbox open, 3 messages",
            "<acc>: << RETR 1",
            "<acc>: >> +OK " + n(kM1.size()) + " octets",
            "<acc>: ... Message body sent",
            "<acc>: << TOP 2 1",
            "<acc>: >> +OK Top of message follows",
            "<acc>: ... Message header sent",
            "<acc>: Unlocking mailbox",
        };
        QCOMPARE(env.logLines, expected);
    }

    void overlongLineCloses()
    {
        FakeLocalEnv env;
        LocalServerSession s(env, kStamp);
        drain(s);
        const QByteArray chunk(4096, 'A');
        // The loop stops after the first chunk that takes the total over the limit, with no line
        // end sent at all: the session has to refuse while the line is still open.
        for (qsizetype sent = 0; sent <= LocalServerSession::kMaxLineLength; sent += chunk.size())
            s.received(chunk);
        QCOMPARE(drain(s), QByteArray("-ERR Command line too long\r\n"));
        QVERIFY(s.closeRequested());
        s.received("NOOP\r\n");
        QCOMPARE(drain(s), QByteArray());
    }

    void longLineWithinTheLimitIsAnswered()
    {
        FakeLocalEnv env;
        // The argument of NOOP is ignored, so the length alone is what could get this line
        // refused.
        QCOMPARE(talk(env, "NOOP " + QByteArray(60000, 'x') + "\r\n"),
                 QByteArray("+OK No-op to you too!\r\n"));
    }

    void unreadableMessage()
    {
        FakeLocalEnv env;
        setUp(env);
        env.failOpen = true;
        // One unreadable message is refused on its own; the session stays open and answers the
        // next command.
        QCOMPARE(talk(env, kLogin + "RETR 1\r\nNOOP\r\n"),
                 kLoginOk + "-ERR message 1 cannot be read\r\n+OK No-op to you too!\r\n");
    }
};

// Runs the slots with a core application and no display. The moc file is included below because
// the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestLocalSession)
#include "tst_localsession.moc"
