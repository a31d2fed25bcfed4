// SPDX-License-Identifier: GPL-3.0-or-later
// The four logs: limits, pieces, control characters, repeats, files, threads.
#include "Logs.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

// Drives one Logs object per test through writes, limits and clears, then compares what records
// returns. The helper text cuts off the time stamp, so that results do not depend on the clock.
// The write-through tests hold the file on disk against the records in memory. The last tests have
// several threads write at once and let a reader keep up by serial numbers.
class TestLogs : public QObject
{
    Q_OBJECT

    // Message text of a record, after "hh:mm:ss: ".
    static QByteArray text(const QByteArray &record) { return record.mid(10); }

private Q_SLOTS:
    // A limit of n keeps n - 1 records: 300 leaves 299, and 1 leaves none.
    void limitKeepsOneLessThanMaxLog_data()
    {
        QTest::addColumn<int>("limit"); // 0: none
        QTest::addColumn<int>("writes");
        QTest::addColumn<int>("kept");
        QTest::newRow("300 after 400") << 300 << 400 << 299;
        QTest::newRow("no limit") << 0 << 400 << 400;
        QTest::newRow("limit 1 keeps nothing") << 1 << 5 << 0;
        QTest::newRow("limit 2") << 2 << 5 << 1;
    }
    void limitKeepsOneLessThanMaxLog()
    {
        QFETCH(int, limit);
        QFETCH(int, writes);
        QFETCH(int, kept);
        Logs logs;
        // The 0 of the table is turned into "no limit" here; it is not passed on as a limit.
        logs.setLimit(limit ? std::optional<int>(limit) : std::nullopt);
        for (int i = 0; i < writes; ++i)
            logs.write(LogKind::Connector, "line " + QByteArray::number(i));
        const QList<QByteArray> r = logs.records(LogKind::Connector);
        QCOMPARE(r.size(), kept);
        // last() may not be called on an empty list, which is what the row with limit 1 gives.
        if (kept)
            QCOMPARE(text(r.last()), "line " + QByteArray::number(writes - 1));
        // The hint does not adapt to the number: the row with limit 2 expects "1 records".
        QCOMPARE(logs.hint(LogKind::Connector), QByteArray::number(kept) + " records");
        // Each kind keeps its own records, so the writes above must not show up here.
        QCOMPARE(logs.records(LogKind::Server).size(), 0);
    }

