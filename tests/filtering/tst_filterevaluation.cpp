// SPDX-License-Identifier: GPL-3.0-or-later
// Filter evaluation: the order of the conditions, sizes, times, accounts, the
// AND of strings and OR of sets, encodings, case, list files, and the log
// lines; the tester's explanation.
#include "AppPaths.h"
#include "Charset.h"
#include "Cyrillic.h"
#include "EditFiltersClass.h"
#include "ExternalServersClass.h"
#include "FilterEvaluation.h"
#include "FilterLists.h"
#include "FilterSets.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Fields are found after a line break only: a header begins with a trace line.
const QByteArray kTrace = "Received: from relay\r\n";
// Subject and sender for the string conditions: "Casino" and "Best" are in the subject, and
// "enemy" is not in the sender. The default filter settings respect case, so "casino" is not found
// in it.
const QByteArray kHeader =
    "Received: from relay\r\nTo: bob@example.org\r\nFrom: Friend <friend@example.org>\r\n"
    "Subject: Best Casino\r\n";

// Fills the next free set of a filter: SetCount is used as the index and then raised, so the first
// call fills set 0. Each SetClass holds the string, the field (3 is the subject, 1 the sender) and
// whether the string must be present or absent. The sets live in arrays inside the filter, so a
// test has to stay within their sizes.
void addSet(FilterInfo &f, const QList<SetClass> &strings)
{
    const int set = f.SetCount++;
    f.StringCount[size_t(set)] = int(strings.size());
    for (int i = 0; i < strings.size(); ++i)
        f.Sets[size_t(set)][size_t(i)] = strings[i];
}

} // namespace

