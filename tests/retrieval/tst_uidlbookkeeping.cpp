// SPDX-License-Identifier: GPL-3.0-or-later
// Unique-id bookkeeping between POP3 sessions: the files it leaves, the
// lookups the connector makes, and whole sessions against a simulated mailbox.
#include "UidlBookkeeping.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <functional>
#include <future>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using Files = QMap<QString, QByteArray>;
// Lets a map from file name to contents be a column of a test table, since addColumn and QFETCH
// handle their values through Qt's meta-type system.
Q_DECLARE_METATYPE(Files)

namespace {

// Stands for a file that does not exist, which many tests must tell from an empty one. As an input
// column it means that the file is not to be created; as an expected value, that get() must not
// find it.
const QByteArray kMissing = QByteArrayLiteral("<missing>");

QString name(const char *n)
{
    return QString::fromLatin1(n);
}

} // namespace

// Checks the bookkeeping by its answers and by the exact bytes it leaves on disk. A test writes
// some files into a fresh directory, lets one or more books work on them and reads them back.
// Whole sessions go through session(), where a list of ids in memory plays the server's mailbox
// and outlives the books; one session can hand its knowledge to the next only through the files.
class TestUidlBookkeeping : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;

    QString dir() const { return m_tmp->path(); }
    // For the books whose log lines a test does not look at.
    static UidlBookkeeping::LogSink logSink()
    {
        return [](QByteArrayView, QByteArrayView) {};
    }
    // Replaces the whole content, as WriteOnly truncates. The check macros return from this helper
    // only: a failed write marks the test as failed, but the calling test goes on to its next
    // line.
    void put(const QString &file, const QByteArray &bytes)
    {
        QFile f(QDir(dir()).filePath(file));
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(bytes), bytes.size());
    }
    void putAll(const Files &files)
    {
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            put(it.key(), it.value());
    }
    // Reads without text translation, so comparisons see the line ends as they are stored. A
    // missing and an unreadable file each give their own marker and not empty bytes, which would
    // pass for an empty file.
    QByteArray get(const char *file) const
    {
        QFile f(QDir(dir()).filePath(name(file)));
        if (!f.exists())
            return kMissing;
        if (!f.open(QIODevice::ReadOnly))
            return QByteArrayLiteral("<unreadable>");
        return f.readAll();
    }
    // Numbers the ids from 1 as POP3 does, so {"A", "B"} becomes "1 A" and "2 B", each ended by CR
    // LF. The reply's status line and closing dot are not part of what the book is given.
    static QByteArray listing(const QList<QByteArray> &uids)
    {
        QByteArray out;
        for (int i = 0; i < uids.size(); ++i)
            out += QByteArray::number(i + 1) + ' ' + uids[i] + "\r\n";
        return out;
    }
    // Invents a size for each message from the length of its id: "A" as message 1 gives "1 1001".
    // The numbers match those of listing(), as the two describe the same mailbox.
    static QByteArray sizes(const QList<QByteArray> &uids)
    {
        QByteArray out;
        for (int i = 0; i < uids.size(); ++i)
            out += QByteArray::number(i + 1) + ' ' + QByteArray::number(1000 + uids[i].size()) +
                   "\r\n";
        return out;
    }

    // One session with UIDL as the connector runs it, against a mailbox whose
    // message n has the id mailbox[n - 1]. QUIT applies the deletions.
    enum Action
    {
        // Download and Delete go the same way through the book: the message is recorded as handled
        // and marked for deletion. They differ in the list that notes the id, and in how a limit
        // treats the last one.
        Download,
        Delete,
        // A message left alone is not handled. It goes to the list of messages left on the server
        // and comes up again in the next session.
        Leave
    };
    // The last two stop once stopAfter messages were handled; Quit ignores that number. After a
    // limit the session still deletes leftovers and quits, while a time-out returns at once and
    // leaves the mailbox and the session's files as they are.
    enum class End
    {
        Quit,
        LimitThenQuit,
        TimeOut
    };
    // The lists hold ids in the order they were dealt with. Messages left on the server are not
    // listed; counted is the number of those the book reported as not seen before.
    struct Outcome
    {
        QList<QByteArray> downloaded, filterDeleted, leftoversDeleted;
        int counted = 0;
    };
    // Changes the mailbox only at the very end, as a server does at QUIT, so message numbers stay
    // valid during the whole run. What decide returns is followed except for messages marked for
    // retrieval.
    Outcome session(QList<QByteArray> &mailbox, const std::function<Action(QByteArray)> &decide,
                    End end = End::Quit, int stopAfter = 0)
    {
        Outcome out;
        QList<int> dele;
        int handled = 0;
        {
            // The inner block ends the book's life before the deletions are applied and before the
            // caller looks at the files, so anything the book writes when destroyed is already
            // there.
            UidlBookkeeping book(dir(), {}, logSink());
            // An empty mailbox has nothing to list or reconcile. No id can still be on the server,
            // so the lists of handled and kept messages are dropped without opening the loop.
            if (mailbox.isEmpty()) {
                book.deleteServerUidl();
                return out;
            }
            // The old listing goes before the new one is written, and Reconcile comes after both
            // listings, because it works on the listing of this session. Rotating the
            // left-on-server list must come before the loop, which compares against the rotated
            // copy.
            book.deleteSessionUidl();
            book.writeSessionUidl(listing(mailbox));
            book.setHasUidl(true);
            book.setHasList(true);
            book.RotateLeftOnServer();
            book.deleteSessionList();
            book.writeSessionList(sizes(mailbox));
            book.Reconcile();
            bool stopped = false;
            for (int n = book.NextMessage(0); n != -1 && !stopped; n = book.NextMessage(n)) {
                // The id has to be read before RecordHandled, which takes the line out of the
                // listing; afterwards MessageUidl gives an empty id for that number. The loop can
                // still go on from n, since NextMessage looks for a line above it and does not
                // need n itself.
                const QByteArray uid = book.MessageUidl(n);
                const Action a = book.IsMarkedForRetrieval(uid) ? Download : decide(uid);
                if (a == Leave) {
                    out.counted += book.RecordLeftOnServer(n) ? 1 : 0;
                    continue;
                }
                (a == Download ? out.downloaded : out.filterDeleted).append(uid);
                book.RecordHandled(n);
                ++handled;
                // Only handled messages count towards the limit, both downloads and deletions by a
                // filter. Messages left on the server jump back to the loop before this and do not
                // bring the end closer.
                stopped = end != End::Quit && handled >= stopAfter;
                if (end == End::TimeOut && stopped)
                    return out; // no QUIT: the server deletes nothing
                // At the limit the last download is recorded as handled but gets no deletion, so
                // it stays on the server as a leftover for the next session. With A, B, C and a
                // limit of 1, A is downloaded and all three remain. A filter's deletion that
                // reaches the limit is still carried out.
                if (!(end == End::LimitThenQuit && stopped && a == Download))
                    dele.append(n);
            }
            // Leftovers are messages handled in an earlier session that the server still lists.
            // They are taken after the loop even when a limit cut it short. The lookup by m - 1
            // works because nothing was removed from the mailbox yet.
            for (int m = book.NextOldDelete(0); m != -1; m = book.NextOldDelete(m)) {
                dele.append(m);
                out.leftoversDeleted.append(mailbox[m - 1]);
            }
            // The files that describe only this session go away at its orderly end. The handled
            // list is not among them: it stays until a later session finds the ids gone from the
            // listing.
            book.deleteSessionUidl();
            book.deleteForDelete();
            book.deleteSessionList();
            book.DropOldLeftOnServer();
        }
        // Highest number first, so that a removal does not shift those still to come. For messages
        // 1 and 3 the indexes are 2, then 0; the other way round, message 3 would have moved to
        // index 1 before its turn.
        std::sort(dele.begin(), dele.end(), std::greater<int>());
        for (int n : dele)
            mailbox.removeAt(n - 1);
        return out;
    }

