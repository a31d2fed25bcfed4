// SPDX-License-Identifier: GPL-3.0-or-later
#include "Charset.h"
#include "TMyBigIni.h"
#include "UserPrompt.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Stands in for message boxes: it answers at once with the request's safe default, so no test
// waits for a user, and it keeps the requests so that a test can count boxes and check their text.
class RecordingPrompt : public UserPrompt
{
public:
    PromptAnswer ask(const PromptRequest &request) override
    {
        requests.append(request);
        return request.safeDefault;
    }
    QList<PromptRequest> requests;
};

// An unreadable path gives a text of its own, so it can't pass for the empty file that some tests
// expect.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("<unreadable>");
    return f.readAll();
}

// The file is closed, and so flushed, when this returns; callers open it as a database right
// after. A failed check here ends this helper only, not the calling test.
void writeAll(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(data), data.size());
}

// One step of a script: "W|section|key|value", "I|section|key|int",
// "B|section|key|0/1", "E|section", "U" (UpdateFile). Every step succeeds.
void apply(TMyBigIni &ini, const QByteArray &step)
{
    // Empty fields and blanks are kept: "W|A| k | v=1 " gives the key " k " and the value " v=1 ".
    // A field can't contain a '|' itself.
    const QByteArrayList f = step.split('|');
    StoredFiles::Result result;
    switch (f.at(0).at(0)) {
    case 'W':
        result = ini.WriteString(f.at(1), f.at(2), f.at(3));
        break;
    case 'I':
        result = ini.WriteInteger(f.at(1), f.at(2), f.at(3).toInt());
        break;
    case 'B':
        result = ini.WriteBool(f.at(1), f.at(2), f.at(3) == "1");
        break;
    case 'E':
        result = ini.EraseSection(f.at(1));
        break;
    case 'U':
        result = ini.UpdateFile();
        break;
    default:
        QFAIL("unknown step");
    }
    // Steps that change nothing, such as erasing a missing section or updating without a change,
    // must come back as ok too.
    QVERIFY2(result.ok(), qPrintable(result.why));
}

// Section i of a generated big file: fixed width so that every section has
// the same size and offsets can be computed. The lines are shared; the header
// and the first line name the section.
QByteArray bigSection(int i)
{
    // Built once and shared by all sections, as the big file needs thousands of copies. A line has
    // 61 bytes (7 for the key, 1 for =, 12 for the number, 39 of text, 2 for CR LF), so the body
    // has 61000.
    static const QByteArray body = [] {
        QByteArray b;
        for (int j = 0; j < 1000; ++j) {
            b += QByteArrayLiteral("key") + QByteArray::number(j).rightJustified(4, '0') + '=' +
                 QByteArray::number(j * 7919).rightJustified(12, '0') +
                 QByteArrayLiteral(" some filter text of a realistic length\r\n");
        }
        return b;
    }();
    // Six digits keep the size constant up to i = 999999. Header (18 bytes), id line (11) and body
    // (61000) make 61029 bytes per section.
    const QByteArray n = QByteArray::number(i).rightJustified(6, '0');
    return QByteArrayLiteral("[Section ") + n + QByteArrayLiteral("]\r\nid=") + n + "\r\n" + body;
}

// Must spell the name just as the header in bigSection() does; the big file test compares it with
// the names in the index.
QByteArray bigName(int i)
{
    return QByteArrayLiteral("Section ") + QByteArray::number(i).rightJustified(6, '0');
}

// The replacement the crash test interrupts.
StoredFiles::Result crashStep(TMyBigIni &ini, const char *mode)
{
    // S1 is the middle one of three sections, so the bytes on both sides of it have to survive the
    // replacement.
    if (std::strcmp(mode, "erase") == 0)
        return ini.EraseSection("S1");
    // WriteString() changes the section in memory; it is UpdateFile() that replaces the file.
    // Without the second call the replacement would wait for the destructor, after the child has
    // already printed "done".
    const StoredFiles::Result written = ini.WriteString("s1", "k0", "changed");
    return written.ok() ? ini.UpdateFile() : written;
}

// The child of the crash test: one replacement, reported on standard output.
int runChild(const char *mode, const char *path)
{
    // The constructor reads and indexes the file before "ready" is printed, so the parent's clock
    // covers the replacement and not the start-up.
    TMyBigIni ini(QString::fromLocal8Bit(path));
    StoredFiles::Result result = ini.status();
    if (result.ok()) {
        std::fputs("ready\n", stdout);
        // Standard output is a pipe here and so fully buffered. Without the flush "ready" would
        // stay in the buffer until the child ends, and the parent would start its clock too late.
        std::fflush(stdout);
        result = crashStep(ini, mode);
    }
    if (!result.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(result.why));
        return 1;
    }
    // Printed once the replacement has returned without error. The parent takes a missing "done"
    // to mean that the child was killed before this point.
    std::fputs("done\n", stdout);
    std::fflush(stdout);
    return 0;
}

QByteArray crashTestFile()
{
    QByteArray data;
    for (int i = 0; i < 3; ++i) {
        data += "[S" + QByteArray::number(i) + "]\r\n";
        for (int j = 0; j < 40000; ++j)
            data += 'k' + QByteArray::number(j) + "=value " + QByteArray::number(i * j) +
                    " padding padding padding padding padding\r\n";
    }
    return data;
}

} // namespace

// Every test row works on its own m_path in a fresh folder, while one recording prompt serves the
// whole run. Tests that expect a write-back by the destructor put the TMyBigIni in an inner block
// and look at the file after it.
class TestTMyBigIni : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Installed before the first database is opened, since the constructor itself may show a box.
    // It is taken out at the end because m_prompt dies with this object.
    void initTestCase() { UserPrompt::install(&m_prompt); }
    void cleanupTestCase() { UserPrompt::install(nullptr); }
    void init()
    {
        // Boxes are counted per row, so requests of earlier rows must go. The new folder likewise
        // keeps files and permissions of one row away from the next.
        m_prompt.requests.clear();
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_path = m_dir->filePath(QStringLiteral("Test.db"));
    }
    void cleanup() { m_dir.reset(); } // the big file goes at once

    void scripts_data();
    void scripts();
    void reads_data();
    void reads();
    void sectionLists_data();
    void sectionLists();
    void sectionExists_data();
    void sectionExists();
    void numbers_data();
    void numbers();
    void headersFoundAtEverySplit();
    void modifiedSectionStaysInFileUntilWrittenBack();
    void readOfMissingSectionChangesNothing();
    void indexAgreesWithAModel();
    void eraseForgetsCachedSection();
    void refusesWhatWouldBreakTheFile_data();
    void refusesWhatWouldBreakTheFile();
    void constructorFailure_data();
    void constructorFailure();
    void failedWriteBackKeepsTheSection();
    void failedWriteBackInDestructorIsShown();
    void failedEraseIsReturnedWithoutBox();
    void failedReadIsKept_data();
    void failedReadIsKept();
    void missingFileIsCreatedEmpty();
    void replacementKeepsPermissions();
    void crashDuringReplacement_data();
    void crashDuringReplacement();
    void oneGibFile();

