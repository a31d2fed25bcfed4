// SPDX-License-Identifier: GPL-3.0-or-later
// EditFilters.db: loaded and written back without loss, the action text's
// escapes, defaults of missing keys, account renames.
#include "EditFiltersClass.h"
#include "RecordingPrompt.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A file that cannot be opened gives the same empty result as an empty one, so callers compare
// with the full expected text.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncating matters because the tests reuse one path and a longer older file would leave its tail
// behind. The file is closed on return, so a following load() sees the data complete.
bool writeAll(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

} // namespace

// The tests that touch the disk share one file path. Each of them writes, saves or removes that
// file before reading it, so they do not depend on the order they run in.
class TestEditFilters : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString path() const { return m_dir.filePath(QStringLiteral("EditFilters.db")); }

private Q_SLOTS:
    // Sections are read as 0, 1, 2 and so on until one is missing. Without [2] the list ends after
    // two entries, and [3] is not reached although it is there.
    void loadStopsAtFirstMissingSectionWithDefaults()
    {
        QVERIFY(writeAll(path(), "[0]\r\nN=one\r\nEn=1\r\n[1]\r\nPat=p\r\n[3]\r\nN=three\r\n"));
        EditFiltersClass list;
        list.load(path());
        QCOMPARE(list.count(), 2);
        QCOMPARE(list.name(0), QByteArray("one"));
        QCOMPARE(list.entry(0).En, true);
        // Only Pat was given for this section, so the other values are defaults. They are not all
        // zero or false: Mdf is 30, and KCase and KCont are true.
        const EditFilterInfo &e = list.entry(1);
        QCOMPARE(list.name(1), QByteArray("Edit Filter"));
        QCOMPARE(e.Mdf, 30);
        QCOMPARE(e.KCase, true);
        QCOMPARE(e.KCont, true);
        QCOMPARE(e.En, false);
        QCOMPARE(e.Acc, kAllAccounts);
        QCOMPARE(e.Pat, QByteArray("p"));
    }

    void actionTextEscapes_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("line ends and backslash")
            << QByteArray("a\r\n\\x") << QByteArray("a\\r\\n\\\\x");
        QTest::newRow("tab") << QByteArray("a\tb") << QByteArray("a\\tb");
        // The text is a backslash and the letter n, not a line end. Without doubling the
        // backslash, reading it back would turn the two characters into a line feed.
        QTest::newRow("backslash before letters") << QByteArray("\\n") << QByteArray("\\\\n");
        QTest::newRow("plain") << QByteArray("C:Temp") << QByteArray("C:Temp");
    }
    void actionTextEscapes()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, stored);
        QCOMPARE(EditFiltersClass::escapeActionText(text), stored);
        QCOMPARE(EditFiltersClass::unescapeActionText(stored), text);
    }

    // Stored text that escaping would not produce, as in a file edited by hand. It is checked in
    // the reading direction only, because writing it again need not give the same bytes.
    void readingStoredText_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("backslash t is a tab") << QByteArray("C:\\temp") << QByteArray("C:\temp");
        QTest::newRow("other backslash stays") << QByteArray("C:\\Temp") << QByteArray("C:\\Temp");
        QTest::newRow("last backslash stays") << QByteArray("a\\") << QByteArray("a\\");
        // Reading goes from left to right once. The two backslashes give one, and the n after it
        // stays a letter; a second pass would make a line feed of them.
        QTest::newRow("escape not looked at again") << QByteArray("\\\\n") << QByteArray("\\n");
        QTest::newRow("three backslashes") << QByteArray("\\\\\\") << QByteArray("\\\\");
    }
    void readingStoredText()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QByteArray, text);
        QCOMPARE(EditFiltersClass::unescapeActionText(stored), text);
    }

    // The first entry moves its fields away from their defaults, so a key that is not written or
    // not read shows up as a difference. The second stays at the defaults. The "=" inside Pat also
    // has to survive, so only the first one on a line may end the key.
    void saveWritesEveryKeyInOrderAndReadsBack()
    {
        EditFiltersClass list;
        EditFilterInfo e;
        e.En = true;
        e.Pat = "^Subject: .*=x";
        e.RgX = true;
        e.Mdf = 63;
        e.Cont = true;
        e.Area = 2;
        e.KName = "X-Mailer";
        e.KCase = false;
        e.KSub = true;
        e.KCont = false;
        e.Raw = true;
        e.Act = 3;
        e.ActionText = "line1\r\nline2\t\\end";
        e.FirstFileOn = true;
        e.FirstFileName = "/tmp/a b";
        e.SecondFileOn = true;
        e.SecondFileName = "log.txt";
        e.LastFlag = true;
        e.Enc = 2;
        e.Acc = "Home,Work";
        list.add("first", e);
        list.add("second");
        list.save(path());
        // The text fixes the key order. The second section has no Acc line because its value is
        // still kAllAccounts, and loading supplies that default again.
        QCOMPARE(readAll(path()),
                 QByteArray("[0]\r\nN=first\r\nEn=1\r\nPat=^Subject: .*=x\r\nRgX=1\r\nMdf=63\r\n"
                            "Cont=1\r\nArea=2\r\nKName=X-Mailer\r\nKCase=0\r\nKSub=1\r\nKCont=0\r\n"
                            "Raw=1\r\nAct=3\r\nAT=line1\\r\\nline2\\t\\\\end\r\nFS=1\r\n"
                            "FSN=/tmp/a b\r\nFL=1\r\nFLN=log.txt\r\nCOF=1\r\nEnc=2\r\n"
                            "Acc=Home,Work\r\n"
                            "[1]\r\nN=second\r\nEn=0\r\nPat=\r\nRgX=0\r\nMdf=30\r\nCont=0\r\n"
                            "Area=0\r\nKName=\r\nKCase=1\r\nKSub=0\r\nKCont=1\r\nRaw=0\r\nAct=0\r\n"
                            "AT=\r\nFS=0\r\nFSN=\r\nFL=0\r\nFLN=\r\nCOF=0\r\nEnc=0\r\n"));
        EditFiltersClass back;
        back.load(path());
        QCOMPARE(back.count(), 2);
        QVERIFY(back.entry(0) == list.entry(0));
        QVERIFY(back.entry(1) == list.entry(1));
        // Written again, the file does not change.
        const QByteArray first = readAll(path());
        back.save(path());
        QCOMPARE(readAll(path()), first);
    }

    void malformedNumbersAreReportedAndDefaulted()
    {
        // Has to exist before load(), since it records the messages raised while reading. Mdf=x
        // and KCase=yes give one each, and the valid AT between such lines is still taken over.
        RecordingPrompt prompt;
        QVERIFY(writeAll(path(), "[0]\r\nMdf=x\r\nKCase=yes\r\nAT=ok\r\n"));
        EditFiltersClass list;
        list.load(path());
        QCOMPARE(list.count(), 1);
        QCOMPARE(list.entry(0).Mdf, 30);
        QCOMPARE(list.entry(0).KCase, true);
        QCOMPARE(list.entry(0).ActionText, QByteArray("ok"));
        QCOMPARE(prompt.requests.size(), 2);
    }

    // An empty new name stands for a deleted account and an empty old name for a created one. A
    // filter that applies to all accounts is left alone, since it covers the new one already.
    void accountRenamesRewriteTheFile_data()
    {
        QTest::addColumn<QByteArray>("acc");
        QTest::addColumn<QByteArray>("oldName");
        QTest::addColumn<QByteArray>("newName");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("deleted") << QByteArray("Home,Work") << QByteArray("Home") << QByteArray()
                                 << QByteArray("Work");
        QTest::newRow("created") << QByteArray("Home") << QByteArray() << QByteArray("New")
                                 << QByteArray("Home,New");
        QTest::newRow("all stays")
            << kAllAccounts << QByteArray() << QByteArray("New") << kAllAccounts;
    }
    void accountRenamesRewriteTheFile()
    {
        QFETCH(QByteArray, acc);
        QFETCH(QByteArray, oldName);
        QFETCH(QByteArray, newName);
        QFETCH(QByteArray, expected);
        EditFiltersClass list;
        EditFilterInfo e;
        e.Acc = acc;
        list.add("x", e);
        // With the file gone, whatever load() finds below was written by the rename call itself.
        QFile::remove(path());
        list.PropagateAccountRename(oldName, newName, path());
        EditFiltersClass back;
        back.load(path());
        QCOMPARE(back.entry(0).Acc, expected);
    }
};

QTEST_GUILESS_MAIN(TestEditFilters)
#include "tst_editfilters.moc"