private Q_SLOTS:
    // Gives each test function and each data row an empty directory. Assigning the new one
    // destroys the old object, which removes its directory with all that the last row wrote.
    void init()
    {
        m_tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_tmp->isValid());
    }

    // The number is the run of digits at the start of the line, and -1 if there is none. The id is
    // all that follows the first blank, further blanks included, or the whole line if it has no
    // blank. The two are read independently, so a line may have a good id and no number.
    void lineParsing_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("number");
        QTest::addColumn<QByteArray>("uid");
        QTest::newRow("number and id") << QByteArray("12 abc") << 12 << QByteArray("abc");
        QTest::newRow("id with blanks") << QByteArray("3 a b ") << 3 << QByteArray("a b ");
        QTest::newRow("no blank") << QByteArray("7") << 7 << QByteArray("7");
        QTest::newRow("empty id") << QByteArray("4 ") << 4 << QByteArray("");
        QTest::newRow("garbage") << QByteArray("xyz") << -1 << QByteArray("xyz");
        QTest::newRow("empty") << QByteArray("") << -1 << QByteArray("");
        // The first blank is the first character here, so the id is "5 a". The number finds no
        // digit where the line begins and is -1.
        QTest::newRow("leading blank") << QByteArray(" 5 a") << -1 << QByteArray("5 a");
        QTest::newRow("tab is no blank") << QByteArray("5\ta") << 5 << QByteArray("5\ta");
        // 99999999999 is above 2147483647, the largest 32-bit int. The result is -1 and not a
        // wrapped number, which could name some other message; the id is still read.
        QTest::newRow("too big") << QByteArray("99999999999 a") << -1 << QByteArray("a");
        QTest::newRow("sign") << QByteArray("-2 a") << -1 << QByteArray("a");
    }
    void lineParsing()
    {
        QFETCH(QByteArray, line);
        QFETCH(int, number);
        QFETCH(QByteArray, uid);
        QCOMPARE(UidlBookkeeping::lineNumber(line), number);
        QCOMPARE(UidlBookkeeping::lineUid(line), uid);
    }

    void nextMessage_data()
    {
        QTest::addColumn<Files>("files");
        QTest::addColumn<bool>("hasUidl");
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("expected");
        const Files abc{{name(UidlBookkeeping::kSessionUidl), "1 A\r\n2 B\r\n3 C\r\n"}};
        QTest::newRow("first") << abc << true << 0 << 1;
        QTest::newRow("next") << abc << true << 1 << 2;
        QTest::newRow("last") << abc << true << 2 << 3;
        QTest::newRow("after last") << abc << true << 3 << -1;
        QTest::newRow("far beyond") << abc << true << 1000 << -1;
        const Files gaps{{name(UidlBookkeeping::kSessionUidl), "2 B\r\n5 E\r\n9 I\r\n"}};
        QTest::newRow("gap from listed") << gaps << true << 2 << 5;
        QTest::newRow("gap from unlisted") << gaps << true << 6 << 9;
        QTest::newRow("missing file") << Files{} << true << 0 << -1;
        QTest::newRow("empty file")
            << Files{{name(UidlBookkeeping::kSessionUidl), ""}} << true << 0 << -1;
        // With UIDL the session's id listing is the one walked, even if a size listing exists:
        // handled messages have been taken out of the former but not out of the latter. Hence 2 as
        // the first with UIDL, and 1 without.
        const Files both{{name(UidlBookkeeping::kSessionUidl), "2 B\r\n"},
                         {name(UidlBookkeeping::kSessionList), "1 10\r\n2 20\r\n3 30\r\n"}};
        QTest::newRow("UIDL file with UIDL") << both << true << 0 << 2;
        QTest::newRow("LIST file without UIDL") << both << false << 0 << 1;
        QTest::newRow("LIST file, next") << both << false << 2 << 3;
        QTest::newRow("LF ends") << Files{{name(UidlBookkeeping::kSessionUidl), "1 A\n2 B\n"}}
                                 << true << 1 << 2;
        QTest::newRow("CR ends") << Files{{name(UidlBookkeeping::kSessionUidl), "1 A\r2 B\r"}}
                                 << true << 1 << 2;
        QTest::newRow("no final line end")
            << Files{{name(UidlBookkeeping::kSessionUidl), "1 A\r\n2 B"}} << true << 1 << 2;
        // Lines without a number neither count as messages nor end the search. The closing "x" is
        // passed over, so message 4 is still found behind message 1 and the empty line.
        QTest::newRow("garbage lines skipped")
            << Files{{name(UidlBookkeeping::kSessionUidl), "junk\r\n1 A\r\n\r\n?\r\n4 D\r\nx\r\n"}}
            << true << 1 << 4;
        // Not in ascending order: the first line above n in file order, and
        // nothing once the last line is not above n.
        const Files unsorted{{name(UidlBookkeeping::kSessionUidl), "3 C\r\n1 A\r\n2 B\r\n"}};
        QTest::newRow("unsorted first") << unsorted << true << 0 << 3;
        QTest::newRow("unsorted after 1") << unsorted << true << 1 << 3;
        QTest::newRow("unsorted last not above") << unsorted << true << 2 << -1;
    }
    void nextMessage()
    {
        QFETCH(Files, files);
        QFETCH(bool, hasUidl);
        QFETCH(int, n);
        QFETCH(int, expected);
        putAll(files);
        UidlBookkeeping book(dir(), {}, logSink());
        book.setHasUidl(hasUidl);
        // The size listing is allowed in each row, so hasUidl alone decides which of the two files
        // is read.
        book.setHasList(true);
        QCOMPARE(book.NextMessage(n), expected);
    }

    // Zero stands for all that is not known: no listing, no such line, no size, or one that does
    // not parse. A caller cannot tell these from a message listed with size 0.
    void messageSize_data()
    {
        QTest::addColumn<QByteArray>("list"); // kMissing: no file
        QTest::addColumn<bool>("hasList");
        QTest::addColumn<int>("n");
        QTest::addColumn<qint64>("expected");
        const QByteArray l = "1 100\r\n2 3000000000\r\n4 7\r\n";
        QTest::newRow("first") << l << true << 1 << qint64(100);
        // 3000000000 does not fit a signed 32-bit int, so the size has to stay 64 bits wide from
        // the parser to the result.
        QTest::newRow("past 32 bits") << l << true << 2 << qint64(3000000000);
        QTest::newRow("not listed") << l << true << 3 << qint64(0);
        QTest::newRow("beyond last") << l << true << 5 << qint64(0);
        QTest::newRow("zero") << l << true << 0 << qint64(0);
        // The file holds a size for message 1, but without hasList it is not consulted: the flag
        // decides, not the presence of the file.
        QTest::newRow("no LIST") << l << false << 1 << qint64(0);
        QTest::newRow("missing file") << kMissing << true << 1 << qint64(0);
        // Between number and size a tab or several blanks will do. This is looser than the id
        // parser, where only a blank separates and a second one belongs to the id.
        QTest::newRow("tab separated") << QByteArray("1\t55\r\n") << true << 1 << qint64(55);
        QTest::newRow("several blanks") << QByteArray("1   66\n") << true << 1 << qint64(66);
        QTest::newRow("no size") << QByteArray("1\r\n") << true << 1 << qint64(0);
        QTest::newRow("size not a number") << QByteArray("1 abc\r\n") << true << 1 << qint64(0);
        QTest::newRow("size overflows")
            << QByteArray("1 99999999999999999999\r\n") << true << 1 << qint64(0);
        QTest::newRow("garbage before") << QByteArray("x\r1 5\r") << true << 1 << qint64(5);
    }
    void messageSize()
    {
        QFETCH(QByteArray, list);
        QFETCH(bool, hasList);
        QFETCH(int, n);
        QFETCH(qint64, expected);
        if (list != kMissing)
            put(name(UidlBookkeeping::kSessionList), list);
        UidlBookkeeping book(dir(), {}, logSink());
        book.setHasList(hasList);
        QCOMPARE(book.MessageSize(n), expected);
    }

    // An empty result means either that the number is not listed or that its id is empty. A line
    // with no blank gives the whole line, here "3", and if a number appears twice the first line
    // wins.
    void messageUidl_data()
    {
        QTest::addColumn<QByteArray>("uidl");
        QTest::addColumn<int>("n");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray u = "1 Abc\r\n2 x y\r\n3\n5 \r\n";
        QTest::newRow("plain") << u << 1 << QByteArray("Abc");
        QTest::newRow("id with blank") << u << 2 << QByteArray("x y");
        QTest::newRow("line without blank") << u << 3 << QByteArray("3");
        QTest::newRow("not listed") << u << 4 << QByteArray();
        QTest::newRow("empty id") << u << 5 << QByteArray();
        QTest::newRow("missing file") << kMissing << 1 << QByteArray();
        QTest::newRow("first of two") << QByteArray("1 a\r\n1 b\r\n") << 1 << QByteArray("a");
    }
    void messageUidl()
    {
        QFETCH(QByteArray, uidl);
        QFETCH(int, n);
        QFETCH(QByteArray, expected);
        if (uidl != kMissing)
            put(name(UidlBookkeeping::kSessionUidl), uidl);
        UidlBookkeeping book(dir(), {}, logSink());
        book.setHasUidl(true);
        QCOMPARE(book.MessageUidl(n), expected);
    }

    void rawListingsAreWrittenAsReceived()
    {
        const QByteArray uidl = "1 A\r\n2 B\r\n";
        // Bare LF on purpose: the listing must reach the disk byte for byte. Turning line ends
        // into CR LF is Reconcile's work on the id listing, not that of the write calls.
        const QByteArray list = "1 10\n2 20\n";
        UidlBookkeeping book(dir(), {}, logSink());
        QVERIFY(book.writeSessionUidl(uidl));
        QVERIFY(book.writeSessionList(list));
        QCOMPARE(get(UidlBookkeeping::kSessionUidl), uidl);
        QCOMPARE(get(UidlBookkeeping::kSessionList), list);
        book.setHasList(true);
        QCOMPARE(book.MessageSize(2), qint64(20));
        // Deleting a listing must clear what the book knows as well as the file. hasList is still
        // set below, and the lookups give an empty id and size 0.
        book.deleteSessionUidl();
        book.deleteSessionList();
        QCOMPARE(get(UidlBookkeeping::kSessionUidl), kMissing);
        QCOMPARE(get(UidlBookkeeping::kSessionList), kMissing);
        QCOMPARE(book.MessageUidl(1), QByteArray());
        QCOMPARE(book.MessageSize(1), qint64(0));
    }

    // Each row gives the files before the call and the four files after it. A handled id that is
    // still listed moves from the session listing to the deletion list; handled and marked ids
    // that are no longer listed are dropped. What is left in the session listing is what the
    // session still has to deal with.
    void reconcile_data()
    {
        QTest::addColumn<Files>("before");
        QTest::addColumn<QByteArray>("session");
        QTest::addColumn<QByteArray>("server");
        QTest::addColumn<QByteArray>("forDelete");
        QTest::addColumn<QByteArray>("retr");
        const QString s = name(UidlBookkeeping::kSessionUidl);
        const QString h = name(UidlBookkeeping::kServerUidl);
        const QString r = name(UidlBookkeeping::kRetrUidl);
        const QString f = name(UidlBookkeeping::kForDelete);
        QTest::newRow("handled A still listed")
            << Files{{s, "1 A\r\n2 B\r\n3 C\r\n"}, {h, "1 A\r\n"}} << QByteArray("2 B\r\n3 C\r\n")
            << QByteArray("1 A\r\n") << QByteArray("1 A\r\n") << QByteArray("");
        // The old number 7 belongs to an earlier session. The deletion list gets A's number in
        // this listing, 2, since that is what a DELE must name, while the handled list keeps its
        // line unchanged: only the id counts there.
        QTest::newRow("leftover gets the current number")
            << Files{{s, "1 B\r\n2 A\r\n"}, {h, "7 A\r\n"}} << QByteArray("1 B\r\n")
            << QByteArray("7 A\r\n") << QByteArray("2 A\r\n") << QByteArray("");
        // X is no longer listed, so it leaves both the handled list and the list marked for
        // retrieval. In the latter the text before the blank need not be a number: "z B" is kept
        // because of B.
        QTest::newRow("gone ids dropped")
            << Files{{s, "1 A\r\n2 B\r\n"}, {h, "1 A\r\n2 X\r\n"}, {r, "0 X\r\nz B\r\n"}}
            << QByteArray("2 B\r\n") << QByteArray("1 A\r\n") << QByteArray("1 A\r\n")
            << QByteArray("z B\r\n");
        QTest::newRow("ids are case-sensitive")
            << Files{{s, "1 A\r\n"}, {h, "1 a\r\n"}, {r, "0 a\r\n"}} << QByteArray("1 A\r\n")
            << QByteArray("") << QByteArray("") << QByteArray("");
        // With nothing to read, all four files are still written, empty. That differs from a
        // missing file, which the comparison would report through its marker.
        QTest::newRow("no files at all")
            << Files{} << QByteArray("") << QByteArray("") << QByteArray("") << QByteArray("");
        QTest::newRow("LF and CR ends become CR LF")
            << Files{{s, "1 A\n2 B\r3 C"}, {h, "9 B\r"}, {r, "q C\n"}}
            << QByteArray("1 A\r\n3 C\r\n") << QByteArray("9 B\r\n") << QByteArray("2 B\r\n")
            << QByteArray("q C\r\n");
        // The old file names A as message 2, but A is not in the handled list, so nothing may be
        // deleted. The list is built from the listing and the handled ids alone, and old content
        // does not flow into it.
        QTest::newRow("stale ForDelete replaced")
            << Files{{s, "1 A\r\n"}, {f, "1 Z\r\n2 A\r\n"}} << QByteArray("1 A\r\n")
            << QByteArray("") << QByteArray("") << QByteArray("");
        // A broken listing must not make a new message look handled.
        QTest::newRow("empty id never matches")
            << Files{{s, "1 \r\n2 B\r\n"}, {h, "1 \r\n"}} << QByteArray("1 \r\n2 B\r\n")
            << QByteArray("1 \r\n") << QByteArray("") << QByteArray("");
        // A line without a blank yields itself as its id, so "5" would equal "5". Such a match
        // says nothing about the message, so the line stays in the session listing and message 5
        // is still fetched.
        QTest::newRow("line without blank never matches")
            << Files{{s, "5\r\n6 F\r\n"}, {h, "5\r\n"}} << QByteArray("5\r\n6 F\r\n")
            << QByteArray("5\r\n") << QByteArray("") << QByteArray("");
        // Unreadable lines pass through to the rewritten listing. They do no harm there, as a line
        // with no number is skipped when looking for the next message.
        QTest::newRow("garbage kept in the listing")
            << Files{{s, "1 A\r\n#?!\r\n2 B\r\n"}, {h, "1 A\r\n"}} << QByteArray("#?!\r\n2 B\r\n")
            << QByteArray("1 A\r\n") << QByteArray("1 A\r\n") << QByteArray("");
        // A uid the listing names twice may be either message: neither is
        // deleted unseen, and the old record goes.
        QTest::newRow("uid listed twice is never a leftover")
            << Files{{s, "1 A\r\n2 A\r\n3 C\r\n"}, {h, "1 A\r\n3 C\r\n"}}
            << QByteArray("1 A\r\n2 A\r\n") << QByteArray("3 C\r\n") << QByteArray("3 C\r\n")
            << QByteArray("");
        // An append cut short: "2 AB" was to be "2 ABC".
        QTest::newRow("torn last handled line ignored")
            << Files{{s, "1 A\r\n2 AB\r\n3 ABC\r\n"}, {h, "1 A\r\n2 AB"}}
            << QByteArray("2 AB\r\n3 ABC\r\n") << QByteArray("1 A\r\n") << QByteArray("1 A\r\n")
            << QByteArray("");
    }
    void reconcile()
    {
        QFETCH(Files, before);
        QFETCH(QByteArray, session);
        QFETCH(QByteArray, server);
        QFETCH(QByteArray, forDelete);
        QFETCH(QByteArray, retr);
        // Only the files named by the row exist when the book is built; the rest are absent, not
        // empty.
        putAll(before);
        UidlBookkeeping book(dir(), {}, logSink());
        book.setHasUidl(true);
        book.Reconcile();
        // Everything is on disk right after the call.
        QCOMPARE(get(UidlBookkeeping::kSessionUidl), session);
        QCOMPARE(get(UidlBookkeeping::kServerUidl), server);
        QCOMPARE(get(UidlBookkeeping::kForDelete), forDelete);
        QCOMPARE(get(UidlBookkeeping::kRetrUidl), retr);
        // Files that were not there to be read are no error, so the row without any files must
        // pass this too.
        QCOMPARE(book.errorString(), QString());
    }

    // The listing has A to D. Each call moves one line from it to the end of the handled list, in
    // the order of the calls and not by number. A number that is not in the listing, or no longer,
    // changes neither file.
    void recordHandled_data()
    {
        QTest::addColumn<QByteArray>("server");  // before
        QTest::addColumn<QList<int>>("handled"); // RecordHandled calls in order
        QTest::addColumn<QByteArray>("serverAfter");
        QTest::addColumn<QByteArray>("sessionAfter");
        const QByteArray none = kMissing;
        QTest::newRow("one") << none << QList<int>{2} << QByteArray("2 B\r\n")
                             << QByteArray("1 A\r\n3 C\r\n4 D\r\n");
        QTest::newRow("all in order")
            << none << QList<int>{1, 2, 3, 4} << QByteArray("1 A\r\n2 B\r\n3 C\r\n4 D\r\n")
            << QByteArray("");
        QTest::newRow("out of order") << none << QList<int>{4, 1} << QByteArray("4 D\r\n1 A\r\n")
                                      << QByteArray("2 B\r\n3 C\r\n");
        QTest::newRow("twice the same") << none << QList<int>{3, 3} << QByteArray("3 C\r\n")
                                        << QByteArray("1 A\r\n2 B\r\n4 D\r\n");
        QTest::newRow("not listed") << none << QList<int>{0, 5, 99} << QByteArray("")
                                    << QByteArray("1 A\r\n2 B\r\n3 C\r\n4 D\r\n");
        // B is handled from before and listed as message 2, so Reconcile has already taken it out.
        // The call for message 1 then appends A behind the kept line "9 B", leaving C and D.
        QTest::newRow("appends to the kept lines")
            << QByteArray("9 B\r\n") << QList<int>{1} << QByteArray("9 B\r\n1 A\r\n")
            << QByteArray("3 C\r\n4 D\r\n");
    }
    void recordHandled()
    {
        QFETCH(QByteArray, server);
        QFETCH(QList<int>, handled);
        QFETCH(QByteArray, serverAfter);
        QFETCH(QByteArray, sessionAfter);
        if (server != kMissing)
            put(name(UidlBookkeeping::kServerUidl), server);
        {
            // The block lets the test look twice: at the handled list while the book is alive, and
            // at the session listing only once it is destroyed.
            UidlBookkeeping book(dir(), {}, logSink());
            book.setHasUidl(true);
            book.writeSessionUidl("1 A\r\n2 B\r\n3 C\r\n4 D\r\n");
            book.Reconcile();
            for (int n : handled)
                book.RecordHandled(n);
            // The handled list decides what the next session deletes: it is on
            // disk at once, whatever happens to the process afterwards.
            QCOMPARE(get(UidlBookkeeping::kServerUidl), serverAfter);
            for (int n : handled)
                QCOMPARE(book.MessageUidl(n), QByteArray());
            // lineNumber reads the number at the start of the expected text, thus that of its
            // first line. For an empty text it gives -1, which is also NextMessage's answer when
            // nothing is left, so one comparison covers both.
            QCOMPARE(book.NextMessage(0), UidlBookkeeping::lineNumber(sessionAfter));
        }
        QCOMPARE(get(UidlBookkeeping::kSessionUidl), sessionAfter);
    }

    // A handled list not in the written form (other line ends, bytes changed
    // behind our back) is rewritten whole rather than appended to.
    void recordHandledRewritesForeignFile_data()
    {
        QTest::addColumn<QByteArray>("changeAfterReconcile"); // empty: none
        QTest::newRow("appended by someone else") << QByteArray("8 Q\r\n");
        QTest::newRow("LF line") << QByteArray("8 Q\n");
    }
    void recordHandledRewritesForeignFile()
    {
        QFETCH(QByteArray, changeAfterReconcile);
        UidlBookkeeping book(dir(), {}, logSink());
        book.setHasUidl(true);
        book.writeSessionUidl("1 A\r\n2 B\r\n");
        // The LF ending makes Reconcile rewrite the file, as the comparison below shows. The book
        // then knows the exact content it left there, and the change made afterwards is one it did
        // not make.
        put(name(UidlBookkeeping::kServerUidl), "1 A\n");
        book.Reconcile();
        QCOMPARE(book.NextMessage(0), 2);
        QCOMPARE(get(UidlBookkeeping::kServerUidl), QByteArray("1 A\r\n"));
        // The file is opened and closed here behind the book's back, so the bytes are on disk
        // before the next record is made.
        QFile f(QDir(dir()).filePath(name(UidlBookkeeping::kServerUidl)));
        QVERIFY(f.open(QIODevice::Append));
        f.write(changeAfterReconcile);
        f.close();
        // The record must restore the book's own view: "8 Q" disappears and the result is "1 A"
        // and "2 B". A plain append would have kept the foreign line in a list that decides about
        // deletions.
        book.RecordHandled(2);
        QCOMPARE(get(UidlBookkeeping::kServerUidl), QByteArray("1 A\r\n2 B\r\n"));
    }

    // The ids are compared with case, and whatever stands before the first blank is ignored.
    // "Solo" counts as a whole line, although Reconcile does not match such lines. An empty id is
    // not marked even though the line "z " has one.
    void isMarkedForRetrieval_data()
    {
        QTest::addColumn<QByteArray>("uid");
        QTest::addColumn<bool>("expected");
        QTest::newRow("listed") << QByteArray("A") << true;
        QTest::newRow("other case") << QByteArray("a") << false;
        QTest::newRow("id with blank") << QByteArray("b c") << true;
        QTest::newRow("whole line") << QByteArray("Solo") << true;
        QTest::newRow("not listed") << QByteArray("Q") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void isMarkedForRetrieval()
    {
        QFETCH(QByteArray, uid);
        QFETCH(bool, expected);
        // Mixes LF, CR and CR LF on purpose, as the lookup has to find ids after each kind of line
        // end.
        put(name(UidlBookkeeping::kRetrUidl), "x A\ny b c\rSolo\r\nz \r\n");
        UidlBookkeeping book(dir(), {}, logSink());
        QCOMPARE(book.IsMarkedForRetrieval(uid), expected);
    }

    // A FIFO in a bookkeeping file's place once froze the whole program at the
    // first check; it is refused as a file that cannot be read.
    void fifoInPlaceOfAFile_data()
    {
        QTest::addColumn<QString>("file");
        for (const char *f :
             {UidlBookkeeping::kServerUidl, UidlBookkeeping::kRetrUidl, UidlBookkeeping::kStats,
              UidlBookkeeping::kOldStats, UidlBookkeeping::kForDelete, UidlBookkeeping::kKeptUidl})
            QTest::newRow(f) << name(f);
    }
    void fifoInPlaceOfAFile()
    {
        QFETCH(QString, file);
        const QByteArray fifo = QFile::encodeName(QDir(dir()).filePath(file));
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        // One ordinary file is written next to the FIFO, so that the sessions have real content to
        // read too. It must not be the FIFO itself: opening a FIFO for writing waits for a reader,
        // and the test would hang here.
        put(name(UidlBookkeeping::kServerUidl) == file ? name(UidlBookkeeping::kRetrUidl)
                                                       : name(UidlBookkeeping::kServerUidl),
            "1 A\r\n");
        // The sessions run in a second thread, so a blocked open shows up as a missed deadline and
        // does not freeze the test program.
        auto done = std::async(std::launch::async, [this] {
            QList<QByteArray> mailbox{"A", "B", "C"};
            session(mailbox, [](const QByteArray &) { return Leave; });
            // Once more, now that the first session has written its files.
            session(mailbox, [](const QByteArray &) { return Download; });
        });
        // The thread has to finish before the test can return, even in failure: the destructor of
        // a future from std::async waits for it. O_NONBLOCK keeps this open from blocking in turn;
        // without a waiting reader it fails, and nothing has to be closed.
        if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // A reader blocked in open() is let go by a writer that comes and goes.
            const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
            done.wait();
            QFAIL("a session waited for the FIFO");
        }
    }

    // A file too large to load is kept as it is: neither replaced, grown nor
    // removed by the sessions that could not read it. (ForDelete.log and
    // OldStatsUIDLS.db are made anew from the listing, never read back first.)
    void oversizedFileIsKept_data()
    {
        QTest::addColumn<QString>("file");
        for (const char *f : {UidlBookkeeping::kServerUidl, UidlBookkeeping::kRetrUidl,
                              UidlBookkeeping::kStats, UidlBookkeeping::kKeptUidl})
            QTest::newRow(f) << name(f);
    }
    void oversizedFileIsKept()
    {
        QFETCH(QString, file);
        const QString path = QDir(dir()).filePath(file);
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Sparse: the size without the disk.
            QVERIFY(f.resize(kBookkeepingFileLimit.bytes + 1));
        }
        // Size alone would miss a file replaced by one of equal length, so the modification time
        // is compared as well.
        const QDateTime was = QFileInfo(path).lastModified();
        QList<QByteArray> mailbox{"A", "B", "C"};
        // The two sessions take different paths: leaving messages touches the left-on-server list,
        // downloading them the handled list. Each of the four files gets its chance of being
        // written.
        session(mailbox, [](const QByteArray &) { return Leave; });
        session(mailbox, [](const QByteArray &) { return Download; });
        const QFileInfo after(path);
        QCOMPARE(after.size(), kBookkeepingFileLimit.bytes + 1);
        QCOMPARE(after.lastModified(), was);
        StoredFiles::reset();
    }

    // Which mail the user got is nobody else's business.
    void writtenFilesAreOwnerOnly()
    {
        QList<QByteArray> mailbox{"A", "B"};
        session(mailbox, [](const QByteArray &) { return Leave; });
        const QStringList files = QDir(dir()).entryList(QDir::Files);
        // Without this an empty directory would pass the loop below with nothing checked.
        QVERIFY(!files.isEmpty());
        for (const QString &f : files) {
            struct stat st
            {
            };
            QCOMPARE(::stat(QFile::encodeName(QDir(dir()).filePath(f)).constData(), &st), 0);
            // The mask 0077 covers all permission bits of group and others; a single one set, such
            // as 0644 has, fails the test and names the file.
            QVERIFY2((st.st_mode & 0077) == 0, qPrintable(f));
        }
    }

    // Each call gives the next number above its argument from the deletion list and takes that
    // line out. A line skipped by a later start stays in the file: from 2 the answer is 3, and "1
    // A" and "4 D" remain.
    void nextOldDelete_data()
    {
        QTest::addColumn<QByteArray>("server");
        QTest::addColumn<QList<int>>("calls");
        QTest::addColumn<QList<int>>("results");
        QTest::addColumn<QByteArray>("forDeleteAfter");
        // Listing 1 A, 2 B, 3 C, 4 D, 5 E.
        QTest::newRow("all in turn")
            << QByteArray("1 A\r\n3 C\r\n4 D\r\n") << QList<int>{0, 1, 3, 4}
            << QList<int>{1, 3, 4, -1} << QByteArray("");
        QTest::newRow("from a later start") << QByteArray("1 A\r\n3 C\r\n4 D\r\n") << QList<int>{2}
                                            << QList<int>{3} << QByteArray("1 A\r\n4 D\r\n");
        QTest::newRow("past the last leaves the file")
            << QByteArray("2 B\r\n") << QList<int>{2, 7} << QList<int>{-1, -1}
            << QByteArray("2 B\r\n");
        QTest::newRow("none") << QByteArray("") << QList<int>{0} << QList<int>{-1}
                              << QByteArray("");
        // The deletion list follows the order of the listing, not that of the handled list: B as 2
        // comes before E as 5. Since each answer removes its line, asking from 0 again gives the
        // next one, and -1 when none is left.
        QTest::newRow("repeated start takes the next")
            << QByteArray("5 E\r\n2 B\r\n") << QList<int>{0, 0, 0} << QList<int>{2, 5, -1}
            << QByteArray("");
    }
    void nextOldDelete()
    {
        QFETCH(QByteArray, server);
        QFETCH(QList<int>, calls);
        QFETCH(QList<int>, results);
        QFETCH(QByteArray, forDeleteAfter);
        put(name(UidlBookkeeping::kServerUidl), server);
        {
            UidlBookkeeping book(dir(), {}, logSink());
            book.setHasUidl(true);
            book.writeSessionUidl("1 A\r\n2 B\r\n3 C\r\n4 D\r\n5 E\r\n");
            book.Reconcile();
            for (int i = 0; i < calls.size(); ++i)
                QCOMPARE(book.NextOldDelete(calls[i]), results[i]);
            // The file is compared once after flush and once after the book is gone, so destroying
            // the book must not alter what was written.
            QVERIFY(book.flush());
            QCOMPARE(get(UidlBookkeeping::kForDelete), forDeleteAfter);
        }
        QCOMPARE(get(UidlBookkeeping::kForDelete), forDeleteAfter);
    }

    // A ForDelete.log from a session that ended before QUIT names messages by
    // that session's numbers: never used to delete by a later one.
    void staleForDeleteIsNeverUsed_data()
    {
        QTest::addColumn<int>("path");
        QTest::newRow("with UIDL: rebuilt") << 0;
        QTest::newRow("without UIDL: deleted before LIST") << 1;
        QTest::newRow("break before LIST") << 2;
    }
    void staleForDeleteIsNeverUsed()
    {
        QFETCH(int, path);
        put(name(UidlBookkeeping::kForDelete), "1 A\r\n2 B\r\n");
        put(name(UidlBookkeeping::kServerUidl), "1 A\r\n2 B\r\n");
        UidlBookkeeping book(dir(), {}, logSink());
        book.deleteSessionUidl();
        if (path == 0) {
            // B was message 2 and is now message 1, while 2 is the new N. Deleting by the old file
            // would remove N unseen; the rebuilt list gives 1 for B and nothing more.
            book.writeSessionUidl("1 B\r\n2 N\r\n");
            book.setHasUidl(true);
            book.setHasList(true);
            book.deleteSessionList();
            book.writeSessionList("1 10\r\n2 20\r\n");
            book.Reconcile();
            QCOMPARE(book.NextOldDelete(0), 1);
            QCOMPARE(book.NextOldDelete(1), -1);
            return;
        }
        // Without UIDL there is no Reconcile to rebuild the deletion list, so it is deleted
        // outright before the size listing arrives. The messages themselves are still found,
        // through that listing.
        if (path == 1) {
            book.setHasList(true);
            book.deleteSessionList();
            book.deleteForDelete();
            book.writeSessionList("1 10\r\n2 20\r\n");
            QCOMPARE(book.NextMessage(0), 1);
        }
        // Reached by the two rows without UIDL. In the break row the only call on the book so far
        // was deleteSessionUidl, and still nothing may come from the old file, which must also be
        // gone.
        QCOMPARE(book.NextOldDelete(0), -1);
        QCOMPARE(get(UidlBookkeeping::kForDelete), kMissing);
    }

    // The ids left on the server live in two files: one that this session fills and one from the
    // session before. Rotating turns the first into the second. With nothing to rotate, the old
    // list becomes an empty file and the new one does not exist until an id is recorded.
    void rotateAndDropLeftOnServer()
    {
        UidlBookkeeping book(dir(), {}, logSink());
        book.RotateLeftOnServer();
        QCOMPARE(get(UidlBookkeeping::kOldStats), QByteArray(""));
        QCOMPARE(get(UidlBookkeeping::kStats), kMissing);
        book.setHasUidl(true);
        book.writeSessionUidl("1 Aa\r\n2 Bb\r\n");
        QVERIFY(book.RecordLeftOnServer(1));
        QVERIFY(book.RecordLeftOnServer(2));
        // These lines hold the id alone, without a message number, as numbers mean nothing in the
        // next session.
        QCOMPARE(get(UidlBookkeeping::kStats), QByteArray("Aa\r\nBb\r\n"));
        book.RotateLeftOnServer();
        QCOMPARE(get(UidlBookkeeping::kOldStats), QByteArray("Aa\r\nBb\r\n"));
        QCOMPARE(get(UidlBookkeeping::kStats), kMissing);
        book.DropOldLeftOnServer();
        QCOMPARE(get(UidlBookkeeping::kOldStats), kMissing);
    }

    // The result says whether the message counts as newly left: true if its id is not in the old
    // list. The id is written to the new list either way, so that the next session can recognise
    // it.
    void recordLeftOnServer_data()
    {
        QTest::addColumn<QByteArray>("old"); // OldStatsUIDLS.db
        QTest::addColumn<bool>("hasUidl");
        QTest::addColumn<int>("n");
        QTest::addColumn<bool>("counted");
        QTest::addColumn<QByteArray>("stats"); // StatsUIDLS.db after
        const QByteArray old = "Mail\xC0\xE1\r\nother\r\n";
        QTest::newRow("new id") << old << true << 2 << true << QByteArray("New\r\n");
        QTest::newRow("left before") << old << true << 1 << false << QByteArray("Mail\xC0\xE1\r\n");
        // Here letter case does not matter, unlike in the handled list. The bytes E0 and C1 match
        // C0 and E1, so this holds beyond ASCII too. The new list gets the spelling of the current
        // listing.
        QTest::newRow("left before, other case") << QByteArray("mAIL\xE0\xC1\r\n") << true << 1
                                                 << false << QByteArray("Mail\xC0\xE1\r\n");
        QTest::newRow("no old list")
            << kMissing << true << 1 << true << QByteArray("Mail\xC0\xE1\r\n");
        // With no id to compare, the message cannot be recognised and counts each time. Nothing is
        // written either, so the new list is not even created; a number missing from the listing
        // gives the same.
        QTest::newRow("without UIDL always") << old << false << 1 << true << kMissing;
        QTest::newRow("unlisted message always") << old << true << 9 << true << kMissing;
    }
    void recordLeftOnServer()
    {
        QFETCH(QByteArray, old);
        QFETCH(bool, hasUidl);
        QFETCH(int, n);
        QFETCH(bool, counted);
        QFETCH(QByteArray, stats);
        if (old != kMissing)
            put(name(UidlBookkeeping::kOldStats), old);
        UidlBookkeeping book(dir(), {}, logSink());
        book.writeSessionUidl("1 Mail\xC0\xE1\r\n2 New\r\n");
        book.setHasUidl(hasUidl);
        QCOMPARE(book.RecordLeftOnServer(n), counted);
        QCOMPARE(get(UidlBookkeeping::kStats), stats);
    }

    // The unfinished "Tw" has no line end and is dropped before the new id is added. Appending
    // straight to it would give "TwTwo", an id that no message has.
    void tornLeftOnServerLineIgnored()
    {
        put(name(UidlBookkeeping::kStats), "One\r\nTw");
        UidlBookkeeping book(dir(), {}, logSink());
        book.setHasUidl(true);
        book.writeSessionUidl("1 Two\r\n");
        book.RecordLeftOnServer(1);
        QCOMPARE(get(UidlBookkeeping::kStats), QByteArray("One\r\nTwo\r\n"));
    }

    // --- whole sessions ---

    void limitThenNextSessionDeletesLeftover()
    {
        QList<QByteArray> box{"A", "B", "C"};
        const auto download = [](const QByteArray &) { return Download; };
        // The limit is reached with the first download, so A is recorded as handled but stays in
        // the mailbox. The session's own files are gone after the orderly end; only the handled
        // list tells the next session about A.
        Outcome s1 = session(box, download, End::LimitThenQuit, 1);
        QCOMPARE(s1.downloaded, (QList<QByteArray>{"A"}));
        QCOMPARE(get(UidlBookkeeping::kServerUidl), QByteArray("1 A\r\n"));
        QCOMPARE(box, (QList<QByteArray>{"A", "B", "C"}));
        QCOMPARE(get(UidlBookkeeping::kSessionUidl), kMissing);
        QCOMPARE(get(UidlBookkeeping::kForDelete), kMissing);
        QCOMPARE(get(UidlBookkeeping::kSessionList), kMissing);

        Outcome s2 = session(box, download);
        QCOMPARE(s2.downloaded, (QList<QByteArray>{"B", "C"}));
        QCOMPARE(s2.leftoversDeleted, (QList<QByteArray>{"A"}));
        QVERIFY(box.isEmpty());
        QCOMPARE(get(UidlBookkeeping::kServerUidl),
                 QByteArray("1 A\r\n2 B\r\n3 C\r\n")); // until a session sees them gone
        // The mailbox is empty now, so this session only drops the handled list and downloads
        // nothing.
        session(box, download);
        QCOMPARE(get(UidlBookkeeping::kServerUidl), kMissing);
    }

    void filterDeletionThenTimeOut()
    {
        QList<QByteArray> box{"A", "B", "C"};
        const auto byFilter = [](const QByteArray &uid) { return uid == "B" ? Delete : Download; };
        // A is downloaded, B goes to the filter, and the connection dies before QUIT. Both are on
        // record, but the server applied neither deletion, so all three messages are still there.
        Outcome s1 = session(box, byFilter, End::TimeOut, 2);
        QCOMPARE(s1.downloaded, (QList<QByteArray>{"A"}));
        QCOMPARE(s1.filterDeleted, (QList<QByteArray>{"B"}));
        QCOMPARE(box.size(), 3);
        // What the dead session leaves behind.
        QCOMPARE(get(UidlBookkeeping::kServerUidl), QByteArray("1 A\r\n2 B\r\n"));
        QCOMPARE(get(UidlBookkeeping::kSessionUidl), QByteArray("3 C\r\n"));

        Outcome s2 = session(box, byFilter);
        QCOMPARE(s2.downloaded, (QList<QByteArray>{"C"}));
        // B is not offered to the filter a second time: Reconcile has moved it to the deletion
        // list together with A, so both go as leftovers and only C is new.
        QVERIFY(s2.filterDeleted.isEmpty());
        QCOMPARE(s2.leftoversDeleted, (QList<QByteArray>{"A", "B"}));
        QVERIFY(box.isEmpty());
    }

    // The server lists message 1 and 2 under one uid and the session is cut
    // after the first download: the next session brings message 2 (and 1
    // again, which cannot be told apart) instead of deleting both unseen.
    void duplicateUidAndCutSessionLoseNothing()
    {
        QList<QByteArray> box{"A", "A", "C"};
        const auto download = [](const QByteArray &) { return Download; };
        Outcome s1 = session(box, download, End::TimeOut, 1);
        QCOMPARE(s1.downloaded, (QList<QByteArray>{"A"}));
        // An id the listing holds twice is not put on the handled list, since it would stand for
        // both messages. The record is lost on purpose, at the price of one repeated download.
        QCOMPARE(get(UidlBookkeeping::kServerUidl), QByteArray(""));
        Outcome s2 = session(box, download);
        QCOMPARE(s2.downloaded, (QList<QByteArray>{"A", "A", "C"}));
        QVERIFY(s2.leftoversDeleted.isEmpty());
        QVERIFY(box.isEmpty());
    }

    void duplicateUidsAreLoggedOnce()
    {
        QList<QByteArray> lines;
        // The sink joins prefix and text as handed over, so the expected lines also prove that the
        // account's prefix arrives with each of them.
        UidlBookkeeping book(dir(), "<acc>:", [&](QByteArrayView prefix, QByteArrayView line) {
            lines.append(prefix.toByteArray() + ' ' + line.toByteArray());
        });
        book.setHasUidl(true);
        book.writeSessionUidl("1 A\r\n2 A\r\n3 A\r\n4 B\r\n");
        book.Reconcile();
        QCOMPARE(lines, (QList<QByteArray>{
                            "<acc>: UIDL A is listed more than once; its messages are handled by "
                            "number"}));
        QVERIFY(book.isDuplicateUid("A"));
        QVERIFY(!book.isDuplicateUid("B"));
        // Within the session the repeated messages are told apart by number, so all four leave the
        // listing and none comes up twice. Only B, whose id is unique, reaches the handled list.
        for (int n = 1; n <= 4; ++n)
            book.RecordHandled(n);
        QCOMPARE(get(UidlBookkeeping::kServerUidl), QByteArray("4 B\r\n"));
        QCOMPARE(book.NextMessage(0), -1);

        // A listing of nothing but repeats gives a few lines, not one per uid.
        lines.clear();
        QByteArray many;
        // Each of the 100 ids is listed twice in a row: u0 as messages 1 and 2, u1 as 3 and 4, up
        // to u99 as 199 and 200.
        for (int i = 0; i < 100; ++i)
            many += QByteArray::number(2 * i + 1) + " u" + QByteArray::number(i) + "\r\n" +
                    QByteArray::number(2 * i + 2) + " u" + QByteArray::number(i) + "\r\n";
        book.writeSessionUidl(many);
        book.Reconcile();
        // Ten ids get a line of their own and an eleventh line sums up the rest: 100 - 10 = 90.
        QCOMPARE(lines.size(), 11);
        QCOMPARE(lines.last(), QByteArray("<acc>: ...and 90 more uids listed more than once"));
    }

    // What a garbled reply may have made the session record is taken back;
    // what a well-formed reply followed stays.
    void unconfirmedRecordsAreForgotten()
    {
        // Z comes from an earlier session, so taking back this session's records must not touch
        // it.
        put(name(UidlBookkeeping::kServerUidl), "7 Z\r\n");
        UidlBookkeeping book(dir(), {}, logSink());
        book.setHasUidl(true);
        book.writeSessionUidl("1 A\r\n2 B\r\n3 C\r\n4 D\r\n7 Z\r\n");
        book.Reconcile();
        book.RecordHandled(1);
        // Draws the line: A was recorded before it and stays, B and C come after it. These are
        // written to disk at once like any record, so forgetting them has to change the file too.
        book.confirmHandled();
        book.RecordHandled(2);
        book.RecordHandled(3);
        QCOMPARE(get(UidlBookkeeping::kServerUidl), QByteArray("7 Z\r\n1 A\r\n2 B\r\n3 C\r\n"));
        book.forgetUnconfirmed();
        QCOMPARE(get(UidlBookkeeping::kServerUidl), QByteArray("7 Z\r\n1 A\r\n"));
        book.forgetUnconfirmed(); // nothing more to take back
        QCOMPARE(get(UidlBookkeeping::kServerUidl), QByteArray("7 Z\r\n1 A\r\n"));
        // After records were taken back, the file must still accept new ones in the right place,
        // directly behind "1 A".
        book.RecordHandled(4);
        QCOMPARE(get(UidlBookkeeping::kServerUidl), QByteArray("7 Z\r\n1 A\r\n4 D\r\n"));
    }

    // A filed message whose record a protocol fault takes back is kept: the
    // next sessions neither download it again nor delete it, until the
    // server no longer lists it. A filter's deletion is only forgotten.
    void faultedFiledMessageIsKept()
    {
        {
            QList<QByteArray> lines;
            UidlBookkeeping book(dir(), "<acc>:", [&](QByteArrayView prefix, QByteArrayView line) {
                lines.append(prefix.toByteArray() + ' ' + line.toByteArray());
            });
            book.setHasUidl(true);
            book.writeSessionUidl("1 A\r\n2 B\r\n3 C\r\n4 D\r\n");
            book.Reconcile();
            // The second argument tells that the message was filed. A is confirmed right away, so
            // the fault below finds only B and C open, one of each kind.
            book.RecordHandled(1, true);
            book.confirmHandled();
            book.RecordHandled(2);       // deleted by a filter
            book.RecordHandled(3, true); // filed
            // B, which was not filed, is simply forgotten and will count as new. C exists locally
            // already, so it moves to the kept list, and that one move is the single log line.
            book.forgetUnconfirmed();
            QCOMPARE(get(UidlBookkeeping::kServerUidl), QByteArray("1 A\r\n"));
            QCOMPARE(get(UidlBookkeeping::kKeptUidl), QByteArray("3 C\r\n"));
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines[0].startsWith("<acc>: Message 3 (UIDL C) was filed before a protocol "
                                         "error"),
                     lines[0].constData());
            // Cut short before filing: kept as well, with a line of its own.
            book.KeepOnServer(4);
            QCOMPARE(get(UidlBookkeeping::kKeptUidl), QByteArray("3 C\r\n4 D\r\n"));
            QVERIFY(lines.last().contains("(UIDL D) came cut short"));
        }

        // Listed again under other numbers: A is a leftover, C and D are
        // neither new nor leftovers, B is new.
        UidlBookkeeping next(dir(), {}, logSink());
        next.setHasUidl(true);
        next.writeSessionUidl("1 A\r\n2 B\r\n3 D\r\n4 C\r\n");
        next.Reconcile();
        QCOMPARE(get(UidlBookkeeping::kSessionUidl), QByteArray("2 B\r\n"));
        QCOMPARE(get(UidlBookkeeping::kForDelete), QByteArray("1 A\r\n"));
        QCOMPARE(next.NextMessage(0), 2);
        QCOMPARE(next.NextMessage(2), -1);
        // The numbers are those of the current listing, D as 3 and C as 4. The file keeps its old
        // lines "3 C" and "4 D", because matching goes by id and the stored number is not used.
        QCOMPARE(next.keptNumbers(), (QList<int>{3, 4}));
        QCOMPARE(next.NextOldDelete(0), 1);
        QCOMPARE(next.NextOldDelete(1), -1);
        QCOMPARE(get(UidlBookkeeping::kKeptUidl), QByteArray("3 C\r\n4 D\r\n"));

        // C gone from the server: forgotten; an empty mailbox keeps nothing.
        UidlBookkeeping later(dir(), {}, logSink());
        later.setHasUidl(true);
        // D is listed as message 1 now and stays kept under its old line, so there is nothing to
        // fetch.
        later.writeSessionUidl("1 D\r\n");
        later.Reconcile();
        QCOMPARE(get(UidlBookkeeping::kKeptUidl), QByteArray("4 D\r\n"));
        QCOMPARE(later.NextMessage(0), -1);
        // This call clears the kept list together with the handled one. It is what a session makes
        // of an empty mailbox.
        later.deleteServerUidl();
        QVERIFY(!QFile::exists(QDir(dir()).filePath(name(UidlBookkeeping::kKeptUidl))));
    }

    void vanishedIdIsForgotten()
    {
        QList<QByteArray> box{"A", "B"};
        put(name(UidlBookkeeping::kRetrUidl), "0 B\r\n0 Z\r\n");
        // A is downloaded by choice and B because it is marked. The time-out after two leaves both
        // recorded and both on the server.
        session(
            box, [](const QByteArray &) { return Download; }, End::TimeOut, 2);
        QCOMPARE(get(UidlBookkeeping::kServerUidl), QByteArray("1 A\r\n2 B\r\n"));
        // The mailbox is now B and C, so B moves from number 2 to 1. The handled list must lose A
        // and keep "2 B" as written.
        box.removeFirst(); // deleted by someone else
        box.append("C");
        Outcome s2 = session(box, [](const QByteArray &) { return Leave; });
        QCOMPARE(get(UidlBookkeeping::kServerUidl), QByteArray("2 B\r\n"));
        QCOMPARE(get(UidlBookkeeping::kRetrUidl), QByteArray("0 B\r\n"));
        // B is still marked for retrieval, but it was handled already, and that comes first: it is
        // deleted as a leftover and not downloaded again.
        QCOMPARE(s2.leftoversDeleted, (QList<QByteArray>{"B"}));
        QCOMPARE(box, (QList<QByteArray>{"C"}));
    }

    // The callback would leave both messages. B is downloaded all the same, and so also deleted
    // from the server, because the mark is looked at before the callback is asked.
    void markedMessageIsDownloaded()
    {
        QList<QByteArray> box{"A", "B"};
        put(name(UidlBookkeeping::kRetrUidl), "x B\r\n");
        Outcome s = session(box, [](const QByteArray &) { return Leave; });
        QCOMPARE(s.downloaded, (QList<QByteArray>{"B"}));
        QCOMPARE(box, (QList<QByteArray>{"A"}));
    }

    void leftOnServerCountsOnce_data()
    {
        QTest::addColumn<QList<bool>>("reached"); // per session: is the message reached
        QTest::addColumn<int>("counted");
        QTest::newRow("ten sessions") << QList<bool>(10, true) << 1;
        // The third session rotates the list but records nothing, so in the fourth the old list is
        // empty and the message looks new again. The first and fourth sessions count it, which
        // makes 2.
        QTest::newRow("chain broken") << QList<bool>{true, true, false, true, true} << 2;
        QTest::newRow("never") << QList<bool>{false, false} << 0;
    }
    void leftOnServerCountsOnce()
    {
        QFETCH(QList<bool>, reached);
        QFETCH(int, counted);
        QList<QByteArray> box{"Keep"};
        int total = 0;
        for (bool r : reached) {
            if (r) {
                total += session(box, [](const QByteArray &) { return Leave; }).counted;
                continue;
            }
            // Lists the mailbox, then a break before the first message.
            UidlBookkeeping book(dir(), {}, logSink());
            book.deleteSessionUidl();
            book.writeSessionUidl(listing(box));
            book.setHasUidl(true);
            // Ends here without dropping the old list, as a broken connection would. The rotation
            // has already taken place, and that is what breaks the chain.
            book.RotateLeftOnServer();
        }
        QCOMPARE(total, counted);
        QCOMPARE(box, (QList<QByteArray>{"Keep"}));
    }

    // The cut session leaves "1 A" on record. Once the mailbox is empty, no listing will arrive
    // that could be compared with it, so the list has to go by this separate path.
    void emptyMailboxDropsHandledList()
    {
        QList<QByteArray> box{"A"};
        session(
            box, [](const QByteArray &) { return Download; }, End::TimeOut, 1);
        QCOMPARE(get(UidlBookkeeping::kServerUidl), QByteArray("1 A\r\n"));
        box.clear();
        session(box, [](const QByteArray &) { return Download; });
        QCOMPARE(get(UidlBookkeeping::kServerUidl), kMissing);
    }

    // Without ids nothing links one session to the next: both rounds see messages 1 and 2 and
    // count both as newly left. The handled list from an earlier session with UIDL is neither used
    // nor changed.
    void withoutUidlEveryMessageEverySession()
    {
        put(name(UidlBookkeeping::kServerUidl), "1 A\r\n");
        for (int round = 0; round < 2; ++round) {
            UidlBookkeeping book(dir(), {}, logSink());
            book.deleteSessionUidl();
            book.setHasUidl(false);
            book.setHasList(true);
            book.deleteSessionList();
            book.deleteForDelete();
            book.writeSessionList("1 10\r\n2 20\r\n");
            QList<int> seen;
            for (int n = book.NextMessage(0); n != -1; n = book.NextMessage(n)) {
                seen.append(n);
                QVERIFY(book.RecordLeftOnServer(n));
            }
            QCOMPARE(seen, (QList<int>{1, 2}));
            QCOMPARE(book.NextOldDelete(0), -1);
        }
        QCOMPARE(get(UidlBookkeeping::kServerUidl), QByteArray("1 A\r\n"));
        QCOMPARE(get(UidlBookkeeping::kStats), kMissing);
    }

    void unwritableDirectoryStillAnswers()
    {
        // None of the files can be written here, and the calls say so through false and
        // errorString. The answers must still be right for the length of the session, from what
        // the book holds in memory.
        UidlBookkeeping book(QDir(dir()).filePath(QStringLiteral("no/such/dir")), {}, logSink());
        book.setHasUidl(true);
        book.setHasList(true);
        QVERIFY(!book.writeSessionUidl("1 A\r\n2 B\r\n"));
        QVERIFY(!book.errorString().isEmpty());
        book.writeSessionList("1 10\r\n2 20\r\n");
        book.Reconcile();
        QCOMPARE(book.NextMessage(0), 1);
        // Even with nowhere to write the record, the message leaves the listing in memory, so it
        // is not offered twice in the same session.
        book.RecordHandled(1);
        QCOMPARE(book.NextMessage(0), 2);
        QCOMPARE(book.MessageSize(2), qint64(20));
        QVERIFY(book.RecordLeftOnServer(2));
        QVERIFY(!book.flush());
    }
};

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestUidlBookkeeping)
#include "tst_uidlbookkeeping.moc"