private:
    RecordingPrompt m_prompt;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

// Each row gives the file's bytes, the steps and the bytes expected once the object is destroyed.
// Most rows have no "U" step: the last changed section is then written back by the destructor.
void TestTMyBigIni::scripts_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArrayList>("steps");
    QTest::addColumn<QByteArray>("after");

    const QByteArray abc = "[A]\r\na=1\r\n[B]\r\nb=1\r\nb2=2\r\n[C]\r\nc=1\r\n";
    QTest::newRow("new file: three lines")
        << QByteArray() << QByteArrayList{"W|A|k1|v1", "W|A|k2|v2"}
        << QByteArray("[A]\r\nk1=v1\r\nk2=v2\r\n");
    // A changed section is cut out of its place and appended, so A and C close up and B follows
    // them with its new line last.
    QTest::newRow("written section moves to the end")
        << abc << QByteArrayList{"W|B|new|x"}
        << QByteArray("[A]\r\na=1\r\n[C]\r\nc=1\r\n[B]\r\nb=1\r\nb2=2\r\nnew=x\r\n");
    QTest::newRow("replaced key moves to the end of its section")
        << QByteArray("[A]\r\na=1\r\nb=2\r\nc=3\r\n") << QByteArrayList{"W|A|a|9"}
        << QByteArray("[A]\r\nb=2\r\nc=3\r\na=9\r\n");
    // The header is written anew from the caller's spelling, so [Abc] comes back as [ABC] while
    // its old line x=1 is kept.
    QTest::newRow("section found in other case, written as the caller spells it")
        << QByteArray("[Abc]\r\nx=1\r\n[D]\r\n") << QByteArrayList{"W|ABC|y|2"}
        << QByteArray("[D]\r\n[ABC]\r\nx=1\r\ny=2\r\n");
    QTest::newRow("key in other case is another key")
        << QByteArray("[A]\r\nKey=1\r\n") << QByteArrayList{"W|A|key|2"}
        << QByteArray("[A]\r\nKey=1\r\nkey=2\r\n");
    QTest::newRow("duplicate keys: the first is replaced")
        << QByteArray("[A]\r\nk=1\r\nk=2\r\n") << QByteArrayList{"W|A|k|3"}
        << QByteArray("[A]\r\nk=2\r\nk=3\r\n");
    // [a] hides the earlier [A]. It is the one that gets z=1 and the caller's spelling, and the
    // first [A] with x=1 stays as it was.
    QTest::newRow("duplicate sections: the later is written")
        << QByteArray("[A]\r\nx=1\r\n[B]\r\ny=1\r\n[a]\r\nx=2\r\n") << QByteArrayList{"W|A|z|1"}
        << QByteArray("[A]\r\nx=1\r\n[B]\r\ny=1\r\n[A]\r\nx=2\r\nz=1\r\n");
    QTest::newRow("lines without = survive a rewrite")
        << QByteArray("[A]\r\nplain\r\n\r\nk=1\r\n[B]\r\nb=1\r\n") << QByteArrayList{"W|A|k|2"}
        << QByteArray("[B]\r\nb=1\r\n[A]\r\nplain\r\n\r\nk=2\r\n");
    // The old last line has to be ended with CR LF first; otherwise the new header would be glued
    // to it as "k=1[B]" and not start a line.
    QTest::newRow("last line without CR LF, new section appended")
        << QByteArray("[A]\r\nk=1") << QByteArrayList{"W|B|x|1"}
        << QByteArray("[A]\r\nk=1\r\n[B]\r\nx=1\r\n");
    QTest::newRow("last line without CR LF, its section rewritten")
        << QByteArray("[A]\r\nk=1\r\n[B]\r\nx=1") << QByteArrayList{"W|A|k|2"}
        << QByteArray("[B]\r\nx=1\r\n[A]\r\nk=2\r\n");
    QTest::newRow("header at the end without CR LF")
        << QByteArray("[A]\r\na=1\r\n[B]") << QByteArrayList{"W|B|x|1"}
        << QByteArray("[A]\r\na=1\r\n[B]\r\nx=1\r\n");
    QTest::newRow("erase the last section")
        << abc << QByteArrayList{"E|C"} << QByteArray("[A]\r\na=1\r\n[B]\r\nb=1\r\nb2=2\r\n");
    QTest::newRow("erase a middle section")
        << abc << QByteArrayList{"E|b"} << QByteArray("[A]\r\na=1\r\n[C]\r\nc=1\r\n");
    QTest::newRow("erase the first section keeps what comes before it")
        << QByteArray("junk\r\n[A]\r\na=1\r\n[B]\r\n") << QByteArrayList{"E|A"}
        << QByteArray("junk\r\n[B]\r\n");
    QTest::newRow("erase a missing section") << abc << QByteArrayList{"E|Z"} << abc;
    // The first erase removes [a] with x=2 and so uncovers the earlier [A], which the second erase
    // then finds and removes.
    QTest::newRow("erase the later duplicate, then the earlier")
        << QByteArray("[A]\r\nx=1\r\n[B]\r\n[a]\r\nx=2\r\n") << QByteArrayList{"E|A", "E|A"}
        << QByteArray("[B]\r\n");
    // The first [A] is hidden by the later [a] and can't be found by name, but it still ends X. An
    // erase that ran on to the next findable header would take a=1 along.
    QTest::newRow("erase stops at a hidden duplicate's header")
        << QByteArray("[X]\r\nx=1\r\n[A]\r\na=1\r\n[Y]\r\n[a]\r\na=2\r\n") << QByteArrayList{"E|X"}
        << QByteArray("[A]\r\na=1\r\n[Y]\r\n[a]\r\na=2\r\n");
    // "[B] " is an ordinary line of A, so the rewrite carries it and b=1 along, and z=1 goes after
    // them.
    QTest::newRow("blank after the bracket: not a header")
        << QByteArray("[A]\r\nk=1\r\n[B] \r\nb=1\r\n") << QByteArrayList{"W|A|z|1"}
        << QByteArray("[A]\r\nk=1\r\n[B] \r\nb=1\r\nz=1\r\n");
    QTest::newRow("integers and booleans")
        << QByteArray() << QByteArrayList{"I|A|n|-5", "B|A|t|1", "B|A|f|0"}
        << QByteArray("[A]\r\nn=-5\r\nt=1\r\nf=0\r\n");
    // Writing B puts A into the file; writing A again puts B after it and loads A. The destructor
    // then moves A behind B, which gives the order B, A.
    QTest::newRow("switching sections writes each back")
        << QByteArray() << QByteArrayList{"W|A|a|1", "W|B|b|1", "W|A|a2|2"}
        << QByteArray("[B]\r\nb=1\r\n[A]\r\na=1\r\na2=2\r\n");
    // The section starts at its bracket, not at the start of the line. When it is cut out, "xx"
    // stays behind and gets a CR LF, so that the rewritten header starts a line.
    QTest::newRow("first header in the middle of a line")
        << QByteArray("xx[A]\r\nk=1\r\n") << QByteArrayList{"W|A|k|2"}
        << QByteArray("xx\r\n[A]\r\nk=2\r\n");
    QTest::newRow("blanks and = belong to key and value")
        << QByteArray() << QByteArrayList{"W|A| k | v=1 "} << QByteArray("[A]\r\n k = v=1 \r\n");
    QTest::newRow("lone LF and CR stay inside a line")
        << QByteArray("[A]\r\nk=a\nb\rc\r\n") << QByteArrayList{"W|A|z|1"}
        << QByteArray("[A]\r\nk=a\nb\rc\r\nz=1\r\n");
    QTest::newRow("written back without changes when nothing was written")
        << abc << QByteArrayList{"U"} << abc;
}

