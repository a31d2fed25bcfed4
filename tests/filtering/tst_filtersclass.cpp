// SPDX-License-Identifier: GPL-3.0-or-later
// Filters.db: load with its defaults and numbering rules, exact save, account
// renames, and what a hand-made or damaged file gives.
#include "EditFiltersClass.h"
#include "FilterFile.h"
#include "FiltersClass.h"
#include "KeptTexts.h"
#include "RecordingPrompt.h"
#include "StoredFiles.h"
#include "TMyBigIni.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QByteArray S = QByteArrayLiteral("\x87"); // field separator

// A file that cannot be opened gives an empty array, just as an empty file does, so a caller that
// must tell the two apart needs a second check.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each call replaces the whole content, and a short write counts as failure. The file is closed
// when f goes out of scope, before the caller goes on to read the path.
bool writeAll(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// A file of one filter section with the given lines.
QByteArray section(int n, const QList<QByteArray> &lines)
{
    // The caller picks the section number, so a test can leave gaps. section(0, {"Name=a"}) gives
    // "[Filter0]\r\nName=a\r\n", with no blank line between joined sections, which is the layout
    // the exact save test compares byte by byte.
    QByteArray out = "[Filter" + QByteArray::number(n) + "]\r\n";
    for (const QByteArray &l : lines)
        out += l + "\r\n";
    return out;
}

// Builds the value part of a SetN_M line: text, area and presence with S between them, the
// presence always as one character.
QByteArray signal(const QByteArray &text, int area, bool presence)
{
    return text + S + QByteArray::number(area) + S + (presence ? "1" : "0");
}

} // namespace

// Most tests follow one path: build file bytes with section() and signal(), load them through
// loaded(), then check the list, or save it and read the file or a second list. They share one
// temporary folder and one Filters.db in it, so a test that depends on the file's state has to
// write or remove it first. The unreadable mark of StoredFiles outlives a single list, so the
// tests that cause it end with StoredFiles::reset().
class TestFiltersClass : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString path() const { return m_dir.filePath(QStringLiteral("Filters.db")); }

    // Hands back the same list so that a call can go on with .filter(0). The reference got that
    // way points into the caller's list, which has to stay alive. The result of load() is dropped
    // here; tests that need it call load() themselves.
    FiltersClass &loaded(FiltersClass &list, const QByteArray &file)
    {
        // The QVERIFY macros leave with a plain return, which does not compile in a function that
        // returns a reference, so a failed write ends the program instead.
        if (!writeAll(path(), file))
            qFatal("cannot write the test file");
        list.load(path());
        return list;
    }