    void recordsFromOneMessage_data()
    {
        QTest::addColumn<QByteArray>("prefix");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QList<QByteArray>>("expected");
        // 600 splits into 255 + 255 + 90. Each piece repeats the prefix and a space, and these do
        // not count towards the 255.
        QTest::newRow("600 characters") << QByteArray("<home>:") << QByteArray(600, 'x')
                                        << QList<QByteArray>{"<home>: " + QByteArray(255, 'x'),
                                                             "<home>: " + QByteArray(255, 'x'),
                                                             "<home>: " + QByteArray(90, 'x')};
        QTest::newRow("three lines")
            << QByteArray() << QByteArray("a\r\nb\nc") << QList<QByteArray>{"a", "b", "c"};
        // An empty line makes no record, so a blank line in a message is not visible in the log.
        QTest::newRow("empty line between")
            << QByteArray() << QByteArray("a\r\n\r\nb") << QList<QByteArray>{"a", "b"};
        // The literal is split because a hex escape takes in every hex digit that follows: "\x01c"
        // would be one escape, not a control character and a letter. Tabs are dropped too, without
        // a space in their place.
        QTest::newRow("control characters close up") << QByteArray("Server:")
                                                     << QByteArray("a\tb\x01"
                                                                   "c\x1f"
                                                                   "d")
                                                     << QList<QByteArray>{"Server: abcd"};
        QTest::newRow("empty message") << QByteArray() << QByteArray() << QList<QByteArray>{};
        // Bytes above 0x7f are not control characters and must come through unchanged.
        QTest::newRow("8-bit kept") << QByteArray() << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2")
                                    << QList<QByteArray>{"\xcf\xf0\xe8\xe2\xe5\xf2"};
    }
    void recordsFromOneMessage()
    {
        QFETCH(QByteArray, prefix);
        QFETCH(QByteArray, message);
        QFETCH(QList<QByteArray>, expected);
        Logs logs;
        logs.write(LogKind::RBL, prefix, message);
        QList<QByteArray> got;
        for (const QByteArray &r : logs.records(LogKind::RBL)) {
            // Latin-1 turns every byte into one character, so records with 8-bit text can be
            // matched as well.
            QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d: "))
                         .match(QString::fromLatin1(r))
                         .hasMatch(),
                     r.constData());
            got.append(text(r));
        }
        QCOMPARE(got, expected);
    }

    // The limit also cuts within a single message: of the six records, limit 4 keeps the last
    // three, so "old", "1" and "2" go.
    void manyLinesUnderALimit()
    {
        Logs logs;
        logs.setLimit(4);
        logs.write(LogKind::Server, "old");
        logs.write(LogKind::Server, "1\n2\n3\n4\n5");
        QList<QByteArray> got;
        for (const QByteArray &r : logs.records(LogKind::Server))
            got.append(text(r));
        // The parentheses keep the commas in the braces from being read as further macro
        // arguments.
        QCOMPARE(got, (QList<QByteArray>{"3", "4", "5"}));
    }

    // Debug lines follow the switch the runtime hands down from DebugMode.
    void debugLinesFollowTheSwitch()
    {
        Logs logs;
        QVERIFY(!logs.debugMode());
        logs.debug(LogKind::RBL, "before");
        QVERIFY(logs.records(LogKind::RBL).isEmpty());
        logs.setDebugMode(true);
        logs.debug(LogKind::RBL, "on");
        const QList<QByteArray> records = logs.records(LogKind::RBL);
        // Checked before records[0] is used: a failing QCOMPARE leaves the test here.
        QCOMPARE(records.size(), 1);
        QVERIFY2(records[0].endsWith("*** debug ***: on"), records[0].constData());
        // Switching off affects later calls; the record already written stays.
        logs.setDebugMode(false);
        logs.debug(LogKind::RBL, "after");
        QCOMPARE(logs.records(LogKind::RBL).size(), 1);
    }

    // The last argument marks a write as a repeat candidate. It is dropped if it equals the last
    // candidate, and prefix and message both count for that: the same text for <work> is a new
    // one. The size goes 1, 2 with "other", still 2, 3 with <work>, then 4 with <home> again.
    void repeatCandidatesWrittenOnce()
    {
        Logs logs;
        const QByteArray locked = "Mailbox is locked out, can't start mailcheck";
        for (int i = 0; i < 5; ++i)
            logs.write(LogKind::Connector, "<home>:", locked, true);
        QCOMPARE(logs.records(LogKind::Connector).size(), 1);
        // A plain write in between does not reset the candidate.
        logs.write(LogKind::Connector, "other");
        logs.write(LogKind::Connector, "<home>:", locked, true);
        QCOMPARE(logs.records(LogKind::Connector).size(), 2);
        // Another candidate does; the first is then written again.
        logs.write(LogKind::Connector, "<work>:", locked, true);
        logs.write(LogKind::Connector, "<home>:", locked, true);
        QCOMPARE(logs.records(LogKind::Connector).size(), 4);
    }

    void writeThroughMirrorsTheLog()
    {
        QTemporaryDir tmp;
        Logs logs;
        // The folder alone starts nothing. The file may not appear until write-through is switched
        // on.
        logs.setWriteThroughDir(tmp.path());
        logs.write(LogKind::Connector, "before");
        QVERIFY(!QFile::exists(tmp.filePath(QStringLiteral("LogClient.log"))));
        logs.setWriteThrough(true);
        logs.write(LogKind::Connector, "one");
        logs.write(LogKind::Connector, "two");
        // The clear must reach the file too: after the next write it holds one line, without "one"
        // and "two".
        logs.clear(LogKind::Connector);
        logs.write(LogKind::Connector, "three");
        QFile f(tmp.filePath(QStringLiteral("LogClient.log")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray content = f.readAll();
        QCOMPARE(content.count("\r\n"), 1);
        QVERIFY(content.endsWith(": three\r\n"));
        // Each kind has its own file, created here by the first write of that kind.
        logs.write(LogKind::PluginManager, "pm");
        QVERIFY(QFile::exists(tmp.filePath(QStringLiteral("LogPM.log"))));
        logs.deleteFiles();
        QVERIFY(!QFile::exists(tmp.filePath(QStringLiteral("LogPM.log"))));
    }

    // The file holds exactly what the log holds after every kind of write:
    // appends, writes that drop the oldest records at the limit, multi-line
    // messages, a clear, and a file changed behind the log's back.
    void writeThroughFileFollowsEveryChange_data()
    {
        QTest::addColumn<int>("limit"); // 0: none
        QTest::newRow("no limit") << 0;
        QTest::newRow("limit 4") << 4;
        QTest::newRow("limit 2: one record kept") << 2;
    }
    void writeThroughFileFollowsEveryChange()
    {
        QFETCH(int, limit);
        QTemporaryDir tmp;
        Logs logs;
        logs.setLimit(limit ? std::optional<int>(limit) : std::nullopt);
        logs.setWriteThroughDir(tmp.path());
        logs.setWriteThrough(true);
        const QString path = tmp.filePath(QStringLiteral("LogRBL.log"));
        // A missing file gives a marker instead of an empty array, which would otherwise equal the
        // contents expected of an empty log.
        auto file = [&] {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
        };
        // Built anew from the records each time, so the test needs no idea of its own about what
        // the limit drops.
        auto expected = [&] {
            QByteArray out;
            for (const QByteArray &r : logs.records(LogKind::RBL))
                out += r + "\r\n";
            return out;
        };
        // Seven writes pass both limits. With limit 4 the oldest record drops out from the fourth
        // write on, with limit 2 from the second, so the file has to lose lines at its start as
        // well as gain them at its end.
        for (int i = 0; i < 7; ++i) {
            logs.write(LogKind::RBL, "line " + QByteArray::number(i));
            QCOMPARE(file(), expected());
        }
        logs.write(LogKind::RBL, "multi\nline\nmessage");
        QCOMPARE(file(), expected());
        {
            // The inner block closes the file, so the foreign line is on disk before the log
            // writes again.
            QFile f(path);
            QVERIFY(f.open(QIODevice::Append));
            f.write("someone else\r\n");
        }
        // A plain append would leave the foreign line in the middle. The log has to notice the
        // change and put its own contents back.
        logs.write(LogKind::RBL, "after");
        QCOMPARE(file(), expected());
        logs.clear(LogKind::RBL);
        logs.write(LogKind::RBL, "fresh");
        QCOMPARE(file(), expected());
        QCOMPARE(logs.records(LogKind::RBL).size(), 1);
    }

    void saveWritesRecords()
    {
        QTemporaryDir tmp;
        Logs logs;
        logs.write(LogKind::Server, "Server:", "a\nb");
        const QString path = tmp.filePath(QStringLiteral("saved.log"));
        QVERIFY(logs.save(LogKind::Server, path));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Two records, each ending in CR LF, split into three parts, the last one empty. The CR
        // stays on each line, which is why the next check ends in "\r".
        const QList<QByteArray> lines = f.readAll().split('\n');
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[1].endsWith("Server: b\r"));
        // The missing folder is not created: save reports failure by returning false.
        QVERIFY(!logs.save(LogKind::Server, tmp.filePath(QStringLiteral("no/such/dir/x.log"))));
    }

    void concurrentWritersKeepRecordsWhole()
    {
        Logs logs;
        // Without a limit nothing is dropped, so the total below can be exact.
        logs.setLimit(std::nullopt);
        constexpr int kThreads = 4;
        constexpr int kWrites = 500;
        QList<QThread *> threads;
        for (int t = 0; t < kThreads; ++t) {
            // The number t is copied since the loop goes on changing it. The log is shared by
            // reference and outlives the threads, which are waited for below.
            threads.append(QThread::create([&logs, t] {
                for (int i = 0; i < kWrites; ++i)
                    logs.write(LogKind::RBL,
                               "<t" + QByteArray::number(t) + ">:", QByteArray(300, 'a' + t));
            }));
            threads.last()->start();
        }
        for (QThread *th : threads) {
            // A QThread must have finished before it is deleted.
            th->wait();
            delete th;
        }
        const QList<QByteArray> r = logs.records(LogKind::RBL);
        // 300 characters make two records, 255 + 45, so 4 threads with 500 writes each give 4000.
        QCOMPARE(r.size(), kThreads * kWrites * 2);
        for (const QByteArray &rec : r) {
            const QByteArray body = text(rec);
            const char c = body.at(body.size() - 1);
            // Each thread writes one letter, and none of these letters occurs in the prefix.
            // Everything after the first space must therefore be that letter: in "<t0>: aaa" the
            // space is at 5, the size 9, and the count 9 - 5 - 1 = 3. A record mixed from two
            // threads would come out lower.
            QCOMPARE(body.count(c), body.size() - body.indexOf(' ') - 1);
        }
    }

    // A reader that keeps the records it has and asks only for newer serials
    // ends up with exactly the log's records, whatever the limit dropped or a
    // clear emptied in between.
    void followingBySerials_data()
    {
        QTest::addColumn<int>("limit"); // 0: none
        // w one write, m a write of three lines, c clear, r the reader catches up
        QTest::addColumn<QByteArray>("script");
        QTest::newRow("no limit") << 0 << QByteArray("wwrwwwrmr");
        // Limit 4 keeps three records. After the first read six more writes follow, so the one
        // record in the view is gone from the log and has to go from the view as well.
        QTest::newRow("limit trims between reads") << 4 << QByteArray("wrwwwwwwrmrwr");
        QTest::newRow("limit trims part of the view") << 5 << QByteArray("wwwrwwrr");
        QTest::newRow("clear between reads") << 0 << QByteArray("wwrcwrcr");
        // The clear and the five writes leave nothing the view knows. Had a clear restarted the
        // serials, the reader could take new records for ones it already holds.
        QTest::newRow("clear and refill past the view") << 3 << QByteArray("wwwrcwwwwwr");
        QTest::newRow("nothing written") << 0 << QByteArray("rcr");
    }
    void followingBySerials()
    {
        QFETCH(int, limit);
        QFETCH(QByteArray, script);
        Logs logs;
        logs.setLimit(limit ? std::optional<int>(limit) : std::nullopt);
        QList<QByteArray> view;
        quint64 first = 0; // serial of view.first()
        int n = 0;
        for (char op : script) {
            if (op == 'w') {
                // The running number makes the lines differ, so a record that is skipped, doubled
                // or out of order shows up in the comparison.
                logs.write(LogKind::Server, "line " + QByteArray::number(n++));
            } else if (op == 'm') {
                logs.write(LogKind::Server, "a" + QByteArray::number(n) + "\nb\nc");
                ++n;
            } else if (op == 'c') {
                logs.clear(LogKind::Server);
            } else {
                // Asks for the serial just after the last one kept: with first 4 and three records
                // in the view that is 7.
                const Logs::Slice s = logs.recordsFrom(LogKind::Server, first + view.size());
                // Drops what the log no longer holds. After a clear, oldest can lie far beyond the
                // view, so the number is cut to the view's size: from first 1 to oldest 6 is 5,
                // but a view of two loses two.
                if (s.oldest > first)
                    view.remove(0, qsizetype(qMin<quint64>(s.oldest - first, view.size())));
                // An empty view has no serial of its own and takes the one the slice starts with.
                // Otherwise the first record kept is the old first or the oldest still held,
                // whichever is later.
                first = view.isEmpty() ? s.first : qMax(first, s.oldest);
                // What comes back continues the records kept.
                QCOMPARE(s.first, first + quint64(view.size()));
                view += s.records;
                // Compared at every read, not just at the end, so an error shows at the step that
                // caused it.
                QCOMPARE(view, logs.records(LogKind::Server));
            }
        }
        // Asking for serials past the end gives nothing.
        const Logs::Slice past = logs.recordsFrom(LogKind::Server, first + view.size() + 10);
        QVERIFY(past.records.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestLogs)
#include "tst_logs.moc"