void TestTMyBigIni::scripts()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArrayList, steps);
    QFETCH(QByteArray, after);
    writeAll(m_path, before);
    {
        // The inner block matters: its end runs the destructor, which writes back the last changed
        // section before the file is compared.
        TMyBigIni ini(m_path);
        for (const QByteArray &step : steps)
            apply(ini, step);
    }
    QCOMPARE(readAll(m_path), after);
    QVERIFY(m_prompt.requests.isEmpty());
    // A fresh index of the result agrees with the file.
    TMyBigIni again(m_path);
    // Opening and indexing a file must leave its bytes as they are.
    QCOMPARE(readAll(m_path), after);
}

void TestTMyBigIni::reads_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("expected");

    // "[x=1" has no closing bracket, so it is a line of Main and not a header, and after=2 belongs
    // to Main as well.
    const QByteArray f = "[Main]\r\nKey=v1\r\n k = v \r\ne=a=b\r\nplain\r\n\r\n[x=1\r\nafter=2\r\n";
    QTest::newRow("found") << f << QByteArray("Main") << QByteArray("Key") << QByteArray("v1");
    QTest::newRow("key in other case")
        << f << QByteArray("Main") << QByteArray("key") << QByteArray("<default>");
    QTest::newRow("section in other case")
        << f << QByteArray("mAIN") << QByteArray("Key") << QByteArray("v1");
    QTest::newRow("blanks kept") << f << QByteArray("Main") << QByteArray(" k ")
                                 << QByteArray(" v ");
    QTest::newRow("value holds =")
        << f << QByteArray("Main") << QByteArray("e") << QByteArray("a=b");
    QTest::newRow("line without = has no key")
        << f << QByteArray("Main") << QByteArray("plain") << QByteArray("<default>");
    QTest::newRow("empty line has no empty key")
        << f << QByteArray("Main") << QByteArray("") << QByteArray("<default>");
    QTest::newRow("line starting with [ is a line")
        << f << QByteArray("Main") << QByteArray("[x") << QByteArray("1");
    QTest::newRow("lines after it stay in the section")
        << f << QByteArray("Main") << QByteArray("after") << QByteArray("2");
    QTest::newRow("missing key") << f << QByteArray("Main") << QByteArray("nope")
                                 << QByteArray("<default>");
    QTest::newRow("missing section")
        << f << QByteArray("Other") << QByteArray("Key") << QByteArray("<default>");
    QTest::newRow("empty file") << QByteArray() << QByteArray("A") << QByteArray("k")
                                << QByteArray("<default>");
    QTest::newRow("duplicate keys: the first")
        << QByteArray("[A]\r\nk=1\r\nk=2\r\n") << QByteArray("A") << QByteArray("k")
        << QByteArray("1");
    QTest::newRow("duplicate sections: the later")
        << QByteArray("[A]\r\nk=1\r\n[a]\r\nk=2\r\n") << QByteArray("A") << QByteArray("k")
        << QByteArray("2");
    QTest::newRow("blank after bracket: its lines belong to the section before")
        << QByteArray("[A]\r\nk=1\r\n[B] \r\nb=1\r\n") << QByteArray("A") << QByteArray("b")
        << QByteArray("1");
    QTest::newRow("blank after bracket: no such section")
        << QByteArray("[A]\r\nk=1\r\n[B] \r\nb=1\r\n") << QByteArray("B") << QByteArray("b")
        << QByteArray("<default>");
    QTest::newRow("last line without CR LF")
        << QByteArray("[A]\r\nk=1") << QByteArray("A") << QByteArray("k") << QByteArray("1");
    QTest::newRow("name with blanks and =")
        << QByteArray("[a = b]\r\nk=1\r\n") << QByteArray("A = B") << QByteArray("k")
        << QByteArray("1");
    QTest::newRow("name up to the last ] of the line")
        << QByteArray("[a]b]\r\nk=1\r\n") << QByteArray("a]b") << QByteArray("k")
        << QByteArray("1");
    // The two spellings share no byte. The first two bytes differ by 0x20 and the third by 0x10,
    // so folding only ASCII letters, or shifting by one fixed distance, would not find the
    // section.
    QTest::newRow("Cyrillic name in other case")
        << QByteArray("[\xC0\xE1\xA8]\r\nk=1\r\n") << QByteArray("\xE0\xC1\xB8") << QByteArray("k")
        << QByteArray("1");
    QTest::newRow("first header after text on its line")
        << QByteArray("junk[A]\r\nk=1\r\n") << QByteArray("A") << QByteArray("k")
        << QByteArray("1");
    // Only the first header of a file may follow other text on its line. "[B]" after "k=x" is part
    // of the value, so b=1 is still read from A.
    QTest::newRow("later header must start a line")
        << QByteArray("[A]\r\nk=x[B]\r\nb=1\r\n") << QByteArray("A") << QByteArray("b")
        << QByteArray("1");
    // A line ends at CR LF, so "[B]\nb=1" is one single line, and its key is all that comes before
    // the =, line feed included.
    QTest::newRow("header needs CR LF, not LF")
        << QByteArray("[A]\r\nk=1\r\n[B]\nb=1\r\n") << QByteArray("A") << QByteArray("[B]\nb")
        << QByteArray("1");
}

// The default is a text that no row has as a value, so a missing key can't be confused with a key
// that was found.
void TestTMyBigIni::reads()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, expected);
    writeAll(m_path, file);
    TMyBigIni ini(m_path);
    QCOMPARE(ini.ReadString(section, key, "<default>"), expected);
    // Served again from the cache, and again after switching sections.
    QCOMPARE(ini.ReadString(section, key, "<default>"), expected);
    ini.ReadString("another section", "k", "");
    QCOMPARE(ini.ReadString(section, key, "<default>"), expected);
}

