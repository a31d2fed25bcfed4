// SPDX-License-Identifier: GPL-3.0-or-later
// DNS server lists, the DNS cache file and RBLServers.db, without any network.
#include "DNSCacheClass.h"
#include "DnsServers.h"
#include "Logs.h"
#include "RBLServersClass.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Gives the raw bytes, so line endings can be compared exactly. A file that can't be opened and an
// empty file both give an empty array; a test that must tell them apart needs QFile::exists().
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the whole content, in binary mode, so the mixed line endings the tests need reach the
// disk unchanged. The data is flushed when f goes out of scope, before the caller hands the path
// to the code under test. A failing QVERIFY leaves only this helper: the test is marked as failed,
// but its body runs on.
void writeAll(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Cuts each RBL record after its first ": ", so a test can compare texts without what the log puts
// in front of them. The + 2 steps over the colon and the blank, so the records compared must carry
// such a prefix.
QByteArrayList rblLogTexts(const Logs &logs)
{
    QByteArrayList out;
    for (const QByteArray &r : logs.records(LogKind::RBL))
        out.append(r.mid(r.indexOf(": ") + 2));
    return out;
}
} // namespace

// Qt Test runs the private slots in order of declaration and pairs a slot with its _data twin,
// calling it once per row. Each test builds its own objects and temporary folder; the log is the
// one thing they share.
class TestDnsFiles : public QObject
{
    Q_OBJECT
    // The RBL log every part under test writes to.
    Logs m_logs;

private Q_SLOTS:
    // Runs once, before the first test, while init() runs before every test function and every
    // data row. A test can therefore compare the whole log and find only its own records there.
    void initTestCase() { m_logs.setLimit(std::nullopt); }
    void init() { m_logs.clearAll(); }