private Q_SLOTS:
    void missingFileGivesEmptyListAndNoFile()
    {
        FiltersClass list;
        // Gives load() something to clear: a load that only appended would leave a count of 1.
        list.add("left over");
        list.load(m_dir.filePath(QStringLiteral("none.db")));
        QCOMPARE(list.count(), 0);
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("none.db"))));
        // Here the file exists but has zero bytes, which must give the same empty list as no file.
        loaded(list, {});
        QCOMPARE(list.count(), 0);
    }

    void loadStopsAtFirstMissingSection()
    {
        FiltersClass list;
        // Three sections are in the file, but number 2 is missing, so the scan ends there and
        // [Filter3] is never reached.
        loaded(list, section(0, {"Name=a"}) + section(1, {"Name=b"}) + section(3, {"Name=d"}));
        QCOMPARE(list.count(), 2);
        QCOMPARE(list.name(0), QByteArray("a"));
        QCOMPARE(list.name(1), QByteArray("b"));
    }

    // These are the values for keys absent from a file. They differ on purpose of the test from
    // those of add(), checked in the next test: a bare section is disabled and set to delete, a
    // filter made by add() is enabled and leaves mail on the server. Changing one set must not
    // change the other.
    void missingKeysTakeTheFileDefaults()
    {
        FiltersClass list;
        loaded(list, section(0, {"Name=bare"}));
        const FilterInfo &f = list.filter(0);
        QCOMPARE(f.Enabled, false);
        QCOMPARE(f.Action, int(FilterInfo::DeleteFromServer));
        QCOMPARE(f.Encoding, int(FilterInfo::Win1251));
        QCOMPARE(f.CaseSensitive, true);
        QCOMPARE(f.MinSizeUnit, 1);
        QCOMPARE(f.MaxSizeUnit, 1);
        QCOMPARE(f.BeginTime, QTime(0, 0, 0));
        QCOMPARE(f.EndTime, QTime(23, 59, 59));
        QCOMPARE(f.Accounts, kAllAccounts);
        QCOMPARE(f.SetCount, 0);
    }

    void newFilterHasTheEditorDefaults()
    {
        FiltersClass list;
        const FilterInfo &f = list.filter(list.add("New filter"));
        QCOMPARE(f.Enabled, true);
        QCOMPARE(f.Action, int(FilterInfo::LeaveOnServer));
        // A new filter ends at 00:00:00, while a file without EndTime gives 23:59:59.
        QCOMPARE(f.EndTime, QTime(0, 0, 0));
        QCOMPARE(f.Accounts, kAllAccounts);
        QCOMPARE(f.CaseSensitive, true);
    }

    // The rows fix how key names become positions. A key counts only as Set, a number, an
    // underscore and a number. A set number different from the one of the key before opens the
    // next set, up to three, so sets are numbered by order of appearance and not by what the key
    // says.
    void signalKeysOpenSetsAndSlots_data()
    {
        QTest::addColumn<QList<QByteArray>>("keys");
        QTest::addColumn<QList<int>>("counts");
        QTest::addColumn<QList<QByteArray>>("texts"); // set by set
        QTest::newRow("numbers are not positions")
            << QList<QByteArray>{"Set0_0", "Set0_1", "Set2_0", "Set2_1"} << QList<int>{2, 2}
            << QList<QByteArray>{"Set0_0", "Set0_1", "Set2_0", "Set2_1"};
        // Set3_0 would open a fourth set and is dropped. Set0_1 after it is dropped too, and is
        // not added to the first set.
        QTest::newRow("fourth set not loaded")
            << QList<QByteArray>{"Set0_0", "Set1_0", "Set2_0", "Set3_0", "Set0_1"}
            << QList<int>{1, 1, 1} << QList<QByteArray>{"Set0_0", "Set1_0", "Set2_0"};
        // Set0_1 comes after a key of set 1, so it starts a third set instead of joining Set0_0.
        QTest::newRow("a set number seen again opens a set")
            << QList<QByteArray>{"Set0_0", "Set1_0", "Set0_1"} << QList<int>{1, 1, 1}
            << QList<QByteArray>{"Set0_0", "Set1_0", "Set0_1"};
        // Only the first and last keys have both numbers. The four between them neither take a
        // slot nor end the open set, so SET0_5 still lands beside sET0_0.
        QTest::newRow("prefix in any case, other keys ignored")
            << QList<QByteArray>{"sET0_0", "Setx_1", "Set0", "Set0_a", "Settle", "SET0_5"}
            << QList<int>{2} << QList<QByteArray>{"sET0_0", "SET0_5"};
        // Set0_0 and set0_0 carry the same numbers, so the second overwrites the first and the
        // count is 2, not 3.
        QTest::newRow("repeated numbers share a slot")
            << QList<QByteArray>{"Set0_0", "set0_0", "Set0_1"} << QList<int>{2}
            << QList<QByteArray>{"set0_0", "Set0_1"};
        // Both keys have set number -1 and so fall into one set; a negative number is not taken as
        // an index.
        QTest::newRow("signs parse") << QList<QByteArray>{"Set-1_+2", "Set-1_3"} << QList<int>{2}
                                     << QList<QByteArray>{"Set-1_+2", "Set-1_3"};
    }
    void signalKeysOpenSetsAndSlots()
    {
        QFETCH(QList<QByteArray>, keys);
        QFETCH(QList<int>, counts);
        QFETCH(QList<QByteArray>, texts);
        QList<QByteArray> lines{"Name=f", "Enabled=1"};
        // Each string gets its own key as text, so the texts read back show which keys were loaded
        // and in what order.
        for (const QByteArray &k : keys)
            lines.append(k + "=" + signal(k, 1, true));
        FiltersClass list;
        const FilterInfo &f = loaded(list, section(0, lines)).filter(0);
        // Must come before the loop: a mismatch returns here, which keeps counts[s] inside the
        // expected list.
        QCOMPARE(f.SetCount, counts.size());
        QList<QByteArray> got;
        for (int s = 0; s < f.SetCount; ++s) {
            QCOMPARE(f.StringCount[size_t(s)], counts[s]);
            for (int i = 0; i < f.StringCount[size_t(s)]; ++i)
                got.append(f.Sets[size_t(s)][size_t(i)].text);
        }
        QCOMPARE(got, texts);
    }

    // A set holds 50 strings. Strings 50 to 59 are dropped, so slot 49 holds "49", and the full
    // set does not stop the reading: Set1_0 still opens the second set.
    void sixtyStringsLoadFifty()
    {
        QList<QByteArray> lines{"Name=f"};
        for (int i = 0; i < 60; ++i)
            lines.append("Set0_" + QByteArray::number(i) + "=" +
                         signal(QByteArray::number(i), 0, 1));
        lines.append("Set1_0=" + signal("next", 0, true));
        FiltersClass list;
        const FilterInfo &f = loaded(list, section(0, lines)).filter(0);
        QCOMPARE(f.SetCount, 2);
        QCOMPARE(f.StringCount[0], 50);
        QCOMPARE(f.Sets[0][49].text, QByteArray("49"));
        QCOMPARE(f.Sets[1][0].text, QByteArray("next"));
    }

    // A value needs two separators and a presence of exactly one character. If it fails that, the
    // slot stays as it was, with empty text, area 0 and presence true, and no part of the value is
    // used.
    void signalValues_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("area");
        QTest::addColumn<bool>("presence");
        QTest::newRow("example") << "viagra" + S + "3" + S + "1" << QByteArray("viagra") << 3
                                 << true;
        QTest::newRow("absent") << "x" + S + "0" + S + "0" << QByteArray("x") << 0 << false;
        QTest::newRow("presence two long keeps slot empty")
            << "abc" + S + "1" + S + "10" << QByteArray() << 0 << true;
        QTest::newRow("presence empty keeps slot empty")
            << "abc" + S + "1" + S << QByteArray() << 0 << true;
        QTest::newRow("one separator keeps slot empty")
            << "abc" + S + "1" << QByteArray() << 0 << true;
        QTest::newRow("no separator keeps slot empty")
            << QByteArray("abc") << QByteArray() << 0 << true;
        // A number that cannot be parsed does not reject the value when the layout is right: the
        // text is kept and the area falls back to 0.
        QTest::newRow("area not a number is 0")
            << "abc" + S + "x" + S + "0" << QByteArray("abc") << 0 << false;
        // One character long, so the layout is accepted, and what is not a number counts as
        // present.
        QTest::newRow("presence not a number is present")
            << "abc" + S + "2" + S + "y" << QByteArray("abc") << 2 << true;
        // After the second separator come "0" and another separator, two characters, so this is
        // the same case as a presence that is too long. The "=" in the text plays no part in it.
        QTest::newRow("text with = and a third separator")
            << "a=b" + S + "1" + S + "0" + S << QByteArray() << 0 << true;
        // An empty text is a valid value: area 3 and presence false come through, unlike the 0 and
        // true of a slot that could not be read.
        QTest::newRow("empty text") << S + "3" + S + "0" << QByteArray() << 3 << false;
    }
    void signalValues()
    {
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, text);
        QFETCH(int, area);
        QFETCH(bool, presence);
        FiltersClass list;
        const FilterInfo &f = loaded(list, section(0, {"Name=f", "Set0_0=" + value})).filter(0);
        QCOMPARE(f.SetCount, 1);
        QCOMPARE(f.StringCount[0], 1); // counted even when it could not be read
        QCOMPARE(f.Sets[0][0], (SetClass{text, area, presence}));
    }

    // Compares the saved file as bytes, so key order, line ends and zero padding (9:05:07 becomes
    // 09:05:07) are all part of the format. A second list then loads the file to show that nothing
    // is lost on the way.
    void saveWritesTheExactFormat()
    {
        FiltersClass list;
        FilterInfo &f = list.filter(list.add("spam"));
        f.UseMaxSize = true;
        f.MaxSize = 100;
        f.TimeLimit = true;
        f.BeginTime = QTime(9, 5, 7);
        f.EndTime = QTime(18, 0, 0);
        f.Accounts = "Home,Work";
        f.SetCount = 2;
        f.StringCount = {1, 2, 0};
        f.Sets[0][0] = {"viagra", 3, true};
        f.Sets[1][0] = {"a", 1, false};
        f.Sets[1][1] = {"b", 0, true};
        FilterInfo &g = list.filter(list.add("all"));
        g.Action = 0;
        list.save(path());
        // The second section has no Accounts line: a filter for all accounts is saved without the
        // key, and the missing key loads as kAllAccounts again. Writing an empty value instead
        // would mean something else, as accountRenames shows.
        const QByteArray expected =
            section(0, {"Name=spam",
                        "Enabled=1",
                        "Action=1",
                        "UseMinSize=0",
                        "MinSize=0",
                        "MinSizeUnit=1",
                        "UseMaxSize=1",
                        "MaxSize=100",
                        "MaxSizeUnit=1",
                        "TimeLimit=1",
                        "BeginTime=09:05:07",
                        "EndTime=18:00:00",
                        "Accounts=Home,Work",
                        "RegExp=0",
                        "DecodeHeaders=0",
                        "Encoding=1",
                        "CaseSensitive=1",
                        "Set0_0=viagra" + S + "3" + S + "1",
                        "Set1_0=a" + S + "1" + S + "0",
                        "Set1_1=b" + S + "0" + S + "1"}) +
            section(1, {"Name=all", "Enabled=1", "Action=0", "UseMinSize=0", "MinSize=0",
                        "MinSizeUnit=1", "UseMaxSize=0", "MaxSize=0", "MaxSizeUnit=1",
                        "TimeLimit=0", "BeginTime=00:00:00", "EndTime=00:00:00", "RegExp=0",
                        "DecodeHeaders=0", "Encoding=1", "CaseSensitive=1"});
        QCOMPARE(readAll(path()), expected);

        FiltersClass back;
        back.load(path());
        QCOMPARE(back.count(), 2);
        QVERIFY(back.filter(0) == f);
        QVERIFY(back.filter(1) == g);
        QCOMPARE(back.filter(1).Accounts, kAllAccounts);
    }

    // Strings are written by position, not under the numbers they were loaded from: Set0_7 is the
    // second string of the first set and becomes Set0_1, and Set2_0 is in the second set and
    // becomes Set1_0.
    void saveRenumbersSetsAndStrings()
    {
        FiltersClass list;
        loaded(list,
               section(0, {"Name=f", "Set0_0=" + signal("a", 0, 1), "Set0_7=" + signal("b", 0, 1),
                           "Set2_0=" + signal("c", 0, 1), "Set2_1=" + signal("d", 0, 1)}));
        list.save(path());
        const QByteArray file = readAll(path());
        QVERIFY(file.contains("\r\nSet0_0=a" + S + "0" + S + "1\r\nSet0_1=b" + S + "0" + S +
                              "1\r\nSet1_0=c" + S + "0" + S + "1\r\nSet1_1=d" + S + "0" + S +
                              "1\r\n"));
        QVERIFY(!file.contains("Set2_"));
    }

    // A raw line break in the name would split its line, and a separator inside a text would shift
    // the fields after it. In the name, CR and LF each turn into a space, hence the two spaces in
    // "two  lines". In a signal text the separator turns into a space, while the line feed
    // survives the round trip.
    void saveKeepsTheFileLoadableWithForbiddenBytes()
    {
        FiltersClass list;
        FilterInfo &f = list.filter(list.add("two\r\nlines"));
        f.SetCount = 1;
        f.StringCount[0] = 1;
        // The literal is split because a \x escape takes every hex digit that follows, and the b
        // would be read as part of it.
        f.Sets[0][0] = {"a\x87"
                        "b\nc",
                        3, false};
        list.save(path());
        FiltersClass back;
        back.load(path());
        QCOMPARE(back.count(), 1);
        QCOMPARE(back.name(0), QByteArray("two  lines"));
        QCOMPARE(back.filter(0).Sets[0][0], (SetClass{"a b\nc", 3, false}));
    }

    // SetCount 7 and StringCount 99 are beyond the arrays, which have room for 3 sets of 50. The
    // save must cut both counts, or it would read past the end. The slots are filled with text so
    // that the strings read back are real ones.
    void saveCountsAboveTheLimitsAreCut()
    {
        FiltersClass list;
        FilterInfo &f = list.filter(list.add("f"));
        f.SetCount = 7;
        f.StringCount = {1, 99, 1};
        for (auto &set : f.Sets)
            for (auto &s : set)
                s.text = "x";
        list.save(path());
        FiltersClass back;
        back.load(path());
        QCOMPARE(back.filter(0).SetCount, 3);
        QCOMPARE(back.filter(0).StringCount[1], 50);
    }

    void malformedValuesGetDefaultsAndAnErrorBox_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("box");
        // Booleans are stored as numbers, so a word is malformed however sensible it looks.
        QTest::newRow("bool as word") << QByteArray("Enabled=true")
                                      << QStringLiteral("\"true\" is not valid boolean value\n"
                                                        "Return default value: false");
        QTest::newRow("digits then letters") << QByteArray("MinSize=12k")
                                             << QStringLiteral("\"12k\" is not valid integer "
                                                               "value\nReturn default value: 0");
        // A key with an empty value is malformed and brings up a box, while an absent key takes
        // its default silently.
        QTest::newRow("empty integer") << QByteArray("Encoding=")
                                       << QStringLiteral("\"\" is not valid integer value\n"
                                                         "Return default value: 1");
        // All digits, but larger than the 2147483647 that a 32-bit int can hold.
        QTest::newRow("overflow") << QByteArray("MaxSize=99999999999")
                                  << QStringLiteral("\"99999999999\" is not valid integer value\n"
                                                    "Return default value: 0");
    }
    void malformedValuesGetDefaultsAndAnErrorBox()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, box);
        // Has to exist before the load, because it collects the boxes that the load brings up.
        RecordingPrompt prompt;
        FiltersClass list;
        loaded(list, section(0, {"Name=f", line, "Set0_0=" + signal("kept", 2, false)}) +
                         section(1, {"Name=g", "Enabled=1"}));
        QCOMPARE(list.count(), 2);
        // Exactly one box, although most keys are missing from both sections: only the malformed
        // value is reported.
        QCOMPARE(prompt.requests.size(), 1);
        QCOMPARE(prompt.requests[0].text, box);
        const FilterInfo &f = list.filter(0);
        // One list of expectations serves every row. The key that the row damages falls back to
        // its default, and the others have the same defaults because they are absent.
        QCOMPARE(f.Enabled, false);
        QCOMPARE(f.MinSize, 0);
        QCOMPARE(f.MaxSize, 0);
        QCOMPARE(f.Encoding, 1);
        // The damage stays with its own key: the rest of the section and the next section still
        // load.
        QCOMPARE(f.Sets[0][0].text, QByteArray("kept"));
        QCOMPARE(list.filter(1).Enabled, true);
    }

    void badTimesKeepTheirDefaults_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("hour 25") << QByteArray("25:00:00");
        QTest::newRow("two parts") << QByteArray("10:00");
        QTest::newRow("words") << QByteArray("ten:00:00");
        QTest::newRow("negative") << QByteArray("-1:00:00");
        QTest::newRow("empty") << QByteArray();
    }
    void badTimesKeepTheirDefaults()
    {
        QFETCH(QByteArray, value);
        RecordingPrompt prompt;
        FiltersClass list;
        // The same bad value goes to both keys, yet each falls back to its own default, start or
        // end of the day. There is no Name either, and the section still makes a filter.
        loaded(list, section(0, {"BeginTime=" + value, "EndTime=" + value}));
        QCOMPARE(list.filter(0).BeginTime, QTime(0, 0, 0));
        QCOMPARE(list.filter(0).EndTime, QTime(23, 59, 59));
        // Unlike a bad integer or boolean, a bad time brings up no box.
        QCOMPARE(prompt.requests.size(), 0);
    }

    // An empty new name means the account was deleted, an empty old name that it was created.
    // Names match by exact case, and each occurrence in the list is replaced.
    void accountRenames_data()
    {
        QTest::addColumn<QByteArray>("accounts");
        QTest::addColumn<QByteArray>("oldName");
        QTest::addColumn<QByteArray>("newName");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("deleted from two")
            << QByteArray("Home,Work") << QByteArray("Home") << QByteArray() << QByteArray("Work");
        // The result is an empty list, not kAllAccounts: losing its last account must not make a
        // filter apply to every account.
        QTest::newRow("deleted last")
            << QByteArray("Home") << QByteArray("Home") << QByteArray() << QByteArray();
        QTest::newRow("created") << QByteArray("Home") << QByteArray() << QByteArray("New")
                                 << QByteArray("Home,New");
        QTest::newRow("renamed") << QByteArray("Home,Work,Home") << QByteArray("Home")
                                 << QByteArray("House") << QByteArray("House,Work,House");
        QTest::newRow("other case unchanged") << QByteArray("Home") << QByteArray("home")
                                              << QByteArray("house") << QByteArray("Home");
        QTest::newRow("all accounts untouched")
            << kAllAccounts << QByteArray() << QByteArray("New") << kAllAccounts;
    }
    void accountRenames()
    {
        QFETCH(QByteArray, accounts);
        QFETCH(QByteArray, oldName);
        QFETCH(QByteArray, newName);
        QFETCH(QByteArray, expected);
        FiltersClass list;
        list.filter(list.add("f")).Accounts = accounts;
        // With the old file gone, what is loaded below can only have been written by
        // PropagateAccountRename, also in the rows where the accounts stay the same.
        QFile::remove(path());
        list.PropagateAccountRename(oldName, newName, path());
        QCOMPARE(list.filter(0).Accounts, expected);
        FiltersClass back;
        back.load(path());
        // For the row with no account left, this needs the empty value to be in the file, since a
        // missing Accounts key would load as kAllAccounts.
        QCOMPARE(back.filter(0).Accounts, expected);
    }

    // The stored copy is a copy: a string changed after loading, in a filter
    // with strings or in one that had none, is a change; changed back it is
    // none, and a set only read is no change.
    void changesToTheSetsAreSeen()
    {
        FiltersClass list;
        loaded(list, "[Filter0]\r\nName=with\r\nSet0_0=spam\x87"
                     "0\x87"
                     "1\r\n"
                     "[Filter1]\r\nName=without\r\n");
        QVERIFY(!list.modified());
        // as_const picks the const access. The last slot of a filter loaded without any strings
        // must still be readable and hold a default SetClass.
        QCOMPARE(std::as_const(list).filter(1).Sets[2][49], SetClass{});
        QVERIFY(!list.modified());
        for (int n = 0; n < 2; ++n) {
            // The reference is held while modified() is asked several times, so the answer has to
            // come from comparing contents. A flag set on access could not go back to unmodified
            // once the old text is restored.
            SetClass &s = list.filter(n).Sets[0][0];
            const QByteArray was = s.text;
            s.text = "changed";
            QVERIFY(list.modified());
            s.text = was;
            QVERIFY(!list.modified());
        }
        // A copied filter is independent: writing to the list afterwards must not reach it.
        const FilterInfo copy = list.filter(0);
        list.filter(0).Sets[0][0].text = "other";
        QCOMPARE(copy.Sets[0][0].text, QByteArray("spam"));
    }

    void editOperations()
    {
        FiltersClass list;
        list.add("a");
        list.add("b");
        list.add("c");
        // The list goes from a, b, c to c, b, a; removing index 1 leaves c, a; renaming index 0
        // gives C, a.
        list.exchange(0, 2);
        list.remove(1);
        list.rename(0, "C");
        QCOMPARE(list.count(), 2);
        QCOMPARE(list.name(0), QByteArray("C"));
        QCOMPARE(list.name(1), QByteArray("a"));
    }

    // A list whose file cannot be loaded or replaced: the failure comes back
    // with its reason, the user is told once (by the box of the sectioned
    // file, or by whoever gets a result not yet told), and the file stays as
    // it was. Permissions do not stop root: those rows run as user nobody.
    void storeFailures_data()
    {
        using O = StoredFiles::Outcome;
        QTest::addColumn<bool>("edit"); // EditFilters.db, else Filters.db
        QTest::addColumn<QString>("kind");
        QTest::addColumn<O>("load");
        QTest::addColumn<O>("save");
        QTest::addColumn<bool>("saveTold");
        QTest::addColumn<int>("boxes"); // "Can't open/create file" boxes in all
        // Both stores must behave alike, so each gets the same four rows. In the first two the
        // load fails and shows the box, and the save is then refused without a second one. In the
        // last two the load works; the read-only file is refused with no box, and the read-only
        // folder shows its box at the save.
        for (const bool edit : {false, true}) {
            // Returns a pointer because an auto return type drops the reference, and the row
            // object cannot be copied.
            const auto row = [edit](const char *name) {
                return &(QTest::addRow("%s: %s", edit ? "EditFilters.db" : "Filters.db", name)
                         << edit);
            };
            *row("too large") << u"large"_s << O::Failed << O::Refused << true << 1;
            *row("a folder in its place") << u"folder"_s << O::Failed << O::Refused << true << 1;
            *row("read-only file") << u"file"_s << O::Unchanged << O::Refused << false << 0;
            *row("read-only folder") << u"dir"_s << O::Unchanged << O::Failed << true << 1;
        }
    }
    void storeFailures()
    {
        QFETCH(bool, edit);
        QFETCH(QString, kind);
        QFETCH(StoredFiles::Outcome, load);
        QFETCH(StoredFiles::Outcome, save);
        QFETCH(bool, saveTold);
        QFETCH(int, boxes);
        const bool permissions = kind == u"file"_s || kind == u"dir"_s;
        if (permissions && ::geteuid() == 0) {
            // The search covers PATH, which may lack /usr/sbin, so that place is tried by name as
            // well.
            QString runuser = QStandardPaths::findExecutable(u"runuser"_s);
            if (runuser.isEmpty() && QFile::exists(u"/usr/sbin/runuser"_s))
                runuser = u"/usr/sbin/runuser"_s;
            if (runuser.isEmpty())
                QSKIP("needs runuser, to run as user nobody");
            const QString tag = QString::fromLatin1(QTest::currentDataTag());
            QProcess p;
            // Starts this same program for this one row only. The child is not root, so it goes
            // past this branch and does the real test.
            p.start(runuser, {u"-u"_s, u"nobody"_s, u"--"_s,
                              QCoreApplication::applicationFilePath(), u"storeFailures:"_s + tag});
            QVERIFY(p.waitForFinished(120000));
            const QByteArray out = p.readAllStandardOutput() + p.readAllStandardError();
            QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, out.constData());
            // Exit code 0 is not enough, since a skipped row gives it too; the output must name
            // this very row as passed.
            QVERIFY2(out.contains("PASS   : TestFiltersClass::storeFailures(" + tag.toUtf8() + ")"),
                     out.constData());
            return;
        }
        QTemporaryDir dir;
        // The store gets a subfolder of its own, so its rights can be taken away and its entries
        // listed without touching the temporary folder around it.
        const QString folder = dir.filePath(u"db"_s);
        QVERIFY(QDir().mkpath(folder));
        const QString name = edit ? u"EditFilters.db"_s : u"Filters.db"_s;
        const QString file = folder + u"/"_s + name;
        const QByteArray text =
            edit ? QByteArray("[0]\r\nN=kept\r\nEn=1\r\n") : section(0, {"Name=kept", "Enabled=1"});
        if (kind == u"folder"_s) {
            QVERIFY(QDir().mkpath(file));
        } else {
            QVERIFY(writeAll(file, text));
            // One byte above the size limit of the store in question, the smallest size that has
            // to be turned down.
            if (kind == u"large"_s)
                QVERIFY(QFile::resize(
                    file, (edit ? kEditFiltersFileLimit : kFiltersFileLimit).bytes + 1));
            if (kind == u"file"_s)
                QVERIFY(QFile::setPermissions(file, QFile::ReadOwner));
        }
        // For the folder row this is empty, as a folder cannot be opened for reading. There the
        // listing at the end is what shows that it is still in place.
        const QByteArray before = readAll(file);
        RecordingPrompt prompt;
        FiltersClass filters;
        EditFiltersClass edits;
        const StoredFiles::Result loaded = edit ? edits.load(file) : filters.load(file);
        QCOMPARE(loaded.outcome, load);
        QCOMPARE(edit ? edits.count() : filters.count(), loaded.ok() ? 1 : 0);
        if (!loaded.ok()) {
            QVERIFY(loaded.told);
            QVERIFY(loaded.why.contains(file));
            QVERIFY(StoredFiles::isUnreadable(file));
        }
        // Done only after the load. Without write permission on the folder the file in it stays
        // readable, but no new file can be created beside it.
        if (kind == u"dir"_s)
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        // Gives the list an unsaved change, so that the save has something to store and modified()
        // can show that it was not stored.
        edit ? edits.add("new") : filters.add("new");
        const StoredFiles::Result saved = edit ? edits.save(file) : filters.save(file);
        // Comes before the checks, because a failed one returns at once and the temporary folder
        // could then not be cleaned up.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(saved.outcome, save);
        QCOMPARE(saved.told, saveTold);
        // A reason is given even where no box was shown, so that the caller can tell the user.
        QVERIFY(!saved.why.isEmpty());
        QVERIFY(edit ? edits.modified() : filters.modified()); // nothing was stored
        QCOMPARE(prompt.requests.size(), boxes);
        for (const PromptRequest &box : std::as_const(prompt.requests)) {
            QCOMPARE(box.caption, QLatin1String(kIniOpenFailed));
            QVERIFY(box.text.startsWith(u"Can't open/create file "_s + folder));
        }
        QCOMPARE(readAll(file), before);
        // Hidden entries are included so that a temporary file left behind by a failed save would
        // be noticed.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{name});
        StoredFiles::reset();
    }

    // The file is cut short while it is read: the reader of that section
    // sees the failure, no later section is read, the failure comes back and
    // the file is never written over in this run.
    void readFailureMidwayStopsTheLoad()
    {
        const QByteArray text =
            section(0, {"Name=a"}) + section(1, {"Name=b"}) + section(2, {"Name=c"});
        QVERIFY(writeAll(path(), text));
        // "[Filter1]" and its line end are 11 bytes, so 12 keeps the header and just the first
        // letter of "Name=b". The cut falls inside the section that is read next.
        const QByteArray cut = text.first(text.indexOf("[Filter1]") + 12);
        QByteArrayList names;
        QList<bool> readable;
        const StoredFiles::Result read = FilterFile::readSections(
            path(), kFiltersFileLimit, "Filter", [&](TMyBigIni &ini, const QByteArray &s) {
                names.append(ini.ReadString(s, "Name", "?"));
                // Asked after ReadString, because the failure shows only when the section is
                // really read.
                readable.append(ini.status().ok());
                if (names.size() == 1)
                    QFile::resize(path(), cut.size());
            });
        QCOMPARE(read.outcome, StoredFiles::Outcome::Failed);
        QVERIFY(read.why.startsWith(u"Can't read file "_s + path()));
        QVERIFY(!read.told);
        // The second section gives the default "?" with a failed status, and there is no third
        // entry because the reading stopped.
        QCOMPARE(names, (QByteArrayList{"a", "?"}));
        QCOMPARE(readable, (QList<bool>{true, false}));
        QVERIFY(StoredFiles::isUnreadable(path()));
        // This list never loaded the file, and its save is refused all the same: the mark belongs
        // to the path, not to a list.
        FiltersClass list;
        list.add("new");
        const StoredFiles::Result saved = list.save(path());
        QCOMPARE(saved.outcome, StoredFiles::Outcome::Refused);
        QVERIFY(saved.told); // the failed load was reported
        QCOMPARE(readAll(path()), cut);
        // The next test writes to the same path().
        StoredFiles::reset();
    }

    // After the first failed write of a save nothing more goes into the file,
    // and the save's write-back gives that failure: a list with a hole in it
    // is never committed.
    void listWriterStopsAtTheFirstFailure()
    {
        QFile::remove(path());
        {
            TMyBigIni ini(path());
            FilterFile::ListWriter writer(ini);
            writer.WriteString("Filter0", "Name", "a");
            // Refused because of the line break. FiltersClass replaces breaks in a name before
            // saving, but the writer itself does not repair values.
            writer.WriteString("Filter0", "Bad", "line\r\nbreak");
            // This write and the next are valid in themselves and are dropped only because of the
            // failure before them.
            writer.WriteBool("Filter1", "Enabled", true);
            writer.WriteInteger("Filter1", "Action", 1);
            const StoredFiles::Result written = writer.UpdateFile();
            QCOMPARE(written.outcome, StoredFiles::Outcome::Refused);
            QVERIFY(written.why.contains(u"Bad"_s));
            QVERIFY(!ini.SectionExists("Filter1"));
            // Called on the ini directly, past the writer, it does commit: it is the writer that
            // holds the save back. This also puts the content on disk for the last check.
            QCOMPARE(ini.UpdateFile().outcome, StoredFiles::Outcome::Written);
        }
        QCOMPARE(readAll(path()), section(0, {"Name=a"}));
    }
};

// No GUI is needed, as the tests that expect boxes record them, but storeFailures needs the
// application object to find its own program file.
QTEST_GUILESS_MAIN(TestFiltersClass)
#include "tst_filtersclass.moc"