void TestTMyBigIni::sectionLists_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArrayList>("keys");
    QTest::addColumn<QByteArrayList>("values");

    const QByteArray f = "[A]\r\nb=2\r\nplain\r\na=1\r\n\r\nb=3\r\n[B]\r\nx=9";
    // The two lists differ in length: the keys leave out lines without = but keep the repeated b,
    // three in all, while the values hold all five lines, the empty one too.
    QTest::newRow("lines in file order") << f << QByteArray("a") << QByteArrayList{"b", "a", "b"}
                                         << QByteArrayList{"b=2", "plain", "a=1", "", "b=3"};
    QTest::newRow("last section without CR LF")
        << f << QByteArray("B") << QByteArrayList{"x"} << QByteArrayList{"x=9"};
    QTest::newRow("missing section")
        << f << QByteArray("C") << QByteArrayList{} << QByteArrayList{};
    QTest::newRow("header only") << QByteArray("[A]\r\n") << QByteArray("A") << QByteArrayList{}
                                 << QByteArrayList{};
}

void TestTMyBigIni::sectionLists()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, section);
    QFETCH(QByteArrayList, keys);
    QFETCH(QByteArrayList, values);
    writeAll(m_path, file);
    TMyBigIni ini(m_path, 3); // small pieces: lines cross piece borders
    QCOMPARE(ini.ReadSection(section), keys);
    QCOMPARE(ini.ReadSectionValues(section), values);
}

void TestTMyBigIni::sectionExists_data()
{
    QTest::addColumn<QByteArrayList>("steps");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<bool>("exists");

    QTest::newRow("in the file") << QByteArrayList{} << QByteArray("B") << true;
    QTest::newRow("other case") << QByteArrayList{} << QByteArray("b") << true;
    QTest::newRow("missing") << QByteArrayList{} << QByteArray("Z") << false;
    // At this point Z is in memory and not yet in the file, so the answer can't come from the
    // file's index alone.
    QTest::newRow("written, not yet back in the file")
        << QByteArrayList{"W|Z|k|1"} << QByteArray("Z") << true;
    QTest::newRow("written and back") << QByteArrayList{"W|Z|k|1", "U"} << QByteArray("z") << true;
    QTest::newRow("erased") << QByteArrayList{"E|B"} << QByteArray("B") << false;
}

void TestTMyBigIni::sectionExists()
{
    QFETCH(QByteArrayList, steps);
    QFETCH(QByteArray, section);
    QFETCH(bool, exists);
    writeAll(m_path, "[A]\r\na=1\r\n[B]\r\nb=1\r\n");
    TMyBigIni ini(m_path);
    for (const QByteArray &step : steps)
        apply(ini, step);
    QCOMPARE(ini.SectionExists(section), exists);
}

// Many sections, names repeated in other letter cases (Cyrillic among them):
// the index holds the last of each name, in file order, and finds it by any
// spelling, also after sections are appended and erased.
void TestTMyBigIni::indexAgreesWithAModel()
{
    // A fixed seed gives the same names in every run, so a failure can be repeated.
    QRandomGenerator rng(33);
    // Ten characters that fold to six: a, b, two Cyrillic letters, _ and 1. Names of one to three
    // characters give at most 6 + 36 + 216 = 258 different sections, so 600 headers are sure to
    // contain many repeats.
    const QByteArray letters = "aAbB\xe0\xc0\xb8\xa8_1";
    QByteArray data;
    QHash<QByteArray, QByteArray> model; // folded name: the value of its last section
    QByteArrayList order;                // folded names by their last section's place
    // Folds by way of Unicode, independently of the code under test, so that both Cyrillic pairs
    // in the list meet in one name.
    const auto fold = [](const QByteArray &name) {
        return Charset::fromWin1251(name).toLower().toUtf8();
    };
    // A name that comes again gets the new value and moves to the end of the order, just as the
    // later of two sections hides the earlier. For a new name removeOne() finds nothing and
    // changes nothing.
    const auto addTo = [&](const QByteArray &name, const QByteArray &value) {
        const QByteArray f = fold(name);
        model[f] = value;
        order.removeOne(f);
        order.append(f);
    };
    for (int i = 0; i < 600; ++i) {
        QByteArray name;
        for (int n = int(rng.bounded(1, 4)); n > 0; --n)
            name += letters[int(rng.bounded(int(letters.size())))];
        data += "[" + name + "]\r\nv=" + QByteArray::number(i) + "\r\n";
        addTo(name, QByteArray::number(i));
    }
    writeAll(m_path, data);
    TMyBigIni ini(m_path);
    // Compares number, order and values. The names are asked for in upper case, so the lookup must
    // work for a spelling that may differ from the one in the index.
    const auto check = [&] {
        const QList<OffsClass> index = ini.index();
        QCOMPARE(index.size(), order.size());
        for (qsizetype i = 0; i < index.size(); ++i) {
            QCOMPARE(fold(index[i].name), order[i]);
            QVERIFY(i == 0 || index[i - 1].offset < index[i].offset);
            QCOMPARE(ini.ReadString(index[i].name.toUpper(), "v", "none"), model[order[i]]);
        }
    };
    check();
    ini.WriteString("NEW\xc0", "v", "appended");
    ini.UpdateFile();
    addTo("NEW\xc0", "appended");
    check();
    // Spelled in the other case throughout, Cyrillic letter included, so the erase has to find the
    // section by its folded name.
    ini.EraseSection("new\xe0");
    model.remove(fold("NEW\xc0"));
    order.removeOne(fold("NEW\xc0"));
    check();
    // The letter z is not among those that the names are made of, so this name can't exist by
    // chance.
    QVERIFY(!ini.SectionExists("zz"));
}