    // Rows that must not parse carry empty values in the last three columns; cacheLine() returns
    // before it reads them. The column types must match those in QFETCH and QTEST exactly, as Qt
    // Test does not convert them.
    void cacheLine_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("parses");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QByteArray>("answer");
        // Only the first two blanks separate fields. The answer is the rest of the line, so
        // "0Listed here" keeps both its leading 0 and its own blank.
        QTest::newRow("listed") << QByteArray("2.0.0.127.zone.test 18.07.2003 0Listed here") << true
                                << QByteArray("2.0.0.127.zone.test") << QDate(2003, 7, 18)
                                << QByteArray("0Listed here");
        QTest::newRow("not listed")
            << QByteArray("x.zone.test 01.01.2024 1") << true << QByteArray("x.zone.test")
            << QDate(2024, 1, 1) << QByteArray("1");
        QTest::newRow("no blank") << QByteArray("x.zone.test") << false << QByteArray() << QDate()
                                  << QByteArray();
        QTest::newRow("one blank") << QByteArray("x.zone.test 01.01.2024") << false << QByteArray()
                                   << QDate() << QByteArray();
        // All three parts are numbers here, but February has no 31st day, so the date has to be
        // checked against the calendar and not just for digits.
        QTest::newRow("bad date") << QByteArray("x 31.02.2024 1") << false << QByteArray()
                                  << QDate() << QByteArray();
        QTest::newRow("not numbers")
            << QByteArray("x a.b.c 1") << false << QByteArray() << QDate() << QByteArray();
        // The answers accepted above start with 0 or 1; a 7 makes the whole line invalid.
        QTest::newRow("bad answer")
            << QByteArray("x 01.01.2024 7") << false << QByteArray() << QDate() << QByteArray();
    }
    void cacheLine()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, parses);
        const auto e = DNSCacheClass::parseLine(line);
        QCOMPARE(e.has_value(), parses);
        // The comparison above has already passed, so an empty result is the one the row asked
        // for, and there is no entry to look at.
        if (!e)
            return;
        QTEST(e->name, "name");
        QTEST(e->date, "date");
        QTEST(e->answer, "answer");
        // Formatting must give back the line that was read, plus CRLF. This also pins the leading
        // zeros of the date: 01.01.2024 must not come back as 1.1.2024.
        QCOMPARE(DNSCacheClass::formatLine(*e), line + "\r\n");
    }

    // Loading repairs the file as well as reading it. Lines that don't parse are dropped, and what
    // is left is written back at once in one uniform format.
    void cacheLoadDropsBadLinesAndRewrites()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("DNSCache.db"));
        // The input mixes CRLF, LF, a lone CR and a last line without any ending. Of its six lines
        // "broken" and the empty one are dropped, which leaves the four records counted below.
        writeAll(path, "A.zone 01.02.2024 0first\r\nbroken\r\n\r\na.ZONE 02.02.2024 1\nb.zone "
                       "03.02.2024 1\rc.zone 04.02.2024 0cut");
        DNSCacheClass cache(m_logs);
        QVERIFY(cache.load(path));
        QCOMPARE(cache.count(), 4);
        // Lookup ignores case, so A.zone and a.ZONE are the same name. The earlier record wins,
        // hence "0first" and not "1", although both stay in the cache and in the count.
        QCOMPARE(cache.lookup("a.zone"), std::optional<QByteArray>("0first"));
        QCOMPARE(cache.lookup("B.Zone"), std::optional<QByteArray>("1"));
        QCOMPARE(cache.lookup("none"), std::nullopt);
        // Two of the three lookups above found something. Loading and count() must not touch these
        // counters, and another lookup placed before the info() check would change the text
        // expected there.
        QCOMPARE(cache.hits(), 2);
        QCOMPARE(cache.misses(), 1);
        // The rewritten file keeps the spelling of the names and the order of the records,
        // duplicates included; the bad lines are gone and each record ends in CRLF.
        QCOMPARE(readAll(path), QByteArray("A.zone 01.02.2024 0first\r\na.ZONE 02.02.2024 1\r\n"
                                           "b.zone 03.02.2024 1\r\nc.zone 04.02.2024 0cut\r\n"));
        QCOMPARE(cache.info(), QByteArray("DNS Cache info:\nRecords: 4\nHits: 2\nMiss: 1"));
    }

    // The two sizes take the cache through its different ways of writing the file. The bytes on
    // disk must come out the same whichever way is used.
    void cacheAddKeepsFileInStep_data()
    {
        QTest::addColumn<int>("adds");
        QTest::newRow("small, rewritten") << 10;
        QTest::newRow("large, appended and compacted") << 1500;
    }
    void cacheAddKeepsFileInStep()
    {
        QFETCH(int, adds);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("DNSCache.db"));
        DNSCacheClass cache(m_logs);
        // The file does not exist yet, so load() reports false. The call is still needed: it tells
        // the cache which path the later add() calls write to.
        QVERIFY(!cache.load(path));
        const QDate day(2024, 5, 6);
        QByteArray expected;
        for (int i = 0; i < adds; ++i) {
            // Names repeat after 700 entries, so 1500 adds give n0.zone three times, at 0, 700 and
            // 1400. The small run of 10 has no duplicates.
            const QByteArray name = "n" + QByteArray::number(i % 700) + ".zone";
            const QByteArray answer = i % 2 ? QByteArray("1") : "0text " + QByteArray::number(i);
            QVERIFY(cache.add(name, answer, day));
            expected += name + " 06.05.2024 " + answer + "\r\n";
            // The first entry of a name stays the one a lookup finds.
            if (i >= 700)
                QCOMPARE(*cache.lookup(name),
                         (i % 700) % 2 ? QByteArray("1") : "0text " + QByteArray::number(i % 700));
        }
        // The file holds one line per add(), duplicates included, in the order they were added.
        QCOMPARE(readAll(path), expected);
        // A second cache sees only what is on disk, so this checks the file and not the memory of
        // the first one.
        DNSCacheClass again(m_logs);
        QVERIFY(again.load(path));
        QCOMPARE(again.count(), adds);
        // An explicit save must change nothing, as the file was already complete after the last
        // add().
        QVERIFY(cache.save());
        QCOMPARE(readAll(path), expected);
    }

    void cacheAddRefusesUnreadableNames()
    {
        DNSCacheClass cache(m_logs);
        QVERIFY(!cache.add("two words", "1"));
        QVERIFY(!cache.add("", "1"));
        QVERIFY(!cache.add("line\nbreak", "1"));
        QVERIFY(cache.add("ok.zone", "0text\r\nmore"));
        QCOMPARE(*cache.lookup("ok.zone"), QByteArray("0text??more"));
    }

    // The entries are 4, 3 and 0 days old. With ttl 3 only the oldest goes, since an entry exactly
    // ttl days old is kept; with ttl 1 two go. A ttl of 0 switches expiry off rather than removing
    // everything.
    void cacheExpire_data()
    {
        QTest::addColumn<int>("ttl");
        QTest::addColumn<int>("left");
        QTest::newRow("ttl 3") << 3 << 2;
        QTest::newRow("ttl 0 keeps everything") << 0 << 3;
        QTest::newRow("ttl 1") << 1 << 1;
    }
    void cacheExpire()
    {
        QFETCH(int, ttl);
        QFETCH(int, left);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("DNSCache.db"));
        const QDate today(2024, 3, 10);
        DNSCacheClass cache(m_logs);
        // Returns false, as there is no file yet; it is called to set the path, so that expire()
        // has a file to update.
        cache.load(path);
        cache.add("four.zone", "1", today.addDays(-4));
        cache.add("three.zone", "1", today.addDays(-3));
        cache.add("today.zone", "1", today);
        // expire() returns the number of entries it removed: with ttl 3 that is 3 - 2 = 1.
        QCOMPARE(cache.expire(ttl, today), 3 - left);
        QCOMPARE(cache.count(), left);
        // Reading the file into a new cache shows that the expired entries are gone from disk too
        // and would not return at the next start.
        DNSCacheClass reread(m_logs);
        reread.load(path);
        QCOMPARE(reread.count(), left);
        QVERIFY(reread.lookup("today.zone").has_value());
    }

    void cacheClearEmptiesAndDeletesFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("DNSCache.db"));
        writeAll(path, "1.0.0.10.bl.test 18.07.2003 1\r\n");
        DNSCacheClass cache(m_logs);
        QVERIFY(cache.load(path));
        QCOMPARE(cache.count(), 1);
        QVERIFY(cache.clear());
        QCOMPARE(cache.count(), 0);
        // readAll() would give an empty array for an emptied file as well, so the deletion has to
        // be checked by existence.
        QVERIFY(!QFile::exists(path));
        QVERIFY(!cache.lookup("1.0.0.10.bl.test"));
        // The cache goes on after a clear: a new entry starts a new file.
        QVERIFY(cache.add("2.0.0.10.bl.test", "1", QDate(2003, 7, 18)));
        QCOMPARE(readAll(path), QByteArray("2.0.0.10.bl.test 18.07.2003 1\r\n"));
        QVERIFY(cache.clear());
        QVERIFY(cache.clear()); // nothing left to delete is no failure
    }

    // A line is an address, the byte 0x87 and a number. Blanks around the address are removed. A
    // missing or unreadable number counts as 0, which means disabled.
    void userLine_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<bool>("enabled");
        // The literal is split because a hex escape in C++ takes in every hex digit that follows:
        // "\x871" would be read as one escape and not as 0x87 and the character 1. The same split
        // is used wherever a digit or a letter from a to f comes after the separator.
        QTest::newRow("enabled") << QByteArray(" 10.0.0.1 \x87"
                                               "1")
                                 << QByteArray("10.0.0.1") << true;
        QTest::newRow("disabled") << QByteArray("10.0.0.2\x87"
                                                "0")
                                  << QByteArray("10.0.0.2") << false;
        QTest::newRow("not a number")
            << QByteArray("10.0.0.3\x87x") << QByteArray("10.0.0.3") << false;
        QTest::newRow("no separator") << QByteArray("10.0.0.4") << QByteArray("10.0.0.4") << false;
        // Not just 1 but other numbers than 0 enable a server too, here 7.
        QTest::newRow("other number") << QByteArray("10.0.0.5\x87"
                                                    "7")
                                      << QByteArray("10.0.0.5") << true;
    }
    void userLine()
    {
        QFETCH(QByteArray, line);
        const DnsServerEntry e = DnsServerLists::parseUserLine(line);
        QTEST(e.address, "address");
        QTEST(e.enabled, "enabled");
    }

    void userFileRoundTrip()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("UserDNS.db"));
        // One line ends in CRLF, one is empty and the last ends in a bare LF. The empty line must
        // not become a server, and saving turns the endings into CRLF.
        writeAll(path, "10.0.0.1\x87"
                       "1\r\n\r\n10.0.0.2\x87"
                       "0\n");
        DnsServerLists lists(m_logs);
        QVERIFY(lists.loadUserServers(path));
        const QList<DnsServerEntry> expected{{"10.0.0.1", true}, {"10.0.0.2", false}};
        QCOMPARE(lists.userServers(), expected);
        QVERIFY(lists.saveUserServers(path));
        QCOMPARE(readAll(path), QByteArray("10.0.0.1\x87"
                                           "1\r\n10.0.0.2\x87"
                                           "0\r\n"));
        // A failed load empties the list. Servers from the file loaded before must not stay behind
        // as if they came from the new one.
        QVERIFY(!lists.loadUserServers(dir.filePath(QStringLiteral("missing"))));
        QVERIFY(lists.userServers().isEmpty());
    }

    // The addresses come from the first file and the enabled flags from the second. Both are
    // temporary files, so the result does not depend on the machine the test runs on.
    void systemScan()
    {
        QTemporaryDir dir;
        const QString conf = dir.filePath(QStringLiteral("resolv.conf"));
        const QString win = dir.filePath(QStringLiteral("WinDNS.db"));
        writeAll(conf, "# comment\nsearch example\nnameserver 10.0.0.1\nnameserver  192.0.2.53 \n"
                       "nameserver 10.0.0.1\noptions ndots:1\n");
        writeAll(win, "[List]\r\n192.0.2.53=0\r\n10.0.0.9=1\r\n");
        DnsServerLists lists(m_logs);
        lists.scanSystemServers(conf, win);
        const QList<DnsServerEntry> expected{{"10.0.0.1", true}, {"192.0.2.53", false}};
        QCOMPARE(lists.systemServers(), expected);
        QCOMPARE(rblLogTexts(m_logs),
                 QByteArrayList({"Found 2 DNS servers:", "10.0.0.1", "192.0.2.53"}));
        // The file's flags stay where they are, those of servers not found now
        // included; a new server is added at the end.
        lists.setSystemServers({{"10.0.0.1", false}, {"192.0.2.53", true}});
        QVERIFY(lists.saveSystemFlags(win));
        QCOMPARE(readAll(win),
                 QByteArray("[List]\r\n192.0.2.53=1\r\n10.0.0.9=1\r\n10.0.0.1=0\r\n"));
        lists.scanSystemServers(conf, win);
        const QList<DnsServerEntry> reread{{"10.0.0.1", false}, {"192.0.2.53", true}};
        QCOMPARE(lists.systemServers(), reread);
        m_logs.clearAll();

        m_logs.clearAll();
        writeAll(conf, "# nothing\n");
        lists.scanSystemServers(conf, dir.filePath(QStringLiteral("none.db")));
        QVERIFY(lists.systemServers().isEmpty());
        QCOMPARE(rblLogTexts(m_logs), QByteArrayList({"No DNS servers found!"}));
    }

    // The order value decides which list comes first: 0 puts the user's servers before the
    // system's, 1 the other way round. Within each list the given order is kept.
    void serverOrder_data()
    {
        QTest::addColumn<int>("order");
        QTest::addColumn<bool>("useWin");
        QTest::addColumn<bool>("useUser");
        QTest::addColumn<QByteArrayList>("excluded");
        QTest::addColumn<QByteArrayList>("expected");
        QTest::newRow("user first")
            << 0 << true << true << QByteArrayList() << QByteArrayList({"U2", "W1", "W2"});
        QTest::newRow("windows first")
            << 1 << true << true << QByteArrayList() << QByteArrayList({"W1", "W2", "U2"});
        QTest::newRow("no windows")
            << 1 << false << true << QByteArrayList() << QByteArrayList({"U2"});
        QTest::newRow("no user") << 0 << true << false << QByteArrayList()
                                 << QByteArrayList({"W1", "W2"});
        QTest::newRow("excluded") << 0 << true << true << QByteArrayList({"W1", "U2"})
                                  << QByteArrayList({"W2"});
    }
    void serverOrder()
    {
        QFETCH(int, order);
        QFETCH(bool, useWin);
        QFETCH(bool, useUser);
        QFETCH(QByteArrayList, excluded);
        DnsServerLists lists(m_logs);
        // W3 and U1 are disabled, and the last user entry is enabled but has only blanks as its
        // address. None of these three may appear in any row's result.
        lists.setSystemServers({{"W1", true}, {"W3", false}, {"W2", true}});
        lists.setUserServers({{"U1", false}, {"U2", true}, {"  ", true}});
        // The exclusions apply to both lists: without W1 and U2 only W2 is left. DnsOrderSettings
        // is filled by position, and the two bools next to each other could be swapped without a
        // compiler error.
        QTEST(lists.order(DnsOrderSettings{useWin, useUser, order}, excluded), "expected");
    }

    // The value column is a zone's own line and dns its separate line of excluded servers. The
    // saved column is what formatZone() must write for the parsed zone, which is often not the
    // text that was read.
    void zoneValue_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("dns");
        QTest::addColumn<bool>("parses");
        QTest::addColumn<QByteArray>("saved");
        QTest::addColumn<int>("rate");
        QTest::addColumn<QByteArrayList>("excluded");
        // Only three fields are given. The missing ones are read as 0 and written out, so the
        // saved form has seven fields, and the blanks around the server are gone.
        QTest::newRow("short") << QByteArray("Spam list\x87 bl.zone.test \x87"
                                             "1")
                               << QByteArray() << true
                               << QByteArray("Spam list\x87"
                                             "bl.zone.test\x87"
                                             "1\x87"
                                             "0\x87"
                                             "0\x87"
                                             "0\x87"
                                             "0")
                               << 0 << QByteArrayList();
        // The rate is limited to the range 0 to 100, so 250 becomes 100 here and -5 becomes 0 in
        // the next row. The limited value is also the one that gets saved.
        QTest::newRow("rate 250") << QByteArray("n\x87s\x87"
                                                "1\x87"
                                                "1\x87"
                                                "0\x87"
                                                "1\x87"
                                                "250")
                                  << QByteArray() << true
                                  << QByteArray("n\x87s\x87"
                                                "1\x87"
                                                "1\x87"
                                                "0\x87"
                                                "1\x87"
                                                "100")
                                  << 100 << QByteArrayList();
        QTest::newRow("rate -5") << QByteArray("n\x87s\x87"
                                               "0\x87"
                                               "0\x87"
                                               "1\x87"
                                               "0\x87"
                                               "-5")
                                 << QByteArray() << true
                                 << QByteArray("n\x87s\x87"
                                               "0\x87"
                                               "0\x87"
                                               "1\x87"
                                               "0\x87"
                                               "0")
                                 << 0 << QByteArrayList();
        // The leading 1 in the dns text turns the selection on. The rest is trimmed, emptied of
        // blank entries, sorted and freed of duplicates: b, nothing, a, b becomes a, b.
        QTest::newRow("select dns") << QByteArray("n\x87s\x87"
                                                  "1")
                                    << QByteArray("1\x87 b \x87\x87"
                                                  "a\x87"
                                                  "b")
                                    << true
                                    << QByteArray("n\x87s\x87"
                                                  "1\x87"
                                                  "0\x87"
                                                  "0\x87"
                                                  "0\x87"
                                                  "0")
                                    << 0 << QByteArrayList({"a", "b"});
        // With a leading 0 the server named after it is ignored and the excluded list stays empty.
        // The value also has no third field, which is read as 0.
        QTest::newRow("select off") << QByteArray("n\x87s")
                                    << QByteArray("0\x87"
                                                  "a")
                                    << true
                                    << QByteArray("n\x87s\x87"
                                                  "0\x87"
                                                  "0\x87"
                                                  "0\x87"
                                                  "0\x87"
                                                  "0")
                                    << 0 << QByteArrayList();
        // The options field: IPv6 (1) and domain list (2); written only when set.
        QTest::newRow("ipv6 and domain options") << QByteArray("n\x87s\x87"
                                                               "1\x87"
                                                               "0\x87"
                                                               "0\x87"
                                                               "0\x87"
                                                               "5\x87"
                                                               "3")
                                                 << QByteArray() << true
                                                 << QByteArray("n\x87s\x87"
                                                               "1\x87"
                                                               "0\x87"
                                                               "0\x87"
                                                               "0\x87"
                                                               "5\x87"
                                                               "3")
                                                 << 5 << QByteArrayList();
        // Options of 0 are left out when saving, so eight fields come back as seven.
        QTest::newRow("options 0 not written") << QByteArray("n\x87s\x87"
                                                             "1\x87"
                                                             "0\x87"
                                                             "0\x87"
                                                             "0\x87"
                                                             "5\x87"
                                                             "0")
                                               << QByteArray() << true
                                               << QByteArray("n\x87s\x87"
                                                             "1\x87"
                                                             "0\x87"
                                                             "0\x87"
                                                             "0\x87"
                                                             "5")
                                               << 5 << QByteArrayList();
        QTest::newRow("no separator") << QByteArray("name only") << QByteArray() << false
                                      << QByteArray() << 0 << QByteArrayList();
        // A zone needs both a name and a server. The last row shows that a server made of blanks
        // only counts as empty.
        QTest::newRow("empty name")
            << QByteArray("\x87s\x87"
                          "1")
            << QByteArray() << false << QByteArray() << 0 << QByteArrayList();
        QTest::newRow("empty server")
            << QByteArray("n\x87  \x87"
                          "1")
            << QByteArray() << false << QByteArray() << 0 << QByteArrayList();
    }
    void zoneValue()
    {
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, dns);
        QFETCH(bool, parses);
        const auto z = RBLServersClass::parseZone(value, dns);
        QCOMPARE(z.has_value(), parses);
        if (!z)
            return;
        QTEST(RBLServersClass::formatZone(*z), "saved");
        QTEST(z->rate, "rate");
        QTEST(z->excluded, "excluded");
        // The expected options come from the input itself, as the eighth field. In rows with fewer
        // fields value(7) gives an empty array, toInt() makes that 0, and both flags must be off;
        // a 3 sets both.
        const int options = value.split('\x87').value(7).toInt();
        QCOMPARE(z->ipv6, bool(options & 1));
        QCOMPARE(z->isDomainList(), bool(options & 2));
    }

    void zoneFileRoundTrip()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("RBLServers.db"));
        // The keys are 7, x and 3, so they are neither sorted nor all numbers. The line with x is
        // skipped, and the entry under [DNS] belongs to the zone with the same key, here 3.
        writeAll(path, "[RBLServers]\r\n7=First\x87"
                       "a.test\x87"
                       "1\x87"
                       "1\x87"
                       "0\x87"
                       "0\x87"
                       "30\r\n"
                       "x=bad\r\n3=Second\x87"
                       "b.test\x87"
                       "0\r\n[DNS]\r\n3=1\x87"
                       "10.0.0.2\x87"
                       "10.0.0.1\r\n");
        RBLServersClass zones(m_logs);
        QVERIFY(zones.load(path));
        QCOMPARE(zones.count(), 2);
        // The zones stand in the order of the file and not of their keys: First with key 7 comes
        // before Second with key 3.
        const auto list = zones.zones();
        QCOMPARE(list[0].name, QByteArray("First"));
        QVERIFY(list[0].enabled && list[0].soaCheck && !list[0].nsCheck);
        QCOMPARE(list[0].rate, 30);
        QVERIFY(list[1].selectDns);
        QCOMPARE(list[1].excluded, QByteArrayList({"10.0.0.1", "10.0.0.2"}));
        // The list as loaded: its own file keeps what the loader skipped.
        const QByteArray written = readAll(path);
        // Saving to the file the list came from must keep its bytes: the keys 7 and 3, the x line
        // and the short form of the second zone.
        QVERIFY(zones.save(path));
        QCOMPARE(readAll(path), written);
        const QString copy = dir.filePath(QStringLiteral("Copy.db"));
        QVERIFY(zones.save(copy));
        // A new file is written from scratch. The zones are numbered from 0, so Second moves from
        // key 3 to 1, and its [DNS] line has to move with it or it would no longer match. First
        // has no server selection and gets no such line.
        QCOMPARE(readAll(copy), QByteArray("[RBLServers]\r\n0=First\x87"
                                           "a.test\x87"
                                           "1\x87"
                                           "1\x87"
                                           "0\x87"
                                           "0\x87"
                                           "30\r\n"
                                           "1=Second\x87"
                                           "b.test\x87"
                                           "0\x87"
                                           "0\x87"
                                           "0\x87"
                                           "0\x87"
                                           "0\r\n"
                                           "[DNS]\r\n1=1\x87"
                                           "10.0.0.1\x87"
                                           "10.0.0.2\r\n"));
        // Unlike the cache and the user's server list, a missing zone file counts as a successful
        // load. It leaves an empty list, so the zones loaded before are gone.
        QVERIFY(zones.load(dir.filePath(QStringLiteral("missing.db"))));
        QCOMPARE(zones.count(), 0);
    }

    // An IPv4 address has its four parts reversed in front of the zone. With an empty or
    // unreadable address the whole name is empty, not just the zone alone, so a caller can tell
    // that there is nothing to ask.
    void queryName_data()
    {
        QTest::addColumn<QByteArray>("ip");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("reversed") << QByteArray("192.0.2.7")
                                  << QByteArray("7.2.0.192.bl.zone.test");
        QTest::newRow("pre-check") << QByteArray() << QByteArray();
        // RFC 5782 section 2.4: every nibble, the last first.
        QTest::newRow("ipv6 nibbles")
            << QByteArray("2001:db8:1:2:3:4:567:89ab")
            << QByteArray(
                   "b.a.9.8.7.6.5.0.4.0.0.0.3.0.0.0.2.0.0.0.1.0.0.0.8.b.d.0.1.0.0.2.bl.zone.test");
        QTest::newRow("ipv6 compressed")
            << QByteArray("2a01::1")
            << QByteArray(
                   "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.1.0.a.2.bl.zone.test");
        QTest::newRow("no address") << QByteArray("2a01:::1") << QByteArray();
    }
    void queryName()
    {
        QFETCH(QByteArray, ip);
        QTEST(RBLServersClass::queryName(ip, "bl.zone.test"), "expected");
    }

    void statistics()
    {
        RBLServerInfo a;
        a.name = "Alpha";
        a.enabled = true;
        RBLServerInfo b;
        b.name = "Beta";
        RBLServersClass zones(m_logs);
        zones.replace({a, b});
        // The samples are added through a after replace() has taken the zones, and still show up
        // in the list. A copied zone therefore shares its statistics object with the original, and
        // a deep copy would break this.
        a.statistics->addA(10);
        a.statistics->addA(20);
        a.statistics->addError();
        // The average is (10 + 20) / 2 = 15. The error is counted on its own and does not pull the
        // average down.
        QCOMPARE(zones.statistics(0).averageA, 15.0);
        // -1 means that there are no samples, which keeps it apart from a real average of 0.
        QCOMPARE(zones.statistics(0).averageTxt, -1.0);
        QCOMPARE(zones.statistics(0).errors, qint64(1));
        // The averages are printed without decimals, and the -1 for no samples is shown as it is.
        // Beta, which was neither enabled here nor given samples, has no row.
        QCOMPARE(zones.statisticsTable(),
                 "Name                     A        T       E\r\n" + QByteArray(43, '-') +
                     "\r\nAlpha                      15       -1    1\r\n");
        // A reset brings back the state without samples, so the average is -1 again and not 0.
        zones.resetStatistics();
        QCOMPARE(zones.statistics(0).averageA, -1.0);
        QCOMPARE(zones.statistics(0).errors, qint64(0));
    }
};

// The guiless main creates a QCoreApplication, so the tests run without a display. The moc file
// has to be included below because the class with Q_OBJECT is defined in this source file and not
// in a header.
QTEST_GUILESS_MAIN(TestDnsFiles)
#include "tst_dnsfiles.moc"