// Evaluate() gets its surroundings from env(): log lines go to m_log, the time comes from m_now,
// and list files are searched in m_dir. The tests compare the result, where 0 means not caught, 1
// delete from the server and 2 caught but left there, and often the exact log as well.
// TestFilter() returns its explanation as a list instead.
class TestFilterEvaluation : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QList<QByteArray> m_log;
    QTime m_now{12, 0, 0};

    // The log and time functions hold this object's pointer, so a test can change m_now after the
    // environment is made. A wrong prefix makes QCOMPARE leave the lambda, so the line is then
    // missing from m_log too. List files are looked for in m_dir first and in its DB folder next.
    FilterEnvironment env()
    {
        FilterEnvironment e;
        e.log = [this](const QByteArray &prefix, const QByteArray &line) {
            QCOMPARE(prefix, QByteArray("<Home>:"));
            m_log.append(line);
        };
        e.now = [this] { return m_now; };
        e.listFileDirs = {m_dir.path(), m_dir.path() + QStringLiteral("/DB")};
        return e;
    }
    int evaluate(const FiltersClass &list, const QByteArray &header = kHeader, qint64 size = 1000,
                 const QByteArray &account = "Home")
    {
        FilterEnvironment e = env();
        // The default log function insists on the prefix of the account "Home", so another account
        // needs one that takes any prefix.
        if (account != "Home")
            e.log = [this](const QByteArray &, const QByteArray &line) { m_log.append(line); };
        return Evaluate(list, account, header, size, e);
    }
    // Creates the folder first, since opening a file for writing does not do that and DB/ may not
    // exist yet. A failing QVERIFY returns from this helper only, but the test is still marked as
    // failed.
    void writeList(const QString &relative, const QByteArray &text)
    {
        QDir().mkpath(QFileInfo(m_dir.filePath(relative)).path());
        QFile f(m_dir.filePath(relative));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    // One enabled filter with one set of one string.
    static FilterInfo &single(FiltersClass &list, const QByteArray &name, const SetClass &s)
    {
        // The returned reference points into the list. Tests use it to set further fields and are
        // done with it before they add the next filter.
        FilterInfo &f = list.filter(list.add(name));
        addSet(f, {s});
        return f;
    }

private Q_SLOTS:
    // Runs before each data row too, so no row sees the log lines or the clock of the one before.
    void init()
    {
        m_log.clear();
        m_now = QTime(12, 0, 0);
    }

    void sizeThresholds_data()
    {
        QTest::addColumn<bool>("useMax");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("unit");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("result");
        QTest::addColumn<QByteArray>("line");
        // The limits are exclusive. 100k is 100 * 1024 = 102400 bytes, so a message of exactly
        // that size is not caught and the next row with 102401 bytes is.
        QTest::newRow("max exactly 100k")
            << true << 100 << 1 << qint64(102400) << 0 << QByteArray();
        QTest::newRow("max one byte more")
            << true << 100 << 1 << qint64(102401) << 2 << QByteArray("filter \"big\": size > 100k");
        QTest::newRow("max in bytes")
            << true << 10 << 0 << qint64(11) << 2 << QByteArray("filter \"big\": size > 10b");
        QTest::newRow("max in M") << true << 1 << 2 << qint64(1048577) << 2
                                  << QByteArray("filter \"big\": size > 1M");
        // 100000 M is 104857600000 bytes. Cut to 32 bits it would be 1778384896, and the message
        // of 2147483647 bytes would wrongly be over the limit.
        QTest::newRow("max beyond 32 bits")
            << true << 100000 << 2 << qint64(2147483647) << 0 << QByteArray();
        QTest::newRow("min 1k of 1023")
            << false << 1 << 1 << qint64(1023) << 2 << QByteArray("filter \"big\": size < 1k");
        QTest::newRow("min 1k of 1024") << false << 1 << 1 << qint64(1024) << 0 << QByteArray();
        // 4096 M is exactly 2 to the power of 32. Cut to 32 bits the limit would be 0, and no
        // message could be smaller than that.
        QTest::newRow("min 4096 M of 2 GB") << false << 4096 << 2 << qint64(2147483647) << 2
                                            << QByteArray("filter \"big\": size < 4096M");
        // Unit 9 is none of 0, 1 and 2. Taken as k the limit is 1024 and 1000 bytes are too few;
        // taken as bytes the limit would be 1 and the filter would not catch.
        QTest::newRow("unknown unit counts as k")
            << false << 1 << 9 << qint64(1000) << 2 << QByteArray("filter \"big\": size < 1k");
    }
    void sizeThresholds()
    {
        QFETCH(bool, useMax);
        QFETCH(int, limit);
        QFETCH(int, unit);
        QFETCH(qint64, size);
        QFETCH(int, result);
        QFETCH(QByteArray, line);
        FiltersClass list;
        FilterInfo &f = list.filter(list.add("big"));
        (useMax ? f.UseMaxSize : f.UseMinSize) = true;
        (useMax ? f.MaxSize : f.MinSize) = limit;
        (useMax ? f.MaxSizeUnit : f.MinSizeUnit) = unit;
        // The filter has no sets, so a size condition that holds is enough to accept. If it does
        // not hold, nothing is logged.
        QCOMPARE(evaluate(list, kHeader, size), result);
        QList<QByteArray> expected;
        if (result)
            expected = {line, "filter \"big\": accepted"};
        QCOMPARE(m_log, expected);
    }

    // 5000 bytes are over 1k, but "Poker" is not in the subject, so the filter does not catch. The
    // size line is logged before the sets are tried and therefore stays alone: a log line for a
    // condition does not mean that the filter accepted.
    void sizeAndSetsAreCombinedWithAnd()
    {
        FiltersClass list;
        FilterInfo &f = single(list, "f", {"Poker", 3, true});
        f.UseMaxSize = true;
        f.MaxSize = 1;
        QCOMPARE(evaluate(list, kHeader, 5000), 0);
        QCOMPARE(m_log, QList<QByteArray>{"filter \"f\": size > 1k"});
    }

    // No size condition and no set means no match. An "and" over nothing must not count as true
    // here, or a new, still empty filter would catch each message.
    void filterWithoutConditionsNeverCatches()
    {
        FiltersClass list;
        list.add("empty");
        QCOMPARE(evaluate(list), 0);
        QVERIFY(m_log.isEmpty());
    }

    // The disabled filter would match but leaves no trace in the log. "second" would match too,
    // yet the first accepting filter ends the search, so its action alone sets the result:
    // DeleteFromServer gives 1.
    void firstAcceptingFilterDecides()
    {
        FiltersClass list;
        single(list, "off", {"Casino", 3, true}).Enabled = false;
        single(list, "first", {"Casino", 3, true}).Action = FilterInfo::DeleteFromServer;
        single(list, "second", {"Best", 3, true});
        QCOMPARE(evaluate(list), 1);
        QCOMPARE(m_log, (QList<QByteArray>{"filter \"first\": set 0: string \"Casino\" present in "
                                           "Subject",
                                           "filter \"first\": set 0: accepted.",
                                           "filter \"first\": accepted"}));
    }

    // An action value outside the known ones must not lead to deletion: the message is caught with
    // 2, not 1.
    void actionOnlyAFileCanHoldLeavesTheMessage()
    {
        FiltersClass list;
        single(list, "odd", {"Casino", 3, true}).Action = 7;
        QCOMPARE(evaluate(list), 2);
    }

    void timeLimit_data()
    {
        QTest::addColumn<QTime>("begin");
        QTest::addColumn<QTime>("end");
        QTest::addColumn<QTime>("now");
        QTest::addColumn<bool>("applies");
        // A begin later than the end does not mean "over midnight". From 22:00 to 6:00 the filter
        // applies neither at 23:00 nor at 1:00.
        QTest::newRow("wrapping never") << QTime(22, 0) << QTime(6, 0) << QTime(23, 0) << false;
        QTest::newRow("wrapping never early")
            << QTime(22, 0) << QTime(6, 0) << QTime(1, 0) << false;
        QTest::newRow("at begin") << QTime(9, 0) << QTime(18, 0) << QTime(9, 0) << true;
        QTest::newRow("at end") << QTime(9, 0) << QTime(18, 0) << QTime(18, 0) << true;
        // Both ends belong to the span, and the time is compared in whole seconds: 18:00:00.900
        // still counts as 18:00:00, while 18:00:01 is outside.
        QTest::newRow("end plus milliseconds")
            << QTime(9, 0) << QTime(18, 0) << QTime(18, 0, 0, 900) << true;
        QTest::newRow("second after") << QTime(9, 0) << QTime(18, 0) << QTime(18, 0, 1) << false;
        QTest::newRow("second before") << QTime(9, 0) << QTime(18, 0) << QTime(8, 59, 59) << false;
    }
    void timeLimit()
    {
        QFETCH(QTime, begin);
        QFETCH(QTime, end);
        QFETCH(QTime, now);
        QFETCH(bool, applies);
        FiltersClass list;
        FilterInfo &f = single(list, "t", {"Casino", 3, true});
        f.TimeLimit = true;
        f.BeginTime = begin;
        f.EndTime = end;
        // Evaluate() asks the environment for the time, so the row's time has to be in m_now
        // before the call.
        m_now = now;
        QCOMPARE(evaluate(list), applies ? 2 : 0);
    }

    void accounts_data()
    {
        QTest::addColumn<QByteArray>("accounts");
        QTest::addColumn<QByteArray>("account");
        QTest::addColumn<bool>("applies");
        QTest::newRow("case ignored") << QByteArray("Home,Work") << QByteArray("home") << true;
        QTest::newRow("second name") << QByteArray("Home,Work") << QByteArray("WORK") << true;
        // The list is split at the commas and not trimmed, so the second name is " Work" with its
        // blank and does not equal "Work".
        QTest::newRow("blank is part of the name")
            << QByteArray("Home, Work") << QByteArray("Work") << false;
        // The names are Windows-1251 bytes, so comparing them without case has to cover Cyrillic
        // letters and not just ASCII.
        QTest::newRow("cyrillic case ignored") << QByteArray("\xc4\xce\xcc") // ДОМ
                                               << QByteArray("\xe4\xee\xec") << true;
        // An empty list means no account at all. A filter for all accounts needs kAllAccounts, as
        // the next row shows.
        QTest::newRow("empty list") << QByteArray() << QByteArray("Home") << false;
        QTest::newRow("all") << kAllAccounts << QByteArray("Any") << true;
    }
    void accounts()
    {
        QFETCH(QByteArray, accounts);
        QFETCH(QByteArray, account);
        QFETCH(bool, applies);
        FiltersClass list;
        single(list, "a", {"Casino", 3, true}).Accounts = accounts;
        QCOMPARE(evaluate(list, kHeader, 1000, account), applies ? 2 : 0);
    }

    // Strings within a set are joined with "and", the sets with "or". Set 0 fails because "casino"
    // is not in "Best Casino" when case counts, and a string that fails writes no log line. Set 1
    // accepts, so set 2 is not tried even though it would match.
    void stringsAndAndSetsOr()
    {
        FiltersClass list;
        FilterInfo &f = list.filter(list.add("mix"));
        addSet(f, {{"casino", 3, true}, {"Casino", 3, true}}); // fails on the first string
        addSet(f, {{"Casino", 3, true}, {"enemy", 1, false}}); // accepted
        addSet(f, {{"Best", 3, true}});                        // never looked at
        QCOMPARE(evaluate(list), 2);
        QCOMPARE(m_log, (QList<QByteArray>{
                            "filter \"mix\": set 1: string \"Casino\" present in Subject",
                            "filter \"mix\": set 1: string \"enemy\" not present in Sender",
                            "filter \"mix\": set 1: accepted.", "filter \"mix\": accepted"}));
    }

    // "Casino" alone would match, but the empty string before it makes the whole set fail. It is
    // not skipped, and it does not count as found everywhere.
    void emptyStringFailsItsSet()
    {
        FiltersClass list;
        FilterInfo &f = list.filter(list.add("e"));
        addSet(f, {{"", 1, true}, {"Casino", 3, true}});
        QCOMPARE(evaluate(list), 0);
        QCOMPARE(m_log,
                 QList<QByteArray>{"filter \"e\": set 0: empty string found. Set is ignored."});
    }

    // The first filter ignores case and lowers its string and the text for that. The second needs
    // "Best Casino" in its original spelling, so it would fail if the lowering had changed the
    // shared header.
    void caseHandlingWorksOnCopies()
    {
        FiltersClass list;
        single(list, "ci", {"CASINO", 3, false}).CaseSensitive = false; // absent: not caught
        single(list, "cs", {"Best Casino", 3, true});
        QCOMPARE(evaluate(list), 2);
        QCOMPARE(m_log.last(), QByteArray("filter \"cs\": accepted"));
        m_log.clear();
        FiltersClass second;
        single(second, "ci", {"CASINO", 3, true}).CaseSensitive = false;
        QCOMPARE(evaluate(second), 2);
    }

    void regularExpressions_data()
    {
        QTest::addColumn<QByteArray>("pattern");
        QTest::addColumn<bool>("caseSensitive");
        QTest::addColumn<bool>("caught");
        QTest::newRow("plain regexp") << QByteArray("Be.t") << true << true;
        QTest::newRow("capitals ignored") << QByteArray("BEST\\s+CASINO") << false << true;
        // Ignoring case lowers the pattern, but \D (no digit) must not turn into \d (digit). With
        // \d the pattern could not match "Best Casino".
        QTest::newRow("escape keeps its meaning") << QByteArray("^\\D+$") << false << true;
        QTest::newRow("case kept") << QByteArray("BEST") << true << false;
        // A pattern that does not compile counts as a string that is not found, and evaluation
        // goes on without an error.
        QTest::newRow("bad pattern does not match") << QByteArray("(") << true << false;
    }
    void regularExpressions()
    {
        QFETCH(QByteArray, pattern);
        QFETCH(bool, caseSensitive);
        QFETCH(bool, caught);
        FiltersClass list;
        FilterInfo &f = single(list, "re", {pattern, 3, true});
        f.RegExp = true;
        f.CaseSensitive = caseSensitive;
        QCOMPARE(evaluate(list), caught ? 2 : 0);
    }

    void encodings_data()
    {
        const QString casino = QString::fromUtf8("Казино");
        const QByteArray win = Charset::toWin1251(casino), koi = Charset::toKoi8r(casino);
        QTest::addColumn<int>("encoding");
        QTest::addColumn<QByteArray>("subject");
        QTest::addColumn<bool>("caseSensitive");
        QTest::addColumn<bool>("caught");
        // Encoding tells how the header's bytes are to be read: 0 is KOI8-R, 1 Windows-1251 and 2
        // either of them. Other values count as 1, which the last row shows with 5.
        QTest::newRow("KOI8-R finds KOI8-R") << 0 << koi << true << true;
        QTest::newRow("KOI8-R, case ignored")
            << 0 << Charset::toKoi8r(casino.toUpper()) << false << true;
        QTest::newRow("Win-1251 misses KOI8-R") << 1 << koi << true << false;
        QTest::newRow("Win-1251 finds Win-1251") << 1 << win << true << true;
        QTest::newRow("Any finds KOI8-R") << 2 << koi << true << true;
        QTest::newRow("Any finds Win-1251") << 2 << win << true << true;
        QTest::newRow("unknown is Win-1251") << 5 << koi << true << false;
    }
    void encodings()
    {
        QFETCH(int, encoding);
        QFETCH(QByteArray, subject);
        QFETCH(bool, caseSensitive);
        QFETCH(bool, caught);
        FiltersClass list;
        // The filter's own string is in Windows-1251 whatever Encoding says. Only the subject
        // changes its character set from row to row.
        FilterInfo &f =
            single(list, "ru", {Charset::toWin1251(QString::fromUtf8("Казино")), 3, true});
        f.Encoding = encoding;
        f.CaseSensitive = caseSensitive;
        QCOMPARE(evaluate(list, kTrace + "Subject: " + subject + "\r\n"), caught ? 2 : 0);
    }

    void decodingAndUnfolding()
    {
        FiltersClass list;
        single(list, "dec", {"Casino", 3, true}).DecodeHeaders = true;
        // The encoded word holds "Best Casino" in base64. "Casino" can therefore be found only
        // after decoding, and the second call with DecodeHeaders off must miss it.
        const QByteArray encoded = kTrace + "Subject: =?utf-8?B?QmVzdCBDYXNpbm8=?=\r\n";
        QCOMPARE(evaluate(list, encoded), 2);
        list.filter(0).DecodeHeaders = false;
        QCOMPARE(evaluate(list, encoded), 0);
        // Decoding is still off here, so joining folded header lines does not depend on that
        // option.
        QCOMPARE(evaluate(list, kTrace + "Subject: Best\r\n Casino\r\n"), 2); // folded
    }

    void listFiles_data()
    {
        QTest::addColumn<QByteArray>("reference");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("presence");
        QTest::addColumn<QByteArray>("subject");
        QTest::addColumn<bool>("caught");
        // The first line of a list file names the method, in capitals or not, and the other lines
        // are the strings. "xbx" contains b but not a, which is enough for OR. LF and CRLF line
        // ends both work, as the next row with LF shows.
        QTest::newRow("OR in DB") << QByteArray("{$$FromFile=spam.txt}")
                                  << QStringLiteral("DB/spam.txt") << QByteArray("OR\r\na\r\nb\r\n")
                                  << true << QByteArray("xbx") << true;
        QTest::newRow("OR none") << QByteArray("{$$FromFile=spam.txt}")
                                 << QStringLiteral("DB/spam.txt") << QByteArray("OR\na\nb") << true
                                 << QByteArray("xyz") << false;
        QTest::newRow("AND all") << QByteArray("{$$FromFile=l.txt}") << QStringLiteral("l.txt")
                                 << QByteArray("And\r\nx\r\nz\r\n") << true << QByteArray("xyz")
                                 << true;
        QTest::newRow("AND one missing")
            << QByteArray("{$$FromFile=l.txt}") << QStringLiteral("l.txt")
            << QByteArray("AND\nx\nq") << true << QByteArray("xyz") << false;
        // With AND an empty line counts as a string that does not occur. "ab" has both a and b,
        // yet "must be present" fails because of the empty line. In the next row, where the
        // strings must be absent, the same line does no harm.
        QTest::newRow("AND empty line fails present")
            << QByteArray("{$$FromFile=l.txt}") << QStringLiteral("l.txt")
            << QByteArray("and\r\na\r\n\r\nb\r\n") << true << QByteArray("ab") << false;
        QTest::newRow("AND empty line passes absent")
            << QByteArray("{$$FromFile=l.txt}") << QStringLiteral("l.txt")
            << QByteArray("and\r\na\r\n\r\nb\r\n") << false << QByteArray("xyz") << true;
        QTest::newRow("AND absent, one occurs")
            << QByteArray("{$$FromFile=l.txt}") << QStringLiteral("l.txt")
            << QByteArray("and\r\na\r\nb\r\n") << false << QByteArray("xbz") << false;
        // A method without strings does not match. An "and" over no strings is not taken as
        // fulfilled.
        QTest::newRow("method alone")
            << QByteArray("{$$FromFile=l.txt}") << QStringLiteral("l.txt") << QByteArray("AND\r\n")
            << true << QByteArray("xyz") << false;
        QTest::newRow("invalid method")
            << QByteArray("{$$FromFile=l.txt}") << QStringLiteral("l.txt")
            << QByteArray("LIST\r\nx\r\n") << true << QByteArray("xyz") << false;
        QTest::newRow("empty file") << QByteArray("{$$FromFile=l.txt}") << QStringLiteral("l.txt")
                                    << QByteArray() << true << QByteArray("xyz") << false;
        QTest::newRow("missing file") << QByteArray("{$$FromFile=none.txt}") << QString()
                                      << QByteArray() << true << QByteArray("xyz") << false;
        // The condition asks for absence, but a reference without a usable file is not the same as
        // "string not found", so the filter does not catch.
        QTest::newRow("empty name") << QByteArray("{$$FromFile=}") << QString() << QByteArray()
                                    << false << QByteArray("xyz") << false;
        // The marker is recognised only in this exact spelling and with its closing brace.
        // Anything else is searched for as it stands, braces and dollar signs included.
        QTest::newRow("lower case is a plain string")
            << QByteArray("{$$fromfile=x}") << QString() << QByteArray() << true
            << QByteArray("a{$$fromfile=x}b") << true;
        QTest::newRow("no brace is a plain string")
            << QByteArray("{$$FromFile=x") << QString() << QByteArray() << true
            << QByteArray("{$$FromFile=x") << true;
    }
    void listFiles()
    {
        QFETCH(QByteArray, reference);
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(bool, presence);
        QFETCH(QByteArray, subject);
        QFETCH(bool, caught);
        // Files of earlier rows would still be found by their names, above all l.txt, so the
        // folder is emptied and made again.
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
        if (!file.isEmpty())
            writeList(file, content);
        FiltersClass list;
        single(list, "lf", {reference, 3, presence});
        QCOMPARE(evaluate(list, kTrace + "Subject: " + subject + "\r\n"), caught ? 2 : 0);
    }

    // Shows how the three sets differ. A missing file ends its set at once, so the matching "b" in
    // set 1 is not tried. A file with a bad format only adds nothing: set 0 has no other string
    // and is not accepted, while set 2 goes on to spam.txt and is. The bad file is read again for
    // each reference to it.
    void listFileLogLines()
    {
        writeList(QStringLiteral("DB/spam.txt"), "OR\r\na\r\nb\r\n");
        writeList(QStringLiteral("bad.txt"), "LIST\r\nb\r\n");
        // The paths appear in the log as Windows-1251 bytes, so the expected text is converted in
        // the same way.
        const QByteArray full = Charset::toWin1251(m_dir.path()) + "/DB/spam.txt";
        const QByteArray bad = Charset::toWin1251(m_dir.path()) + "/bad.txt";
        FiltersClass list;
        FilterInfo &f = list.filter(list.add("f"));
        addSet(f, {{"{$$FromFile=bad.txt}", 3, true}});
        addSet(f, {{"{$$FromFile=none}", 3, true}, {"b", 3, true}});
        addSet(f, {{"{$$FromFile=bad.txt}", 3, true}, {"{$$FromFile=spam.txt}", 3, true}});
        QCOMPARE(evaluate(list, kTrace + "Subject: b\r\n"), 2);
        QCOMPARE(m_log, (QList<QByteArray>{
                            "Loading strings from file " + bad,
                            "Invalid file format: " + bad,
                            "Loading strings from file none",
                            "filter \"f\": set 1: file \"none\" not found. Set is ignored.",
                            "Loading strings from file " + bad,
                            "Invalid file format: " + bad,
                            "Loading strings from file " + full,
                            "Using method OR",
                            "filter \"f\": set 2: string \"b\" present in Subject",
                            "filter \"f\": set 2: accepted.",
                            "filter \"f\": accepted",
                        }));
    }

    // Both references name something that exists but is not a regular file. /dev/zero in
    // particular has no end and must not be read. As the strings have to be absent, treating the
    // lists as empty would catch the message; "not found" makes the set fail instead.
    void listFileThatIsNotARegularFileIsMissing()
    {
        QDir().mkpath(m_dir.filePath(QStringLiteral("folder")));
        FiltersClass list;
        single(list, "d",
               {"{$$FromFile=" + Charset::toWin1251(m_dir.path()) + "/folder}", 3, false});
        single(list, "n", {"{$$FromFile=/dev/zero}", 3, false});
        QCOMPARE(evaluate(list), 0);
        // Each filter writes two lines, one for loading and one for "not found", so the latter
        // stand at 1 and 3.
        QCOMPARE(m_log.size(), 4);
        QVERIFY(m_log[1].endsWith("not found. Set is ignored."));
        QVERIFY(m_log[3].endsWith("not found. Set is ignored."));
    }

    void translatedTextsAndBadFormats()
    {
        FiltersClass list;
        single(list, "t", {"Casino", 3, true});
        FilterEnvironment e = env();
        // The return type is written out because the branches return string literals and a
        // QByteArray, from which the compiler could not deduce a single type.
        e.translate = [](const char *section, const QByteArray &text) -> QByteArray {
            if (QByteArray(section) == "FormFilters" && text == "Subject")
                return "Thema";
            // A translation may hold more places than there are values. The four values fill the
            // first four places, the extra %s and %d become empty and %% gives a percent sign,
            // which leaves three blanks before it.
            if (text == "filter \"%s\": set %d: string \"%s\" present in %s")
                return "%s %d %s %s %s %d %%"; // more places than arguments
            return text;
        };
        QCOMPARE(Evaluate(list, "Home", kHeader, 10, e), 2);
        QCOMPARE(m_log.first(), QByteArray("t 0 Casino Thema   %"));
    }

    // The tester explains each string it tries, in sets that fail too, where Evaluate() logs only
    // what held. It also works on the raw header: "Cas.no" is not found while "Casino" stands on a
    // folded line, although Evaluate() joins such lines. With the subject on one line the same
    // filter is accepted.
    void testerExplainsEveryStep()
    {
        writeList(QStringLiteral("DB/l.txt"), "OR\r\nzzz\r\nCas.no\r\n");
        FilterInfo f;
        f.RegExp = true;
        addSet(f, {{"Nothing", 3, true}});
        addSet(f, {{"Best", 3, true}, {"enemy", 1, false}, {"{$$FromFile=l.txt}", 3, true}});
        const QByteArray path = Charset::toWin1251(m_dir.path()) + "/DB/l.txt";
        const QList<QByteArray> lines =
            TestFilter(f, kTrace + "Subject: Best\r\n Casino\r\n", env());
        QCOMPARE(lines, (QList<QByteArray>{
                            "Using RegExp search",
                            "set 0: string \"Nothing\" must be present in Subject",
                            "string \"Nothing\" is not present",
                            "set 1: string \"Best\" must be present in Subject",
                            "string \"Best\" is present",
                            "found: Best",
                            "set 1: string \"enemy\" must not be present in Sender",
                            "string \"enemy\" is not present",
                            "Loading strings from file " + path,
                            "Using method OR",
                            "set 1: string \"zzz\" must be present in Subject",
                            "string \"zzz\" is not present",
                            "set 1: string \"Cas.no\" must be present in Subject",
                            "string \"Cas.no\" is not present", // not unfolded: on the next line
                            "filter not accepted",
                        }));
        const QList<QByteArray> accepted =
            TestFilter(f, kTrace + "Subject: Best Casino\r\n", env());
        // Only the end is compared, since the lines before it repeat the first run.
        QCOMPARE(accepted.mid(accepted.size() - 4),
                 (QList<QByteArray>{"string \"Cas.no\" is present", "found: Casino",
                                    "set 1: accepted.", "filter accepted"}));
    }

    void testerAbsentMatchAndNoSets()
    {
        FilterInfo f;
        f.RegExp = true;
        // The string must be absent but is found, so the set fails. In this case the "found" line
        // also names the field, unlike for a string that had to be present.
        addSet(f, {{"Ca.ino", 3, false}});
        QCOMPARE(TestFilter(f, kHeader, env()),
                 (QList<QByteArray>{"Using RegExp search",
                                    "set 0: string \"Ca.ino\" must not be present in Subject",
                                    "string \"Ca.ino\" is present", "found: Casino in Subject",
                                    "filter not accepted"}));
        // A disabled filter is still explained, so it can be tried out before it is switched on.
        // Without sets it ends as not accepted.
        FilterInfo none;
        none.Enabled = false;
        QCOMPARE(TestFilter(none, kHeader, env()),
                 (QList<QByteArray>{"Using plain search", "filter not accepted"}));
    }

    // Used when case is ignored: the letters of the pattern are lowered to fit the lowered text,
    // while the parts in which a capital has its own meaning have to stay.
    void lowerRegExpPattern_data()
    {
        QTest::addColumn<QByteArray>("pattern");
        QTest::addColumn<QByteArray>("lowered");
        QTest::newRow("letters") << QByteArray("CaSiNo [A-Z]") << QByteArray("casino [a-z]");
        QTest::newRow("escapes kept") << QByteArray("\\D\\W\\S\\B") << QByteArray("\\D\\W\\S\\B");
        QTest::newRow("cyrillic") << QByteArray("\xca\xc0") << QByteArray("\xea\xe0");
        // Both forms of a property name are kept, in braces and as the single letter after \P. The
        // X after \PL is ordinary text again and becomes x.
        QTest::newRow("property names kept")
            << QByteArray("\\p{Lu}\\PL X") << QByteArray("\\p{Lu}\\PL x");
        QTest::newRow("verbs kept") << QByteArray("(*UCP)A(*SKIP)") << QByteArray("(*UCP)a(*SKIP)");
        // The option letter U, the P that starts a named group and DEFINE are syntax and stay. The
        // group name N is lowered along with the text.
        QTest::newRow("options kept")
            << QByteArray("(?U)A(?P<N>B)(?(DEFINE)C)") << QByteArray("(?U)a(?P<n>b)(?(DEFINE)c)");
        // A backslash at the very end has no character after it to protect, and it is kept as it
        // is.
        QTest::newRow("trailing backslash") << QByteArray("A\\") << QByteArray("a\\");
    }
    void lowerRegExpPattern()
    {
        QFETCH(QByteArray, pattern);
        QFETCH(QByteArray, lowered);
        QCOMPARE(LowerRegExpPattern(pattern), lowered);
    }

    // The account list is empty, so both 0 and -1 lie outside it. The filter would match this
    // header, so the result 0 comes from the index alone.
    void accountIndexOutsideTheListIsNotCaught()
    {
        FiltersClass list;
        single(list, "any", {"Casino", 3, true});
        ExternalServersClass accounts;
        auto hook = MakeFilterEvaluator(list, accounts, env());
        QCOMPARE(hook(0, kHeader, 10), 0);
        QCOMPARE(hook(-1, kHeader, 10), 0);
    }

    // The lists' files are those of the paths handed in: a rename writes both
    // there, and a load reads them back from there.
    void listsFollowRenamesInTheGivenFolder()
    {
        QTemporaryDir home;
        AppPaths paths;
        paths.homeDir = home.path();
        paths.dataDir = home.filePath(QStringLiteral("data"));
        // The folder has to be there before the rename, because the listener writes both list
        // files into it.
        QVERIFY(QDir().mkpath(paths.dbDir()));
        FiltersClass filters;
        single(filters, "any", {"Casino", 3, true});
        filters.filter(0).Accounts = "old,other";
        EditFiltersClass editFilters;
        EditFilterInfo edited;
        edited.Acc = "old";
        editFilters.add("edited", edited);
        ExternalServersClass accounts;
        // Connects the account list with both filter lists. From here on one
        // PropagateAccountRename() on the accounts changes the names in memory and writes the two
        // files, so nothing is saved by hand before the lists are loaded again.
        InstallFilterRenameListener(accounts, filters, editFilters, paths);
        accounts.PropagateAccountRename("old", "new");
        // The name is replaced at its place in the list, and the other account keeps its own.
        QCOMPARE(filters.filter(0).Accounts, QByteArray("new,other"));
        QCOMPARE(editFilters.entry(0).Acc, QByteArray("new"));

        FiltersClass loaded;
        LoadFilters(loaded, paths);
        QCOMPARE(loaded.count(), 1);
        QCOMPARE(loaded.filter(0).Accounts, QByteArray("new,other"));
        EditFiltersClass loadedEdits;
        LoadEditFilters(loadedEdits, paths);
        QCOMPARE(loadedEdits.count(), 1);
        QCOMPARE(loadedEdits.entry(0).Acc, QByteArray("new"));
        // Saved only when changed; then into the same file.
        loaded.filter(0).Accounts = "changed";
        QVERIFY(SaveFilters(loaded, paths));
        FiltersClass again;
        LoadFilters(again, paths);
        QCOMPARE(again.filter(0).Accounts, QByteArray("changed"));

        QCOMPARE(
            DefaultListFileDirs(paths),
            QStringList({paths.homeDir, paths.homeDir + QStringLiteral("/DB"), paths.dbDir()}));
        // When the data folder is the home folder, dbDir() is the same as its DB folder. The list
        // then holds that folder once, so no file is looked for twice in one place.
        paths.dataDir = paths.homeDir;
        QCOMPARE(DefaultListFileDirs(paths),
                 QStringList({paths.homeDir, paths.homeDir + QStringLiteral("/DB")}));
    }
};

QTEST_GUILESS_MAIN(TestFilterEvaluation)
#include "tst_filterevaluation.moc"