// Rows with an empty caption must pass without a box. A missing key quietly gives the default,
// whereas a value that is there but can't be read as a number gives the default and one box.
void TestTMyBigIni::numbers_data()
{
    QTest::addColumn<QByteArray>("value"); // "<none>": the key is missing
    QTest::addColumn<bool>("asBool");
    QTest::addColumn<int>("defaultValue");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("text");

    const QString intCaption = QStringLiteral("Exeption in TMyBigIni::ReadInteger");
    const QString boolCaption = QStringLiteral("Exeption in TMyBigIni::ReadBool");
    QTest::newRow("integer") << QByteArray("12") << false << 5 << 12 << QString() << QString();
    QTest::newRow("negative") << QByteArray("-7") << false << 5 << -7 << QString() << QString();
    QTest::newRow("plus sign") << QByteArray("+3") << false << 5 << 3 << QString() << QString();
    QTest::newRow("largest") << QByteArray("2147483647") << false << 5 << 2147483647 << QString()
                             << QString();
    // The number 2147483648 doesn't fit an int, so the literal is long long and is narrowed only
    // after the minus sign. This row and the one before mark the two ends of the accepted range.
    QTest::newRow("smallest") << QByteArray("-2147483648") << false << 5 << int(-2147483648LL)
                              << QString() << QString();
    QTest::newRow("missing key: default")
        << QByteArray("<none>") << false << 5 << 5 << QString() << QString();
    QTest::newRow("digits then letters")
        << QByteArray("12ab") << false << 5 << 5 << intCaption
        << QStringLiteral("\"12ab\" is not valid integer value\nReturn default value: 5");
    QTest::newRow("empty value")
        << QByteArray("") << false << -1 << -1 << intCaption
        << QStringLiteral("\"\" is not valid integer value\nReturn default value: -1");
    // One more than the largest int: it must give the default and a box, not a wrapped or clipped
    // number.
    QTest::newRow("too large")
        << QByteArray("2147483648") << false << 0 << 0 << intCaption
        << QStringLiteral("\"2147483648\" is not valid integer value\nReturn default value: 0");
    QTest::newRow("blank before digits")
        << QByteArray(" 1") << false << 0 << 0 << intCaption
        << QStringLiteral("\" 1\" is not valid integer value\nReturn default value: 0");
    // Any integer other than 0 counts as true, so 2 and -1 both give 1 here, while the words
    // "true" and "yes" are not accepted.
    QTest::newRow("bool 2 is true") << QByteArray("2") << true << 0 << 1 << QString() << QString();
    QTest::newRow("bool 0") << QByteArray("0") << true << 1 << 0 << QString() << QString();
    QTest::newRow("bool -1") << QByteArray("-1") << true << 0 << 1 << QString() << QString();
    QTest::newRow("bool missing key: default")
        << QByteArray("<none>") << true << 1 << 1 << QString() << QString();
    QTest::newRow("bool true is not accepted")
        << QByteArray("true") << true << 0 << 0 << boolCaption
        << QStringLiteral("\"true\" is not valid boolean value\nReturn default value: false");
    QTest::newRow("bool with default true")
        << QByteArray("yes") << true << 1 << 1 << boolCaption
        << QStringLiteral("\"yes\" is not valid boolean value\nReturn default value: true");
    QTest::newRow("Cyrillic value shown as text")
        << QByteArray("\xE4\xE0") << false << 1 << 1 << intCaption
        << QStringLiteral("\"\u0434\u0430\" is not valid integer value\nReturn default value: 1");
}

void TestTMyBigIni::numbers()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, asBool);
    QFETCH(int, defaultValue);
    QFETCH(int, expected);
    QFETCH(QString, caption);
    QFETCH(QString, text);
    writeAll(m_path, value == "<none>" ? QByteArray("[S]\r\n") : "[S]\r\nn=" + value + "\r\n");
    TMyBigIni ini(m_path);
    const int got = asBool ? int(ini.ReadBool("S", "n", defaultValue != 0))
                           : ini.ReadInteger("S", "n", defaultValue);
    QCOMPARE(got, expected);
    if (caption.isEmpty()) {
        QVERIFY(m_prompt.requests.isEmpty());
        return;
    }
    QCOMPARE(m_prompt.requests.size(), 1);
    const PromptRequest &r = m_prompt.requests.first();
    QCOMPARE(r.caption, caption);
    QCOMPARE(r.text, text);
    QCOMPARE(r.icon, PromptIcon::Error);
    QCOMPARE(r.buttons, PromptButtons::Ok);
}

void TestTMyBigIni::headersFoundAtEverySplit()
{
    // Built from near misses: an unclosed bracket, a first header after text, a blank or a letter
    // after the bracket, a bracket inside a value, and [ and ] on lines of their own. None of
    // these but the first header may start a section.
    const QByteArray file =
        "pre[x\r\n[\r\nzz[First]\r\na=1\r\n[B] \r\n[x]y\r\n[Second]\r\nb=[z]\r\n"
        "k=v\r\n[\r\n]\r\n[first]\r\n[long name with = and ] inside]\r\nc=3\r\n"
        "[Last]";
    // [first] hides [First] and still ends [Second]; [Last] ends the file without CR LF.
    const QList<OffsClass> expected = {{"Second", file.indexOf("[Second]")},
                                       {"first", file.indexOf("[first]")},
                                       {"long name with = and ] inside", file.indexOf("[long")},
                                       {"Last", file.indexOf("[Last]")}};
    const QByteArrayList secondLines = {"b=[z]", "k=v", "[", "]"};
    // All from [Second] up to [first] goes, 28 bytes. indexOf() minds letter case, so "[first]"
    // finds the later header and not [First].
    const QByteArray erased =
        file.left(file.indexOf("[Second]")) + file.mid(file.indexOf("[first]"));
    // Every piece size from one byte to one more than the whole file, so that each border between
    // two bytes is a split in some round, and the last rounds have none. The file is written anew
    // because each round erases a section.
    for (qsizetype chunk = 1; chunk <= file.size() + 1; ++chunk) {
        writeAll(m_path, file);
        TMyBigIni ini(m_path, chunk);
        QCOMPARE(ini.index(), expected);
        QCOMPARE(ini.ReadSectionValues("second"), secondLines);
        QCOMPARE(ini.ReadSectionValues("last"), QByteArrayList{});
        ini.EraseSection("SECOND");
        QCOMPARE(readAll(m_path), erased);
        // The sections behind the gap must have moved up in the index too, or the next read would
        // start at an old offset. [First] stays hidden by [first], as before.
        const QList<OffsClass> left = {{"first", erased.indexOf("[first]")},
                                       {"long name with = and ] inside", erased.indexOf("[long")},
                                       {"Last", erased.indexOf("[Last]")}};
        QCOMPARE(ini.index(), left);
    }
}

void TestTMyBigIni::modifiedSectionStaysInFileUntilWrittenBack()
{
    // B stands in the middle, so moving it to the end after the write-back is plain to see in the
    // file.
    const QByteArray before = "[A]\r\na=1\r\n[B]\r\nb=1\r\n[C]\r\nc=1\r\n";
    writeAll(m_path, before);
    TMyBigIni ini(m_path);
    ini.WriteString("B", "b", "2");
    ini.WriteString("B", "x", "3");
    // A process that dies now loses the change but nothing of the file.
    QCOMPARE(readAll(m_path), before);
    // The changed value is served from memory while the file still holds b=1.
    QCOMPARE(ini.ReadString("B", "b", ""), QByteArray("2"));
    ini.UpdateFile();
    QCOMPARE(readAll(m_path), QByteArray("[A]\r\na=1\r\n[C]\r\nc=1\r\n[B]\r\nb=2\r\nx=3\r\n"));
    // The section is still found after it has moved to the end, and by another spelling than the
    // one it was written under.
    QCOMPARE(ini.ReadString("b", "x", ""), QByteArray("3"));
}

