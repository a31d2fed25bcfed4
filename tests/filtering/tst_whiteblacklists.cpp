// SPDX-License-Identifier: GPL-3.0-or-later
// The IP and e-mail lists: files, matching, masks, the editors' entry rules,
// and replacement while a reader walks a list.
#include "EMailList.h"
#include "IPList.h"
#include "ListEntryRules.h"
#include "TestFiles.h"
#include "WhiteBlackLists.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <thread>

namespace {

// Builds a list from pairs of entry text and comment. Order matters, since find() reports the
// first entry that matches.
IPList ipList(const QList<QPair<QByteArray, QByteArray>> &entries)
{
    IPList l;
    for (const auto &e : entries)
        l.append(e.first, e.second);
    return l;
}

} // namespace

// Covers the lists from single entries up to the set of four. Matching is checked first, then
// reading and writing the files, the rules that turn typed input into entries, and last the
// sharing of a list between threads. File tests work in temporary folders that vanish with the
// test, so no test depends on another having run.
class TestWhiteBlackLists : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void findIP_data()
    {
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<int>("index");
        QTest::newRow("first match wins over a later exact one") << QByteArray("10.1.2.3") << 1;
        QTest::newRow("in the /8 only") << QByteArray("10.200.0.1") << 1;
        QTest::newRow("exact entry") << QByteArray("192.0.2.9") << 3;
        QTest::newRow("nothing") << QByteArray("11.0.0.1") << 0;
    }
    void findIP()
    {
        QFETCH(QByteArray, address);
        QFETCH(int, index);
        // The last entry cannot be read as an address and must simply be passed over.
        const IPList l = ipList({{"10.0.0.0/255.0.0.0", "office"},
                                 {"10.1.2.3/255.255.255.255", "gateway"},
                                 {"192.0.2.9/255.255.255.255", "one"},
                                 {"garbage", "never"}});
        IPOctets o{};
        QVERIFY(ParseIPAddress(address, o));
        QCOMPARE(l.find(o), index);
        // find() counts from 1 so that 0 can mean no match, while comment() counts from 0.
        if (address == "10.1.2.3")
            QCOMPARE(l.comment(index - 1), QByteArray("office"));
    }

    // Each number of an entry is read as "%d" reads it.
    void entryNumbersAsScanned_data()
    {
        // Each row has one address the entry must match and one it must not. The second shows that
        // the numbers were really read and the entry does not match everything.
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<IPOctets>("matched");
        QTest::addColumn<IPOctets>("missed");
        QTest::newRow("sign") << QByteArray("+10.0.+0.1/255.255.255.255") << IPOctets{10, 0, 0, 1}
                              << IPOctets{10, 0, 0, 2};
        QTest::newRow("blanks before a number") << QByteArray(" 10. 0.\t0.1/ 255.255.255.255")
                                                << IPOctets{10, 0, 0, 1} << IPOctets{11, 0, 0, 1};
        QTest::newRow("leading zeros are decimal")
            << QByteArray("010.0.0.011/255.255.255.255") << IPOctets{10, 0, 0, 11}
            << IPOctets{8, 0, 0, 9};
        // The mask clears the first number on both sides, so -1 does no harm and any first octet
        // fits. The other three are still compared.
        QTest::newRow("negative octet under a zero mask")
            << QByteArray("-1.2.3.4/0.255.255.255") << IPOctets{77, 2, 3, 4}
            << IPOctets{77, 2, 3, 5};
    }
    void entryNumbersAsScanned()
    {
        QFETCH(QByteArray, entry);
        QFETCH(IPOctets, matched);
        QFETCH(IPOctets, missed);
        const IPList l = ipList({{entry, "x"}});
        QCOMPARE(l.find(matched), 1);
        QCOMPARE(l.find(missed), 0);
    }

    // Entries that are incomplete or that no address can satisfy. They stay in the list but take
    // no part in matching.
    void entriesThatNeverMatch_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::newRow("no mask") << QByteArray("1.2.3.4");
        QTest::newRow("seven numbers") << QByteArray("1.2.3.4/255.255.255");
        QTest::newRow("bits no octet has") << QByteArray("300.2.3.4/511.0.0.0");
        QTest::newRow("empty") << QByteArray();
    }
    void entriesThatNeverMatch()
    {
        QFETCH(QByteArray, entry);
        const IPList l = ipList({{entry, "x"}});
        for (const IPOctets &o :
             {IPOctets{1, 2, 3, 4}, IPOctets{44, 2, 3, 4}, IPOctets{0, 0, 0, 0}})
            QCOMPARE(l.find(o), 0);
    }

    // With every mask bit clear nothing is left to compare, so both ends of the address space
    // match.
    void zeroMaskMatchesEverything()
    {
        const IPList l = ipList({{"0.0.0.0/0.0.0.0", "all"}});
        for (const IPOctets &o :
             {IPOctets{0, 0, 0, 0}, IPOctets{255, 255, 255, 255}, IPOctets{127, 0, 0, 1}})
            QCOMPARE(l.find(o), 1);
    }

    void ipFileRoundTrip()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("WhiteList.db"));
        // Mixes CRLF, a bare LF and a bare CR as line ends, plus a blank line that must not become
        // an entry. The comment begins after the first blank of a line, and blanks inside it are
        // kept.
        const QByteArray text = "192.168.1.0/255.255.255.0 home net\r\n"
                                "\r\n"
                                "10.0.0.1/255.255.255.255\n" // no comment, LF only
                                "10.0.0.2/255.255.255.255 \r"
                                "8.8.8.8/255.255.255.255 \xc4\xee\xec  two  blanks\r\n";
        writeFile(path, text);
        const IPList l = LoadIPList(path);
        QCOMPARE(l.count(), 4);
        QCOMPARE(l.entry(0), QByteArray("192.168.1.0/255.255.255.0"));
        QCOMPARE(l.comment(0), QByteArray("home net"));
        QCOMPARE(l.comment(1), QByteArray());
        QCOMPARE(l.comment(2), QByteArray());
        QCOMPARE(l.comment(3), QByteArray("\xc4\xee\xec  two  blanks"));
        QVERIFY(SaveIPList(path, l));
        // Saving does not give back the input bytes: each line now ends in CRLF, the blank line is
        // gone, and the blank after the entry is written even when the comment is empty.
        QCOMPARE(readFile(path),
                 QByteArray("192.168.1.0/255.255.255.0 home net\r\n"
                            "10.0.0.1/255.255.255.255 \r\n"
                            "10.0.0.2/255.255.255.255 \r\n"
                            "8.8.8.8/255.255.255.255 \xc4\xee\xec  two  blanks\r\n"));
        // A missing file loads as an empty list and not as an error.
        QCOMPARE(LoadIPList(dir.filePath(QStringLiteral("missing.db"))).count(), 0);
    }

    void unwritableFileIsReported()
    {
        QString error;
        QVERIFY(!SaveIPList(QStringLiteral("/nonexistent-dir/x.db"), IPList(), &error));
        // The message has to name the path, so the user can tell which file failed.
        QVERIFY(error.contains(QStringLiteral("/nonexistent-dir/x.db")));
        QTemporaryDir dir;
        WhiteBlackLists lists;
        QVERIFY(!lists.save(dir.filePath(QStringLiteral("no/such")), &error));
        // Three line breaks separate four messages, so saving goes on to the remaining files after
        // the first one fails.
        QCOMPARE(error.count(QLatin1Char('\n')), 3); // all four files named
    }

    // Position 0 looks in the sender and position 1 in the recipients. Any text around the address
    // is allowed, since an entry matches wherever it occurs.
    void findEMail_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<QByteArray>("sender");
        QTest::addColumn<QByteArray>("recipients");
        QTest::addColumn<bool>("found");
        QTest::newRow("sender upper case") << 0 << QByteArray("SHOP@x.org") << QByteArray() << true;
        QTest::newRow("sender mixed case")
            << 0 << QByteArray("\"Big Shop\" <a@b>") << QByteArray() << true;
        QTest::newRow("sender entry ignores recipients")
            << 0 << QByteArray("a@b") << QByteArray("shop@x") << false;
        QTest::newRow("recipient in CC part")
            << 1 << QByteArray() << QByteArray("me@home; Shop@x.org") << true;
        QTest::newRow("recipient entry ignores sender")
            << 1 << QByteArray("shop@x") << QByteArray("me@home") << false;
        // Both texts contain the address, so only the unknown position can keep this entry from
        // matching.
        QTest::newRow("unknown position") << 2 << QByteArray("shop") << QByteArray("shop") << false;
    }
    void findEMail()
    {
        QFETCH(int, position);
        QFETCH(QByteArray, sender);
        QFETCH(QByteArray, recipients);
        QFETCH(bool, found);
        EMailList l;
        // An empty address occurs in any text. Standing first, this entry would win every search
        // if it were not skipped, and its comment would give it away.
        l.append({"", "empty never matches", 0});
        l.append({"shop", "c", position});
        const std::optional<EMailInfo> e = l.find(sender, recipients);
        QCOMPARE(e.has_value(), found);
        if (e)
            QCOMPARE(e->Comment, QByteArray("c"));
        // The same search is repeated with the index built, and must return the same entry or
        // again none.
        l.buildIndex();
        QCOMPARE(l.find(sender, recipients), e);
    }

    // The one-pass search finds the entry the walk in list order finds: the
    // first whose address occurs, with repeated addresses, both positions,
    // unknown positions, empty addresses and letter case in the mix.
    void indexedFindAgreesWithTheWalk()
    {
        QRandomGenerator rng(7);
        // A small alphabet makes repeated addresses and chance matches frequent. It holds both
        // cases of each letter, with 0xC0 and 0xE0 as the Cyrillic pair.
        const QByteArray letters = "abAB@.\xc0\xe0";
        // Gives 0 to most - 1 bytes, so word(4) makes addresses of up to three bytes, some of them
        // empty.
        auto word = [&](int most) {
            QByteArray w;
            for (int n = int(rng.bounded(most)); n > 0; --n)
                w += letters[int(rng.bounded(letters.size()))];
            return w;
        };
        for (int round = 0; round < 20; ++round) {
            EMailList l;
            // The comment is the entry's number in the list, so it still tells entries apart when
            // their addresses repeat. Positions run from 0 to 2, and 2 is the unknown one.
            for (int i = 0, n = int(rng.bounded(1, 60)); i < n; ++i)
                l.append({word(4), QByteArray::number(i), int(rng.bounded(3))});
            // The copy is taken before the index is built, which leaves the first list to be
            // searched by the plain walk.
            EMailList indexed = l;
            indexed.buildIndex();
            for (int t = 0; t < 50; ++t) {
                const QByteArray sender = word(12);
                const QByteArray recipients = word(12);
                const std::optional<EMailInfo> walked = l.find(sender, recipients);
                const std::optional<EMailInfo> found = indexed.find(sender, recipients);
                // Comparing comments shows which entry was found, not just that one was. "none"
                // stands for no match and cannot be mistaken for a number.
                QCOMPARE(found ? found->Comment : QByteArray("none"),
                         walked ? walked->Comment : QByteArray("none"));
            }
            // An entry appended later is found: the index goes with the append.
            indexed.append({"zz", "late", 0});
            // The letter z is not in the alphabet above, so no random entry can match first. An
            // index kept from before the append would miss the new entry.
            QCOMPARE(indexed.find("zz", {})->Comment, QByteArray("late"));
        }
    }

    // The entry is upper case and the sender lower case, both in Windows-1251, so folding only the
    // ASCII letters would not find it.
    void cyrillicAddressIgnoresCase()
    {
        EMailList l;
        l.append({"\xcc\xc0\xc3\xc0\xc7\xc8\xcd", "", 0}); // МАГАЗИН
        QVERIFY(l.find("\xec\xe0\xe3\xe0\xe7\xe8\xed@example.ru", {}));
    }

    // A line holds address, comment and position, separated by the byte 0x87. Missing fields take
    // an empty comment and position 0.
    void emailFileLines_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<QByteArray>("comment");
        QTest::addColumn<int>("position");
        QTest::newRow("no separator")
            << QByteArray("a@b") << QByteArray("a@b") << QByteArray() << 0;
        QTest::newRow("one separator")
            << QByteArray("a@b\x87note") << QByteArray("a@b") << QByteArray("note") << 0;
        // The literal is split because a hex escape takes in every hex digit that follows: "\x871"
        // would be read as one escape.
        QTest::newRow("full") << QByteArray("a@b\x87note x\x87"
                                            "1")
                              << QByteArray("a@b") << QByteArray("note x") << 1;
        // A position that is not a number becomes 0, so the entry is kept and looks in the sender.
        QTest::newRow("bad position")
            << QByteArray("a@b\x87n\x87z") << QByteArray("a@b") << QByteArray("n") << 0;
    }
    void emailFileLines()
    {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, address);
        QFETCH(QByteArray, comment);
        QFETCH(int, position);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("EMailBlackList.db"));
        // The extra blank line must not be loaded as a second entry.
        writeFile(path, line + "\r\n\r\n");
        const EMailList l = LoadEMailList(path);
        QCOMPARE(l.count(), 1);
        QCOMPARE(l.entry(0), (EMailInfo{address, comment, position}));
        QVERIFY(SaveEMailList(path, l));
        // All three fields are written even if the line read had fewer: "a@b" comes back with two
        // separators and a 0.
        QCOMPARE(readFile(path),
                 address + '\x87' + comment + '\x87' + QByteArray::number(position) + "\r\n");
    }

    void masks_data()
    {
        QTest::addColumn<int>("prefix");
        QTest::addColumn<QByteArray>("mask");
        QTest::newRow("0") << 0 << QByteArray("0.0.0.0");
        QTest::newRow("8") << 8 << QByteArray("255.0.0.0");
        QTest::newRow("24") << 24 << QByteArray("255.255.255.0");
        // 25 bits are three full octets and the top bit of the fourth, which is 128.
        QTest::newRow("25") << 25 << QByteArray("255.255.255.128");
        QTest::newRow("32") << 32 << QByteArray("255.255.255.255");
    }
    void masks()
    {
        QFETCH(int, prefix);
        QFETCH(QByteArray, mask);
        // Both directions are checked on the same pair, so the two functions must undo each other
        // for these masks.
        QCOMPARE(PrefixToMask(prefix), mask);
        QCOMPARE(MaskToPrefix(mask), prefix);
    }
    void maskToPrefixOddities()
    {
        // Only the leading run of set bits counts. Counting every set bit would give 16 here. Text
        // that is not a mask yields 0, the same result as 0.0.0.0.
        QCOMPARE(MaskToPrefix("255.0.255.0"), 8);
        QCOMPARE(MaskToPrefix("not a mask"), 0);
    }

    // Each row is one filled-in form, with the entries it should produce or the error it should
    // show. Fields that do not matter for the chosen kind are left empty or zero.
    void ipEntries_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<QByteArray>("last");
        QTest::addColumn<int>("subnet");
        QTest::addColumn<QByteArray>("mask");
        QTest::addColumn<bool>("cidr");
        QTest::addColumn<QByteArrayList>("entries");
        QTest::addColumn<QByteArray>("error");
        const QByteArray none;
        // The blanks around the typed address must be gone from the entry.
        QTest::newRow("one IP") << int(IPEntryKind::OneIP) << QByteArray(" 10.0.0.7 ") << none << 0
                                << none << false << QByteArrayList{"10.0.0.7/255.255.255.255"}
                                << none;
        QTest::newRow("subnet typed")
            << int(IPEntryKind::Subnet) << QByteArray("10.1.0.0") << none << 0
            << QByteArray("255.255.0.0") << false << QByteArrayList{"10.1.0.0/255.255.0.0"} << none;
        // With CIDR chosen the mask field holds a bit count. 20 bits are two full octets and the
        // upper four bits of the third, which is 240.
        QTest::newRow("subnet CIDR")
            << int(IPEntryKind::Subnet) << QByteArray("10.1.0.0") << none << 0 << QByteArray("20")
            << true << QByteArrayList{"10.1.0.0/255.255.240.0"} << none;
        // A fixed class brings its own mask, so the text left in the mask field is neither used
        // nor reported.
        QTest::newRow("class C") << int(IPEntryKind::Subnet) << QByteArray("192.168.7.0") << none
                                 << int(SubnetChoice::ClassC) << QByteArray("junk") << false
                                 << QByteArrayList{"192.168.7.0/255.255.255.0"} << none;
        // The range must carry into the third octet: 250 to 255 gives six entries and 0 to 2 three
        // more.
        QTest::newRow("range over an octet")
            << int(IPEntryKind::Range) << QByteArray("10.0.0.250") << QByteArray("10.0.1.2") << 0
            << none << false
            << QByteArrayList{"10.0.0.250/255.255.255.255", "10.0.0.251/255.255.255.255",
                              "10.0.0.252/255.255.255.255", "10.0.0.253/255.255.255.255",
                              "10.0.0.254/255.255.255.255", "10.0.0.255/255.255.255.255",
                              "10.0.1.0/255.255.255.255",   "10.0.1.1/255.255.255.255",
                              "10.0.1.2/255.255.255.255"}
            << none;
        // The last address is the largest 32-bit number. A 32-bit counter that runs while it is
        // not above the end would wrap to 0 and never stop.
        QTest::newRow("range at the top of the space")
            << int(IPEntryKind::Range) << QByteArray("255.255.255.254")
            << QByteArray("255.255.255.255") << 0 << none << false
            << QByteArrayList{"255.255.255.254/255.255.255.255", "255.255.255.255/255.255.255.255"}
            << none;
        // A range that runs backwards is no error; it just yields no entries.
        QTest::newRow("reversed range adds nothing")
            << int(IPEntryKind::Range) << QByteArray("10.0.0.9") << QByteArray("10.0.0.1") << 0
            << none << false << QByteArrayList{} << none;
        // The size has to be refused up front, since this range would otherwise expand to over
        // four billion entries.
        QTest::newRow("range too large")
            << int(IPEntryKind::Range) << QByteArray("0.0.0.0") << QByteArray("255.255.255.255")
            << 0 << none << false << QByteArrayList{} << QByteArray(kRangeTooLarge);
        QTest::newRow("not an IP") << int(IPEntryKind::OneIP) << QByteArray("10.0.0") << none << 0
                                   << none << false << QByteArrayList{} << QByteArray(kNotAnIp);
        QTest::newRow("octet above 255")
            << int(IPEntryKind::OneIP) << QByteArray("10.0.0.256") << none << 0 << none << false
            << QByteArrayList{} << QByteArray(kNotAnIp);
        QTest::newRow("not a mask")
            << int(IPEntryKind::Subnet) << QByteArray("10.0.0.0") << none << 0
            << QByteArray("255.255") << false << QByteArrayList{} << QByteArray(kNotAMask);
        QTest::newRow("CIDR out of range")
            << int(IPEntryKind::Subnet) << QByteArray("10.0.0.0") << none << 0 << QByteArray("33")
            << true << QByteArrayList{} << QByteArray(kNotAMask);
    }
    void ipEntries()
    {
        QFETCH(int, kind);
        QFETCH(QByteArray, address);
        QFETCH(QByteArray, last);
        QFETCH(int, subnet);
        QFETCH(QByteArray, mask);
        QFETCH(bool, cidr);
        QFETCH(QByteArrayList, entries);
        QFETCH(QByteArray, error);
        IPEntryInput in;
        in.kind = IPEntryKind(kind);
        in.address = address;
        in.lastAddress = last;
        in.subnet = SubnetChoice(subnet);
        in.mask = mask;
        in.useCIDR = cidr;
        // Longer than the limit on purpose. The size check below runs for failing rows too, so the
        // comment is cut whether or not the entry is accepted.
        in.comment = QByteArray(150, 'c');
        const IPEntryResult r = MakeIPEntries(in);
        QCOMPARE(r.error, error);
        QCOMPARE(r.entries, entries);
        QCOMPARE(r.comment.size(), kMaxCommentLength);
        // A field is marked as faulty exactly when there is an error text, so an editor can rely
        // on either one.
        QCOMPARE(r.faultyField == IPEntryResult::None, error.isEmpty());
    }

    void largestRangeIsAccepted()
    {
        IPEntryInput in;
        in.kind = IPEntryKind::Range;
        in.address = "10.0.0.0";
        in.lastAddress = "10.0.255.255";
        const IPEntryResult r = MakeIPEntries(in);
        QVERIFY(r.error.isEmpty());
        QCOMPARE(r.entries.size(), qsizetype(kMaxRangeEntries));
        in.lastAddress = "10.1.0.0";
        QCOMPARE(MakeIPEntries(in).error, QByteArray(kRangeTooLarge));
    }

    void describeEntry_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("subnet");
        QTest::newRow("one") << QByteArray("1.2.3.4/255.255.255.255") << int(IPEntryKind::OneIP)
                             << int(SubnetChoice::Custom);
        QTest::newRow("A") << QByteArray("10.0.0.0/255.0.0.0") << int(IPEntryKind::Subnet)
                           << int(SubnetChoice::ClassA);
        QTest::newRow("C") << QByteArray("10.0.0.0/255.255.255.0") << int(IPEntryKind::Subnet)
                           << int(SubnetChoice::ClassC);
        QTest::newRow("custom") << QByteArray("10.0.0.0/255.255.240.0") << int(IPEntryKind::Subnet)
                                << int(SubnetChoice::Custom);
    }
    void describeEntry()
    {
        QFETCH(QByteArray, entry);
        QFETCH(int, kind);
        QFETCH(int, subnet);
        const IPEntryInput in = DescribeIPEntry(entry, "c");
        QCOMPARE(int(in.kind), kind);
        QCOMPARE(int(in.subnet), subnet);
    }

    void emailEntry()
    {
        EMailInfo e;
        QByteArray error;
        // Emptiness is judged on the text as typed, before trimming. That is why nothing typed is
        // refused here while blanks alone are accepted further down.
        QVERIFY(!MakeEMailEntry("", "c", 0, e, &error));
        QCOMPARE(error, QByteArray(kEMailEmpty));
        QVERIFY(MakeEMailEntry("  spam@x.org ", "c", 1, e, &error));
        QCOMPARE(e, (EMailInfo{"spam@x.org", "c", 1}));
        QVERIFY(MakeEMailEntry("   ", "", 0, e, &error)); // as typed: blanks pass, match nothing
        QVERIFY(e.Address.isEmpty());
    }

    // Just two of the four files exist, so the other two lists must load as empty without
    // disturbing these.
    void loadAllFromDbFolder()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("BlackList.db")), "1.2.3.4/255.255.255.255 bad\r\n");
        writeFile(dir.filePath(QStringLiteral("EMailWhiteList.db")), "friend@x\x87\x87"
                                                                     "0\r\n");
        WhiteBlackLists lists;
        lists.load(dir.path());
        // The lists are read through a snapshot, which holds all four together.
        ListsSnapshot s = lists.snapshot();
        QCOMPARE(s.whiteIP->count(), 0);
        QCOMPARE(s.blackIP->find({1, 2, 3, 4}), 1);
        QCOMPARE(s.whiteEMail->count(), 1);
        QCOMPARE(s.blackEMail->count(), 0);
        QVERIFY(lists.save(dir.path()));
        QCOMPARE(readFile(dir.filePath(QStringLiteral("WhiteList.db"))), QByteArray());
        // The saved line equals the loaded one, with both separators present around an empty
        // comment.
        QCOMPARE(readFile(dir.filePath(QStringLiteral("EMailWhiteList.db"))),
                 QByteArray("friend@x\x87\x87"
                            "0\r\n"));
    }

    // A reader keeps walking the list it took while the main thread replaces
    // it over and over: it always sees one list whole (every entry matching
    // its own generation), never a mixture or freed memory.
    void readerSeesOldOrNewListWhole()
    {
        WhiteBlackLists lists;
        // The reader thread and the main thread both use these while the other is running, so they
        // have to be atomic.
        std::atomic<bool> done{false};
        std::atomic<int> torn{0}, walks{0};
        std::thread reader([&] {
            while (!done) {
                // One snapshot is taken per walk and held until the walk ends, which keeps the
                // list alive after it is replaced. Taking a new one inside the loop could compare
                // entries of two different lists.
                const ListsSnapshot s = lists.snapshot();
                const IPList &l = *s.blackIP;
                // Entry 0 is the reference for the rest. The empty list in place before the first
                // replacement skips the loop.
                for (qsizetype i = 1; i < l.count(); ++i) {
                    if (l.comment(i) != l.comment(0))
                        ++torn;
                }
                ++walks;
            }
        });
        for (int gen = 0; gen < 300; ++gen) {
            IPList l;
            // All 200 entries carry the generation number as their comment, so two different
            // comments in one walk would prove a mixture.
            for (int i = 0; i < 200; ++i)
                l.append("10.0.0." + QByteArray::number(i) + "/255.255.255.255",
                         QByteArray::number(gen));
            lists.setBlackIP(std::move(l));
        }
        // The replacements may be over before the reader has been given much time, so the test
        // waits up to five seconds for more than ten full walks.
        const bool walked = QTest::qWaitFor([&] { return walks > 10; }, 5000);
        // The reader is stopped and joined before any check. A failing QVERIFY returns at once,
        // and destroying a thread that is still joinable ends the program; the reader also uses
        // local variables of this function.
        done = true;
        reader.join();
        QVERIFY(walked);
        QCOMPARE(torn.load(), 0);
        QVERIFY(walks > 0);
    }
};

QTEST_GUILESS_MAIN(TestWhiteBlackLists)
#include "tst_whiteblacklists.moc"