void TestTMyBigIni::readOfMissingSectionChangesNothing()
{
    writeAll(m_path, "[A]\r\na=1\r\n");
    {
        // The missing section is looked up in three ways, and the destructor then has its chance
        // to write. An empty section kept from these reads must not end up in the file as "[Z]".
        TMyBigIni ini(m_path);
        QCOMPARE(ini.ReadString("Z", "k", "d"), QByteArray("d"));
        QVERIFY(!ini.SectionExists("Z"));
        QCOMPARE(ini.ReadSection("Z"), QByteArrayList{});
    }
    QCOMPARE(readAll(m_path), QByteArray("[A]\r\na=1\r\n"));
}

void TestTMyBigIni::eraseForgetsCachedSection()
{
    writeAll(m_path, "[A]\r\nk=1\r\n[B]\r\n[a]\r\nk=2\r\n");
    TMyBigIni ini(m_path);
    // This read puts the later section in memory. If the erase didn't drop it there as well, the
    // next read would still give 2.
    QCOMPARE(ini.ReadString("A", "k", "d"), QByteArray("2"));
    ini.EraseSection("A");
    QCOMPARE(ini.ReadString("A", "k", "d"), QByteArray("1")); // the earlier one, uncovered
    ini.EraseSection("a");
    QCOMPARE(ini.ReadString("A", "k", "d"), QByteArray("d"));
    QVERIFY(!ini.SectionExists("A"));
}

void TestTMyBigIni::refusesWhatWouldBreakTheFile_data()
{
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");
    // Written as it stands, this name would make two headers, [A] and [B], out of one.
    QTest::newRow("line break in section")
        << QByteArray("A]\r\n[B") << QByteArray("k") << QByteArray("v");
    QTest::newRow("= in key") << QByteArray("A") << QByteArray("k=") << QByteArray("v");
    QTest::newRow("line break in key") << QByteArray("A") << QByteArray("k\r\n") << QByteArray("v");
    QTest::newRow("line break in value")
        << QByteArray("A") << QByteArray("k") << QByteArray("v\r\n[Evil]");
    // Key and value look harmless apart, but the joined line "[k=]" starts with [ and ends with ],
    // so it would be read as a header.
    QTest::newRow("line reads as header") << QByteArray("A") << QByteArray("[k") << QByteArray("]");
    // The name alone already has MaxHeaderLine bytes, so together with its two brackets the header
    // is over the limit.
    QTest::newRow("section name too long")
        << QByteArray(TMyBigIni::MaxHeaderLine, 'n') << QByteArray("k") << QByteArray("v");
}

void TestTMyBigIni::refusesWhatWouldBreakTheFile()
{
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    const QByteArray before = "[A]\r\nk=1\r\n";
    writeAll(m_path, before);
    {
        TMyBigIni ini(m_path);
        const StoredFiles::Result refused = ini.WriteString(section, key, value);
        QCOMPARE(refused.outcome, StoredFiles::Outcome::Refused);
        QVERIFY(refused.why.contains(m_path));
        // A refused argument is not a failure of the database: status() stays ok and the next good
        // write is taken.
        QVERIFY(ini.WriteString("A", "ok", "1").ok()); // still usable
        QVERIFY(ini.status().ok());
    }
    // Only the good write shows in the file; nothing of the refused section, key or value does.
    QCOMPARE(readAll(m_path), before + "ok=1\r\n");
}

void TestTMyBigIni::constructorFailure_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("a folder") << QString();
    QTest::newRow("in a missing folder") << QStringLiteral("missing/Test.db");
}

void TestTMyBigIni::constructorFailure()
{
    QFETCH(QString, name);
    // An empty name stands for the folder itself, which can't be opened as a file. The other row
    // names a folder that doesn't exist, so the file can't be created in it.
    const QString path = name.isEmpty() ? m_dir->path() : m_dir->filePath(name);
    {
        TMyBigIni ini(path);
        QCOMPARE(ini.status().outcome, StoredFiles::Outcome::Failed);
        // told means that the user has already seen this failure in a box, so a caller need not
        // show it again.
        QVERIFY(ini.status().told);
        QVERIFY(ini.status().why.startsWith(QStringLiteral("Can't open/create file ") + path));
        // Nothing more can be done with it, and no second box comes.
        QCOMPARE(ini.WriteString("A", "k", "v").why, ini.status().why);
        QCOMPARE(ini.ReadString("A", "k", "d"), QByteArray("d"));
    }
    // Counted after the destructor has run, so the failed write, the read and the destruction have
    // added no box of their own.
    QCOMPARE(m_prompt.requests.size(), 1);
    QCOMPARE(m_prompt.requests.first().caption, QStringLiteral("Exeption in TMyBigIni::TMyBigIni"));
    QCOMPARE(m_prompt.requests.first().text, QStringLiteral("Can't open/create file ") + path);
}

// The folder goes away under an open database: replacing the file cannot
// create its temporary file (permissions would not stop root).
void TestTMyBigIni::failedWriteBackKeepsTheSection()
{
    const QString folder = m_dir->filePath(QStringLiteral("db"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/Test.db");
    writeAll(path, "[A]\r\na=1\r\n[B]\r\nb=1\r\n[C]\r\n");
    TMyBigIni ini(path);
    ini.WriteString("B", "b", "2");
    QVERIFY(QDir(folder).removeRecursively());
    const StoredFiles::Result failed = ini.UpdateFile();
    QCOMPARE(failed.outcome, StoredFiles::Outcome::Failed);
    QVERIFY(failed.why.contains(path));
    // UpdateFile() hands the failure to its caller without a box, so told is false and telling the
    // user is left to that caller.
    QVERIFY(!failed.told);
    QVERIFY(ini.SectionExists("B"));
    // The file is gone from its path, yet the change is still in memory. A failed write-back must
    // not drop it, or the second try below would have nothing to write.
    QCOMPARE(ini.ReadString("B", "b", ""), QByteArray("2"));
    QVERIFY(m_prompt.requests.isEmpty());

    // Only the folder comes back, not the file. The second try still delivers A and C, so they
    // come from what the object holds and not from the path.
    QVERIFY(QDir().mkpath(folder));
    QCOMPARE(ini.UpdateFile().outcome, StoredFiles::Outcome::Written);
    QCOMPARE(readAll(path), QByteArray("[A]\r\na=1\r\n[C]\r\n[B]\r\nb=2\r\n"));
}

void TestTMyBigIni::failedWriteBackInDestructorIsShown()
{
    const QString folder = m_dir->filePath(QStringLiteral("db"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/Test.db");
    writeAll(path, "[A]\r\na=1\r\n");
    {
        // A destructor can't return a result, so a failed write-back there has to be shown in a
        // box, or the loss of the change would go unnoticed.
        TMyBigIni ini(path);
        ini.WriteString("A", "a", "2");
        QVERIFY(QDir(folder).removeRecursively());
    }
    QCOMPARE(m_prompt.requests.size(), 1);
    QCOMPARE(m_prompt.requests.first().caption,
             QStringLiteral("Exeption in TMyBigIni::UpdateFile"));
    QVERIFY(m_prompt.requests.first().text.contains(path));
}

void TestTMyBigIni::failedEraseIsReturnedWithoutBox()
{
    const QString folder = m_dir->filePath(QStringLiteral("db"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/Test.db");
    writeAll(path, "[A]\r\na=1\r\n[B]\r\n");
    TMyBigIni ini(path);
    QVERIFY(QDir(folder).removeRecursively());
    const StoredFiles::Result failed = ini.EraseSection("A");
    QCOMPARE(failed.outcome, StoredFiles::Outcome::Failed);
    QVERIFY(!failed.told);
    QVERIFY(m_prompt.requests.isEmpty());
    // The index and the section must be as they were before the failed erase, so that the object
    // goes on matching what it has open.
    QVERIFY(ini.SectionExists("A"));
    QCOMPARE(ini.ReadString("A", "a", ""), QByteArray("1"));
}

// A failure met by a read (reads have no result of their own) stays in
// status(): every later read gives its default, every later operation that
// failure, and the file is never written again through that object.
void TestTMyBigIni::failedReadIsKept_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("why");     // how the failure's reason starts
    QTest::addColumn<bool>("told");       // by a box of its own
    QTest::addColumn<QString>("caption"); // of the one box, none when empty
    // This one fails in the constructor, which shows its box at once, so told is already true when
    // the test looks.
    QTest::newRow("too large") << QStringLiteral("large")
                               << QStringLiteral("Can't open/create file %1: ") << true
                               << QStringLiteral("Exeption in TMyBigIni::TMyBigIni");
    QTest::newRow("cut short under the reader")
        << QStringLiteral("cut") << QStringLiteral("Can't read file %1: ") << false << QString();
    // told is checked while the object is alive and is still false then. The one box is counted
    // only after the object has been destroyed.
    QTest::newRow("write-back fails inside a read")
        << QStringLiteral("writeback") << QStringLiteral("Can't create a temporary file for %1: ")
        << false << QStringLiteral("Exeption in TMyBigIni::UpdateFile");
}

void TestTMyBigIni::failedReadIsKept()
{
    QFETCH(QString, kind);
    QFETCH(QString, why);
    QFETCH(bool, told);
    QFETCH(QString, caption);
    const QString folder = m_dir->filePath(QStringLiteral("db"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/Test.db");
    const QByteArray text = "[A]\r\na=1\r\n[B]\r\nb=1\r\n[C]\r\nc=1\r\n";
    writeAll(path, text);
    QByteArray after = text;
    {
        // The text has 30 bytes. A limit of 29 must be refused, while the other rows pass with a
        // limit of exactly 30.
        const StoredFiles::SizeLimit limit{kind == QStringLiteral("large") ? text.size() - 1
                                                                           : text.size()};
        TMyBigIni ini(path, TMyBigIni::OpenMode::ReadWrite, limit);
        if (kind == QStringLiteral("cut")) {
            // "[B]" is at 10, so 16 bytes remain: section A, the header of B and the single letter
            // b. The index was built before the cut and still expects B to reach up to 20.
            after = text.first(text.indexOf("[B]") + 6); // B is cut
            QVERIFY(QFile::resize(path, after.size()));
        } else if (kind == QStringLiteral("writeback")) {
            // The change to A waits in memory. Reading B has to write A back first, and without
            // the folder that fails, so the failure arises inside a read.
            QVERIFY(ini.WriteString("A", "a", "2").ok());
            QVERIFY(QDir(folder).removeRecursively());
        }
        // The read that meets the failure in two of the rows. It has no result to return it in, so
        // it gives the default and leaves the reason in status().
        QCOMPARE(ini.ReadString("B", "b", "d"), QByteArray("d"));
        const StoredFiles::Result failure = ini.status();
        QCOMPARE(failure.outcome, StoredFiles::Outcome::Failed);
        QVERIFY2(failure.why.startsWith(why.arg(path)), qPrintable(failure.why));
        QCOMPARE(failure.told, told);
        // A is whole in the file, but nothing more is read or written.
        QCOMPARE(ini.ReadString("A", "a", "d"), QByteArray("d"));
        QCOMPARE(ini.ReadInteger("A", "a", 7), 7);
        QCOMPARE(ini.ReadSectionValues("A"), QByteArrayList{});
        QCOMPARE(ini.WriteString("A", "a", "3").why, failure.why);
        QCOMPARE(ini.EraseSection("A").why, failure.why);
        // Building the index again does not clear the failure; it returns the same reason as the
        // calls before it.
        QCOMPARE(ini.BuildIndex().why, failure.why);
        QCOMPARE(ini.status().why, failure.why);
    }
    QCOMPARE(m_prompt.requests.size(), caption.isEmpty() ? 0 : 1);
    if (!caption.isEmpty())
        QCOMPARE(m_prompt.requests.first().caption, caption);
    // In the first two rows the file is still at its path and must hold just what the test left
    // there. In the third the folder is gone, and the object must not have made the file anew.
    if (kind != QStringLiteral("writeback"))
        QCOMPARE(readAll(path), after);
    else
        QVERIFY(!QFile::exists(path));
}

void TestTMyBigIni::missingFileIsCreatedEmpty()
{
    {
        // The constructor makes the file; index and reads then find it empty, and the destructor
        // has nothing to write, so it stays at zero bytes.
        TMyBigIni ini(m_path);
        QVERIFY(ini.index().isEmpty());
        QVERIFY(!ini.SectionExists("A"));
        QCOMPARE(ini.ReadSectionValues("A"), QByteArrayList{});
    }
    QVERIFY(QFile::exists(m_path));
    QCOMPARE(readAll(m_path), QByteArray());
}

void TestTMyBigIni::replacementKeepsPermissions()
{
    writeAll(m_path, "[A]\r\na=1\r\n[B]\r\n");
    const auto perms = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
    QVERIFY(QFile::setPermissions(m_path, perms));
    {
        TMyBigIni ini(m_path);
        // Two replacements in a row: the erase makes one at once, the changed section another when
        // the object is destroyed. The mode has to survive both.
        ini.EraseSection("B");
        ini.WriteString("A", "a", "2");
    }
    QCOMPARE(readAll(m_path), QByteArray("[A]\r\na=2\r\n"));
    // The mask drops the 0x0700 bits, which tell what the current user may do and are not part of
    // perms.
    QCOMPARE(QFile::permissions(m_path) & QFileDevice::Permissions(0x7077), perms);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{QStringLiteral("Test.db")});
}

void TestTMyBigIni::crashDuringReplacement_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("EraseSection") << QStringLiteral("erase");
    QTest::newRow("write back of a changed section") << QStringLiteral("rewrite");
}

void TestTMyBigIni::crashDuringReplacement()
{
    QFETCH(QString, mode);
    const QByteArray before = crashTestFile();
    writeAll(m_path, before);
    {
        TMyBigIni ini(m_path);
        // Done once in this process to learn the correct result. A killed child must leave either
        // these bytes or the old ones.
        crashStep(ini, mode.toLatin1().constData());
    }
    const QByteArray after = readAll(m_path);
    QVERIFY(after != before);

    // Runs a child on a fresh copy of `before`; kills it killAfterUs after it
    // is ready, or lets it finish and tells how long the replacement took.
    const auto runOnce = [&](qint64 killAfterUs, bool *finished, qint64 *tookUs) -> QByteArray {
        writeAll(m_path, before);
        QProcess child;
        // The child is this very program. With its name, "--child", the mode and the path it gets
        // the four arguments that main() looks for.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--child"), mode, m_path});
        if (!child.waitForStarted())
            return "<no start>";
        // Waits for "ready", so the time the child needs to start and to index the file doesn't
        // count towards the delay.
        while (!child.canReadLine()) {
            if (!child.waitForReadyRead(30000))
                return "<no ready>";
        }
        child.readLine();
        QElapsedTimer timer;
        timer.start();
        // A delay of 0 kills at once; a negative one means that the child is to finish. That
        // branch writes through tookUs, so the pointer may be null only when a kill is asked for.
        if (killAfterUs >= 0) {
            QThread::usleep(static_cast<unsigned long>(killAfterUs));
            child.kill(); // SIGKILL
        } else {
            while (!child.canReadLine() && child.waitForReadyRead(60000)) {
            }
            *tookUs = timer.nsecsElapsed() / 1000;
        }
        // The child must have ended before the file is read, or a replacement still under way
        // could change it during the check.
        child.waitForFinished(60000);
        *finished = child.readAll().contains("done");
        return readAll(m_path);
    };

    bool finished = false;
    qint64 spanUs = 0;
    // The run without a kill comes first: it shows that the child gives the same result as this
    // process, and it measures the span from which the kill times are drawn.
    QCOMPARE(runOnce(-1, &finished, &spanUs), after);
    QVERIFY(finished);

    int cut = 0;
    constexpr int Runs = 40;
    for (int run = 0; run < Runs; ++run) {
        // From 0 up to and including the measured span, so the kills spread over the whole
        // replacement and not just its start.
        const qint64 delay = QRandomGenerator::global()->bounded(spanUs + 1);
        const QByteArray got = runOnce(delay, &finished, nullptr);
        QVERIFY2(got == before || got == after,
                 qPrintable(QStringLiteral("torn file after a kill at %1 us").arg(delay)));
        // The child didn't get as far as "done", so this kill counts as one that came in time.
        if (!finished)
            ++cut;
        // A temporary file of a killed replacement may remain: leave only the database.
        for (const QString &f : QDir(m_dir->path()).entryList(QDir::Files)) {
            if (f != QStringLiteral("Test.db"))
                QFile::remove(m_dir->filePath(f));
        }
    }
    qInfo("%d of %d children killed before they finished", cut, Runs);
    // Kills that all came after the replacement would prove nothing.
    QVERIFY2(cut > 0, "no kill landed before a replacement finished");
}

void TestTMyBigIni::oneGibFile()
{
    const qint64 sectionSize = bigSection(0).size();
    // Sections of 61029 bytes fit 17593 times into 1 GiB; the one added gives 17594 sections and
    // carries the file past the mark.
    const int count = int((qint64(1) << 30) / sectionSize) + 1;
    {
        QFile f(m_path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        for (int i = 0; i < count; ++i)
            QCOMPARE(f.write(bigSection(i)), sectionSize);
    }
    QVERIFY(QFileInfo(m_path).size() >= (qint64(1) << 30));

    // A section in the middle, number 8797, so that finding it and closing the gap involve offsets
    // far inside the file.
    const int m = count / 2;
    QByteArray changed = bigSection(m);
    {
        TMyBigIni ini(m_path);
        const QList<OffsClass> idx = ini.index();
        QCOMPARE(idx.size(), count);
        for (int i = 0; i < count; ++i) {
            QCOMPARE(idx.at(i).name, bigName(i));
            // The size is a qint64, so the product is computed in 64 bits. The offsets here stay
            // just under or near 2^30.
            QCOMPARE(idx.at(i).offset, i * sectionSize);
        }
        QCOMPARE(ini.ReadString(bigName(m), "id", ""),
                 QByteArray::number(m).rightJustified(6, '0'));
        // 500 * 7919 is 3959500, padded to 000003959500. The value is all that follows the =, text
        // included.
        QCOMPARE(ini.ReadString(bigName(m), "key0500", ""),
                 QByteArray::number(500 * 7919).rightJustified(12, '0') +
                     " some filter text of a realistic length");
        ini.WriteString(bigName(m), "key0000", "changed");
        ini.UpdateFile();
        // The other sections keep their size, so the changed one now starts right after count - 1
        // of them.
        QCOMPARE(ini.index().last(), (OffsClass{bigName(m), (count - 1) * sectionSize}));
    }
    // Builds the expected section: the old key0000 line is taken out and the new one added at the
    // end, as a replaced key moves there. 61 bytes go and 17 come, so 61029 become 60985.
    const qsizetype firstLineEnd = changed.indexOf("\r\n", changed.indexOf("key0000"));
    changed.remove(changed.indexOf("key0000"), firstLineEnd + 2 - changed.indexOf("key0000"));
    changed += "key0000=changed\r\n";

    // Stream the file against what it must hold: every other section in order,
    // then the changed one.
    QFile f(m_path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.size(), (count - 1) * sectionSize + changed.size());
    // One round more than there are sections: m is skipped in its old place, and the extra round
    // at i == count expects it, changed, at the end.
    for (int i = 0; i <= count; ++i) {
        if (i == m)
            continue;
        const QByteArray want = i == count ? changed : bigSection(i);
        // Reads one section at a time, about 61 KB, so the comparison doesn't need the whole file
        // in memory.
        if (f.read(want.size()) != want)
            QFAIL(qPrintable(QStringLiteral("section %1 differs").arg(i)));
    }
    // Nothing may follow the changed section, such as a remainder of the old one.
    QVERIFY(f.atEnd());
}

int main(int argc, char **argv)
{
    // Must come before the test run: a child started by the crash test does its one replacement
    // and exits. Otherwise it would run the tests itself and start children of its own.
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0)
        return runChild(argv[2], argv[3]);
    // The crash test needs the application object, for the path of this program and for QProcess.
    QCoreApplication app(argc, argv);
    TestTMyBigIni test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tmybigini.moc"
