// SPDX-License-Identifier: GPL-3.0-or-later
// "E-Mail's list import": the "\NN" conversion, reading only regular files up
// to the size limit, the preview under its options on small CSV and TDF
// files, and "Import" handing back exactly the records shown as added.
#include "Charset.h"
#include "ConfigEntryEditors.h"
#include "MailListImport.h"
#include "RecordingPrompt.h"
#include "TFormMailListImport.h"
#include "WindowTestHelpers.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// WriteOnly truncates, so writing a name again replaces the earlier content. The result is false
// when the file cannot be opened or takes fewer bytes than given.
bool write(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// The conversion as first described: search from the start for the first
// backslash followed by two hexadecimal digits, replace, search again.
QByteArray convertByRestarting(QByteArray s)
{
    // The cast matters for bytes of 0x80 and above: isxdigit is undefined for a negative char.
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    for (;;) {
        qsizetype at = -1;
        // The bound keeps s[i + 2] inside the array, so a backslash with a single digit after it
        // at the end, as in "a\4", is not a match.
        for (qsizetype i = 0; i + 2 < s.size(); ++i) {
            if (s[i] == '\\' && hex(s[i + 1]) && hex(s[i + 2])) {
                at = i;
                break;
            }
        }
        if (at < 0)
            return s;
        // Three bytes become one, so the text shrinks by two each time and the loop must end. The
        // new byte takes part in the next search: "\5C41" becomes "\41", then "A".
        s.replace(at, 3, QByteArray(1, char(s.mid(at + 1, 2).toInt(nullptr, 16))));
    }
}

// Each row of the preview as "name|e-mail", and which rows are greyed.
QStringList previewRows(QWidget *w)
{
    // The rows are read from the model, not from what is painted, so rows scrolled out of sight
    // are included. A row without content comes out as "|".
    QAbstractItemModel *m = child<QTableView>(w, u"SGPreview"_s)->model();
    QStringList rows;
    for (int r = 0; r < m->rowCount(); ++r)
        rows << m->index(r, 0).data().toString() + u'|' + m->index(r, 1).data().toString();
    return rows;
}

// A row counts as grey when its name cell gives a valid ForegroundRole, so ordinary rows must
// leave that role unset. Rows are told by name alone; a grey row with an empty name appears as an
// empty string.
QStringList greyRows(QWidget *w)
{
    QAbstractItemModel *m = child<QTableView>(w, u"SGPreview"_s)->model();
    QStringList rows;
    for (int r = 0; r < m->rowCount(); ++r) {
        if (m->index(r, 0).data(Qt::ForegroundRole).isValid())
            rows << m->index(r, 0).data().toString();
    }
    return rows;
}

// Paths handed out one after another in place of the file dialog; then a cancel.
struct ChooserScript
{
    QStringList paths;
    // Counts each request for a file, the cancelled ones too, so a test can wait for the window to
    // ask or to ask again.
    int calls = 0;
    // The returned function keeps a pointer to this script and uses up its paths, so the script
    // must stay in place for as long as the window may call it.
    TFormMailListImport::FileChooser chooser()
    {
        return [this](QWidget *) {
            ++calls;
            // An empty string stands for a cancelled dialog. That is also how a run of refused
            // files comes to an end, once the list is used up.
            return paths.isEmpty() ? QString() : paths.takeFirst();
        };
    }
};

// A window asked for one file, shown until it has read it (or closed).
struct Shown
{
    // Declared before the window so that it is destroyed after it: the window holds a chooser that
    // points into this script.
    ChooserScript script;
    TFormMailListImport window;

    // True means that the chooser was called at least once, not that a file was accepted. Tests
    // that expect a second request or a closed window have to wait for that themselves.
    bool open(const QStringList &paths, bool blackList = false)
    {
        script.paths = paths;
        // Set back so that a second open() on the same window waits for a new request; the old
        // count would end the wait at once.
        script.calls = 0;
        // The chooser and the target list are set before show(), because the window asks for its
        // file once it is shown.
        window.setFileChooser(script.chooser());
        window.prepare(blackList);
        window.show();
        return QTest::qWaitFor([this] { return script.calls > 0; });
    }
};

} // namespace

// Qt Test runs each private slot as a test, and one with a "_data" partner once for each row of
// that table. Most window tests write bytes with fixture(), open them through Shown, work the
// controls by object name and compare the model's rows. Every test builds its own window, so no
// option carries over between them; the files in m_tmp do stay until the end of the run.
class TestMailListImport : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;

    QString fixture(const QString &name, const QByteArray &data)
    {
        const QString path = m_tmp.filePath(name);
        // qFatal ends the whole run. QVERIFY would not compile here, since on failure it returns
        // without a value.
        if (!write(path, data))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

private Q_SLOTS:
    void convertHex_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("converted");
        QTest::newRow("a byte") << QByteArray("Caf\\E9") << QByteArray("Caf\xE9");
        QTest::newRow("no digits") << QByteArray("a\\zz") << QByteArray("a\\zz");
        QTest::newRow("one digit at the end") << QByteArray("a\\4") << QByteArray("a\\4");
        // "\5C" is itself a backslash, which joins the "41" behind it to form "\41", the letter A.
        QTest::newRow("a backslash made") << QByteArray("x\\5C41") << QByteArray("xA");
        // Two rounds are needed before the last sequence appears: "\5c5c41", "\5c41", "\41", "A".
        QTest::newRow("made twice") << QByteArray("\\5c5c41") << QByteArray("A");
        // The first backslash has one digit and does not match, so "\41" is replaced first. That A
        // then completes "\3A", which is a colon; a pass that only looks forward would miss it.
        QTest::newRow("completed from behind") << QByteArray("\\3\\41") << QByteArray(":");
        // The first backslash is followed by another one, not by a digit, so it stays; the second
        // starts "\41". The result "\A" has one digit and is left alone.
        QTest::newRow("double backslash") << QByteArray("\\\\41") << QByteArray("\\A");
        QTest::newRow("lower case") << QByteArray("\\e0\\E1") << QByteArray("\xE0\xE1");
        QTest::newRow("nothing") << QByteArray() << QByteArray();
    }

    void convertHex()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, converted);
        QCOMPARE(ConvertHexSequences(text), converted);
        // The slow reference is held to the same table, so that the random comparison below rests
        // on something tested itself.
        QCOMPARE(convertByRestarting(text), converted);
    }

    // The one-pass conversion gives what searching again from the start gives.
    void convertHexMatchesRestarting()
    {
        // Three backslashes among 17 characters make sequences, and sequences that build new ones,
        // frequent in short strings. The z is there to break them.
        static const char alphabet[] = "\\\\\\0123456789aFcz";
        // A fixed seed gives the same strings in each run, so a failure can be repeated.
        QRandomGenerator random(1911);
        for (int n = 0; n < 20000; ++n) {
            QByteArray s;
            // The upper bound is exclusive: lengths run from 0 to 11, the empty string included.
            const int length = random.bounded(12);
            // One is taken off sizeof to leave out the terminating NUL of the literal.
            for (int i = 0; i < length; ++i)
                s.append(alphabet[random.bounded(int(sizeof alphabet) - 1)]);
            QCOMPARE(ConvertHexSequences(s), convertByRestarting(s));
        }
    }

    void readFile_data()
    {
        // The kind also serves as the file name within the row's own directory, and it selects how
        // readFile() creates the entry.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("error");
        QTest::newRow("regular") << u"regular"_s << int(ImportFileError::None);
        // The limit is inclusive: a file of exactly kMaxImportFileSize bytes is read, and one more
        // byte is TooLarge.
        QTest::newRow("at the limit") << u"limit"_s << int(ImportFileError::None);
        QTest::newRow("one byte over") << u"over"_s << int(ImportFileError::TooLarge);
        QTest::newRow("fifo") << u"fifo"_s << int(ImportFileError::NotRegular);
        QTest::newRow("directory") << u"directory"_s << int(ImportFileError::NotRegular);
        QTest::newRow("device") << u"device"_s << int(ImportFileError::NotRegular);
        QTest::newRow("missing") << u"missing"_s << int(ImportFileError::Missing);
    }

    void readFile()
    {
        QFETCH(QString, kind);
        QFETCH(int, error);
        QTemporaryDir dir;
        QString path = dir.filePath(kind);
        if (kind == u"regular"_s) {
            // Mixes CRLF, LF, an empty line and a last line without a line break. The expected
            // list shows that the CR goes with the LF, the empty line is kept and the unfinished
            // last line counts.
            QVERIFY(write(path, "a,b\r\nc,d\n\ne,f"));
        } else if (kind == u"limit"_s || kind == u"over"_s) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // resize() extends the file with zero bytes. They hold no line break, which is why the
            // accepted file gives exactly one line.
            QVERIFY(f.resize(kMaxImportFileSize + (kind == u"over"_s ? 1 : 0)));
        } else if (kind == u"fifo"_s) {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == u"directory"_s) {
            QVERIFY(QDir().mkpath(path));
        } else if (kind == u"device"_s) {
            // The path is replaced because a device node cannot simply be created in the temporary
            // directory. For "missing" no branch applies, so its path stays without a file.
            path = u"/dev/null"_s;
        }
        // A FIFO without a writer would block a plain open: this returns.
        const ImportFile file = ReadImportFile(path);
        // The error is compared before the lines: a refused file must also leave the list empty,
        // so no partial content gets through.
        QCOMPARE(int(file.error), error);
        if (kind == u"regular"_s)
            QCOMPARE(file.lines, (QList<QByteArray>{"a,b", "c,d", "", "e,f"}));
        else if (kind == u"limit"_s)
            QCOMPARE(file.lines.size(), 1);
        else
            QVERIFY(file.lines.isEmpty());
    }

    void preview_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content");
        // Changes made after the file was read, in this order; -1 and empty
        // leave a control alone, 0 unticks a skip box.
        QTest::addColumn<int>("separator"); // 0 tab, 1 space, 2 other
        // An empty value leaves the text field as it is; the separator itself is chosen by the
        // column before.
        QTest::addColumn<QString>("otherText");
        QTest::addColumn<int>("emailField");
        QTest::addColumn<int>("skipFirst");
        QTest::addColumn<int>("skipLast");
        QTest::addColumn<bool>("convert");
        // The index expected in the preset box after all changes, not a setting to apply: 0 is
        // CSV, 1 is TDF and -1 means that no preset fits any more.
        QTest::addColumn<int>("preset");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("grey");
        QTest::addColumn<QString>("status");

        const QByteArray annBob = "Ann,addr1\r\nBob,addr2\r\n";
        // The upper-case extension must select the CSV preset just as the lower-case one does.
        QTest::newRow("CSV by its name")
            << u"list.CSV"_s << annBob << -1 << QString() << -1 << 0 << 0 << false << 0
            << QStringList{u"Ann|addr1"_s, u"Bob|addr2"_s} << QStringList{} << u"2 records found"_s;
        // Ticking a skip box drops the preset to -1, though the comma that CSV had set goes on
        // splitting the lines.
        QTest::newRow("skip first")
            << u"list.CSV"_s << annBob << -1 << QString() << -1 << 1 << 0 << false << -1
            << QStringList{u"Bob|addr2"_s} << QStringList{} << u"1 records found"_s;
        QTest::newRow("skip last")
            << u"list.csv"_s << annBob << -1 << QString() << -1 << 0 << 1 << false << -1
            << QStringList{u"Ann|addr1"_s} << QStringList{} << u"1 records found"_s;
        // Skipping 2 and 2 of three lines overlaps. The count must come out as 0, not negative,
        // and the table keeps a single blank row.
        QTest::newRow("skip all") << u"list.csv"_s << QByteArray("a,1\nb,2\nc,3\n") << -1
                                  << QString() << -1 << 2 << 2 << false << -1 << QStringList{u"|"_s}
                                  << QStringList{} << u"0 records found"_s;
        // The lines have two fields, so field 3 gives an empty address: both rows are shown but
        // grey. Moving the field keeps the CSV preset.
        QTest::newRow("e-mail beyond the fields")
            << u"list.csv"_s << annBob << -1 << QString() << 3 << 0 << 0 << false << 0
            << QStringList{u"Ann|"_s, u"Bob|"_s} << QStringList{u"Ann"_s, u"Bob"_s}
            << u"2 records found; 2 not imported (grey rows)"_s;
        // Only the tab splits here, so the space in "Ann Lee" stays within the name.
        QTest::newRow("TDF by its name")
            << u"book.tdf"_s << QByteArray("Ann Lee\tann@x\nBob\tbob@x\n") << -1 << QString() << -1
            << 0 << 0 << false << 1 << QStringList{u"Ann Lee|ann@x"_s, u"Bob|bob@x"_s}
            << QStringList{} << u"2 records found"_s;
        // The new separator replaces the comma instead of adding to it: "Ann Lee,ann@x" splits at
        // the space into "Ann" and "Lee,ann@x".
        QTest::newRow("space after CSV")
            << u"list.csv"_s << QByteArray("Ann Lee,ann@x\n") << 1 << QString() << -1 << 0 << 0
            << false << -1 << QStringList{u"Ann|Lee,ann@x"_s} << QStringList{}
            << u"1 records found"_s;
        // The whole text is one separator. "Ann::ann@x::9" gives three fields, of which the third
        // is ignored; splitting at single colons would put an empty field second.
        QTest::newRow("other text of two characters")
            << u"list.txt"_s << QByteArray("Ann::ann@x::9\n") << 2 << u"::"_s << -1 << 0 << 0
            << false << -1 << QStringList{u"Ann|ann@x"_s} << QStringList{} << u"1 records found"_s;
        // The .txt name selects no preset, so no separator is set. The status is then empty,
        // unlike the "0 records found" of a file whose lines are all skipped.
        QTest::newRow("no separator: nothing shown")
            << u"list.txt"_s << annBob << -1 << QString() << -1 << 0 << 0 << false << -1
            << QStringList{u"|"_s} << QStringList{} << QString();
        // No quoting: a separator inside quotes splits as well; blanks stay.
        QTest::newRow("quotes and blanks")
            << u"list.csv"_s << QByteArray("\"Lee, Ann\", ann@x\n") << -1 << QString() << 3 << 0
            << 0 << false << 0 << QStringList{u"\"Lee| ann@x"_s} << QStringList{}
            << u"1 records found"_s;
        // Byte E9 is shown as the Cyrillic й, as in Windows-1251. "\zz" is no sequence and stays
        // as written.
        QTest::newRow("converted names")
            << u"list.csv"_s << QByteArray("Caf\\E9,c@x\na\\zz,z@x\nx\\5C41,x@x\n") << -1
            << QString() << -1 << 0 << 0 << true << 0
            << QStringList{u"Cafй|c@x"_s, u"a\\zz|z@x"_s, u"xA|x@x"_s} << QStringList{}
            << u"3 records found"_s;
        QTest::newRow("e-mail is never converted")
            << u"list.csv"_s << QByteArray("n,a\\41@x\n") << -1 << QString() << -1 << 0 << 0 << true
            << 0 << QStringList{u"n|a\\41@x"_s} << QStringList{} << u"1 records found"_s;
        // A name made into a field separator or a line break would corrupt the list.
        QTest::newRow("converted into what a list cannot hold")
            << u"list.csv"_s << QByteArray("Bad\\87,b@x\nLine\\0Abreak,l@x\nGood,g@x\n") << -1
            << QString() << -1 << 0 << 0 << true << 0
            << QStringList{u"Bad‡|b@x"_s, u"Line\uFFFDbreak|l@x"_s, u"Good|g@x"_s}
            << QStringList{u"Bad‡"_s, u"Line\uFFFDbreak"_s}
            << u"3 records found; 2 not imported (grey rows)"_s;
        // An address of blanks counts as none, and an empty line is still a record. Both are part
        // of the 3 found and of the 2 not imported; the empty line is the empty string in the grey
        // list.
        QTest::newRow("blank e-mail")
            << u"list.csv"_s << QByteArray("Ann,   \n\nBob,b@x\n") << -1 << QString() << -1 << 0
            << 0 << false << 0 << QStringList{u"Ann|   "_s, u"|"_s, u"Bob|b@x"_s}
            << QStringList{u"Ann"_s, QString()} << u"3 records found; 2 not imported (grey rows)"_s;
    }

    void preview()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(int, separator);
        QFETCH(QString, otherText);
        QFETCH(int, emailField);
        QFETCH(int, skipFirst);
        QFETCH(int, skipLast);
        QFETCH(bool, convert);
        QFETCH(QStringList, rows);
        QFETCH(QStringList, grey);
        QFETCH(int, preset);
        QFETCH(QString, status);
        // Created before the window so that any message during opening is recorded; the last check
        // of this test wants none.
        RecordingPrompt prompt;
        Shown s;
        QVERIFY(s.open({fixture(file, content)}));
        QWidget *w = &s.window;
        QVERIFY(w->isVisible());
        static const char *const separators[] = {"RBTabulation", "RBSpace", "RBOther"};
        // click() goes through the button's own signals as a user's click would, so the window's
        // reactions are tested along with the state.
        if (separator >= 0)
            child<QRadioButton>(w, QLatin1String(separators[separator]))->click();
        if (!otherText.isEmpty())
            child<QLineEdit>(w, u"EOther"_s)->setText(otherText);
        if (emailField > 0)
            child<QSpinBox>(w, u"SEEMailField"_s)->setValue(emailField);
        for (auto [count, box, spin] : {std::tuple{skipFirst, u"CBSkipFirst"_s, u"SESkipFirst"_s},
                                        std::tuple{skipLast, u"CBSkipLast"_s, u"SESkipLast"_s}}) {
            if (count > 0) {
                // The box comes first because ticking it is what enables its number field, as the
                // next check confirms. A count of 0 leaves the box unticked.
                child<QCheckBox>(w, box)->click();
                QVERIFY(child<QSpinBox>(w, spin)->isEnabled());
                child<QSpinBox>(w, spin)->setValue(count);
            }
        }
        if (convert)
            child<QCheckBox>(w, u"CBConvert"_s)->click();
        // Read only after every change above, since some of them clear the preset and others must
        // not.
        QCOMPARE(child<QComboBox>(w, u"CBPredefined"_s)->currentIndex(), preset);
        QCOMPARE(previewRows(w), rows);
        QCOMPARE(greyRows(w), grey);
        QCOMPARE(child<QLabel>(w, u"LStatus"_s)->text(), status);
        const auto records = s.window.records();
        const auto accepted = std::count_if(records.cbegin(), records.cend(), [](const auto &r) {
            return r.status == ImportRecord::Accepted;
        });
        // "Import" is available exactly when at least one record is Accepted; a preview of grey
        // rows alone leaves it disabled.
        QCOMPARE(child<QPushButton>(w, u"BImport"_s)->isEnabled(), accepted > 0);
        QVERIFY(prompt.requests.isEmpty());
    }

    void presetsSetTheirOptions()
    {
        Shown s;
        // A .txt name leaves the preset and all three separators unset, which gives a neutral
        // start for the presets below.
        QVERIFY(s.open({fixture(u"x.txt"_s, "a;b\n")}));
        QWidget *w = &s.window;
        auto *preset = child<QComboBox>(w, u"CBPredefined"_s);
        QCOMPARE(preset->currentIndex(), -1);
        QVERIFY(!child<QRadioButton>(w, u"RBTabulation"_s)->isChecked());
        QVERIFY(!child<QRadioButton>(w, u"RBSpace"_s)->isChecked());
        QVERIFY(!child<QRadioButton>(w, u"RBOther"_s)->isChecked());
        QVERIFY(!child<QLineEdit>(w, u"EOther"_s)->isEnabled());
        QCOMPARE(child<QLineEdit>(w, u"EOther"_s)->text(), u" "_s);
        // Values other than the preset's own 1 and 2, so that the check below proves that CSV sets
        // the positions and does not merely leave them.
        child<QSpinBox>(w, u"SENameField"_s)->setValue(2);
        child<QSpinBox>(w, u"SEEMailField"_s)->setValue(3);

        preset->setCurrentIndex(TFormMailListImport::Csv);
        // setCurrentIndex() does not emit activated(), which Qt keeps for a choice by the user, so
        // the test emits it itself.
        Q_EMIT preset->activated(TFormMailListImport::Csv);
        QVERIFY(child<QRadioButton>(w, u"RBOther"_s)->isChecked());
        QVERIFY(child<QLineEdit>(w, u"EOther"_s)->isEnabled());
        QCOMPARE(child<QLineEdit>(w, u"EOther"_s)->text(), u","_s);
        QCOMPARE(child<QSpinBox>(w, u"SENameField"_s)->value(), 1);
        QCOMPARE(child<QSpinBox>(w, u"SEEMailField"_s)->value(), 2);
        // The line holds no comma, so under CSV all of "a;b" is the name and the address is empty.
        QCOMPARE(previewRows(w), QStringList{u"a;b|"_s});

        preset->setCurrentIndex(TFormMailListImport::Tdf);
        Q_EMIT preset->activated(TFormMailListImport::Tdf);
        QVERIFY(child<QRadioButton>(w, u"RBTabulation"_s)->isChecked());
        QVERIFY(!child<QLineEdit>(w, u"EOther"_s)->isEnabled());
        QCOMPARE(preset->currentIndex(), int(TFormMailListImport::Tdf));

        // Typing a separator of one's own leaves the preset behind.
        child<QRadioButton>(w, u"RBOther"_s)->click();
        QCOMPARE(preset->currentIndex(), -1);
        preset->setCurrentIndex(TFormMailListImport::Csv);
        Q_EMIT preset->activated(TFormMailListImport::Csv);
        child<QLineEdit>(w, u"EOther"_s)->setText(u";"_s);
        QCOMPARE(preset->currentIndex(), -1);
        // The preset is gone, but its field positions 1 and 2 remain, so the new separator splits
        // "a;b" into name and address.
        QCOMPARE(previewRows(w), QStringList{u"a|b"_s});
        // A skip box does too; a skip number or a field position does not.
        preset->setCurrentIndex(TFormMailListImport::Csv);
        Q_EMIT preset->activated(TFormMailListImport::Csv);
        child<QSpinBox>(w, u"SEEMailField"_s)->setValue(1);
        QCOMPARE(preset->currentIndex(), int(TFormMailListImport::Csv));
        child<QCheckBox>(w, u"CBSkipLast"_s)->click();
        QCOMPARE(preset->currentIndex(), -1);
    }

    void skipBoundsFollowTheFile()
    {
        QByteArray lines;
        for (int i = 0; i < 150; ++i)
            lines += "n" + QByteArray::number(i) + ",e" + QByteArray::number(i) + "\n";
        Shown s;
        // Taken before the window is opened: the limit of 100 and the disabled state belong to a
        // window that has read no file.
        auto *first = child<QSpinBox>(&s.window, u"SESkipFirst"_s);
        QCOMPARE(first->maximum(), 100);
        QVERIFY(!first->isEnabled());
        QVERIFY(s.open({fixture(u"long.csv"_s, lines)}));
        // One less than the 150 lines, so that a single skip number can leave at least one record.
        QCOMPARE(first->maximum(), 149);
        QCOMPARE(child<QSpinBox>(&s.window, u"SESkipLast"_s)->maximum(), 149);
        child<QCheckBox>(&s.window, u"CBSkipFirst"_s)->click();
        first->setValue(149);
        // Lines are numbered from 0, so skipping 149 leaves n149, the last one.
        QCOMPARE(previewRows(&s.window), QStringList{u"n149|e149"_s});
        s.window.reject();

        // The next opening starts from the reset values.
        QVERIFY(s.open({fixture(u"short.csv"_s, "a,b\n")}));
        QCOMPARE(first->value(), 1);
        QVERIFY(!child<QCheckBox>(&s.window, u"CBSkipFirst"_s)->isChecked());
        // With a single line the limit is 1 and not 0, so a skip number can here cover the whole
        // file.
        QCOMPARE(first->maximum(), 1);
    }

    void cancelClosesTheWindow()
    {
        Shown s;
        QVERIFY(s.open({}));
        // open() returns as soon as the chooser was called, and the window may close a little
        // later, hence the waiting check.
        QTRY_VERIFY(!s.window.isVisible());
        QCOMPARE(s.window.result(), int(QDialog::Rejected));
        QVERIFY(s.window.importedEntries().isEmpty());
    }

    void refusedFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        // The kind is the file name as well. The message names the file without its directory, so
        // it can be compared in full although the temporary path changes.
        QTest::newRow("fifo") << u"pipe.csv"_s
                              << u"pipe.csv is not a regular file and cannot be imported"_s;
        QTest::newRow("directory")
            << u"folder.csv"_s << u"folder.csv is not a regular file and cannot be imported"_s;
        QTest::newRow("too large")
            << u"huge.csv"_s << u"huge.csv is larger than 4 MB and cannot be imported"_s;
        // A name that is not there: asked again, without a message.
        QTest::newRow("missing") << u"gone.csv"_s << QString();
    }

    // A refused file says why and asks again; a good one then is read.
    void refusedFiles()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString path = dir.filePath(kind);
        if (kind == u"pipe.csv"_s) {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == u"folder.csv"_s) {
            QVERIFY(QDir().mkpath(path));
        } else if (kind == u"huge.csv"_s) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(kMaxImportFileSize + 1));
        }
        RecordingPrompt prompt;
        Shown s;
        // The refused path is handed out first and the good file second, so reading the good one
        // proves that the window asked again by itself.
        QVERIFY(s.open({path, fixture(u"good.csv"_s, "Ann,a@x\n")}));
        // open() already returns after the first request; this waits for the second one, which
        // follows the refusal.
        QTRY_COMPARE(s.script.calls, 2);
        QCOMPARE(previewRows(&s.window), QStringList{u"Ann|a@x"_s});
        QVERIFY(s.window.isVisible());
        if (message.isEmpty()) {
            QVERIFY(prompt.requests.isEmpty());
        } else {
            QCOMPARE(prompt.requests.size(), 1);
            QCOMPARE(prompt.requests[0].text, message);
            QCOMPARE(prompt.requests[0].icon, PromptIcon::Error);
        }
    }

    // An unreadable file (as a user without the right to it) is refused with the reason.
    void unreadableFile()
    {
        // Root is needed to switch to another user, yet root itself can read the file whatever its
        // permissions. The check therefore has to run in a second process.
        if (::geteuid() != 0)
            QSKIP("needs root, to run the window as user nobody");
        QString runuser = QStandardPaths::findExecutable(u"runuser"_s);
        // findExecutable() searches PATH, which may lack the sbin directories.
        if (runuser.isEmpty())
            runuser = u"/usr/sbin/runuser"_s;
        if (!QFile::exists(runuser))
            QSKIP("needs runuser, to run the window as user nobody");
        QTemporaryDir dir;
        // QTemporaryDir gives access to its owner alone. Others need to enter the directory, or
        // the test would fail on the way to the file and not on the file itself.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                      QFile::ExeOwner | QFile::ReadOther |
                                                      QFile::ExeOther));
        const QString secret = dir.filePath(u"secret.csv"_s);
        QVERIFY(write(secret, "Ann,a@x\n"));
        QVERIFY(QFile::setPermissions(secret, QFile::ReadOwner | QFile::WriteOwner));
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The test program starts itself again with one function name, which makes Qt Test run
        // that slot alone. The variables are set through env, after the change of user, and the
        // offscreen platform needs no display.
        child.start(runuser,
                    {u"-u"_s, u"nobody"_s, u"--"_s, u"env"_s, u"QUORVEL_IMPORT_SECRET="_s + secret,
                     u"XDG_RUNTIME_DIR="_s + dir.path(), u"QT_QPA_PLATFORM=offscreen"_s,
                     QCoreApplication::applicationFilePath(), u"unreadableAsNobody"_s});
        QVERIFY(child.waitForFinished(120000));
        const QByteArray log = child.readAll();
        // The exit code is not enough: a skipped test also ends with 0, so the log must show that
        // the slot really passed.
        QVERIFY2(child.exitCode() == 0 &&
                     log.contains("PASS   : TestMailListImport::unreadableAsNobody"),
                 log.constData());
    }

    // The part of unreadableFile that runs as nobody.
    void unreadableAsNobody()
    {
        const QString secret = qEnvironmentVariable("QUORVEL_IMPORT_SECRET");
        // In an ordinary run of all slots the variable is not set, and the slot is skipped.
        if (secret.isEmpty())
            QSKIP("run by unreadableFile as user nobody");
        QCOMPARE(int(ReadImportFile(secret).error), int(ImportFileError::Unreadable));
        RecordingPrompt prompt;
        Shown s;
        QVERIFY(s.open({secret}));
        // The script held one path, so the request after the refusal is answered with a cancel,
        // which closes the window.
        QTRY_VERIFY(!s.window.isVisible());
        QCOMPARE(prompt.requests.size(), 1);
        // Only the beginning is compared, because the reason after the colon may be worded
        // differently from system to system.
        QVERIFY2(prompt.requests[0].text.startsWith(u"secret.csv cannot be read: "_s),
                 qPrintable(prompt.requests[0].text));
    }

    // "Import" hands back the rows shown as added, into the position chosen.
    void importAddsTheShownRecords()
    {
        const QString path = fixture(
            u"mixed.csv"_s, "Name,E-Mail\r\n\\C0\\ed\\ED\\e0,anna@example.ru\r\nNo mail,\r\n"
                            "Bad\\87,bad@x\r\nBob ,  bob@example.com  \r\n--end--\r\n");
        ConfigEntryEditors editors([] { return false; }, [](bool) {});
        int asked = 0;
        QStringList shown, grey;
        QString target;
        editors.setFileChooser([&](QWidget *w) {
            ++asked;
            // The chooser runs before the file is read, so the work on the window is put off until
            // control is back in the event loop. w is captured by value because the parameter is
            // gone by then; the captured locals live on while importAddresses() waits for the
            // window.
            QTimer::singleShot(0, w, [&, w] {
                // Both skip numbers start at 1, so ticking the boxes is enough to drop the heading
                // line and "--end--".
                child<QCheckBox>(w, u"CBSkipFirst"_s)->click();
                child<QCheckBox>(w, u"CBSkipLast"_s)->click();
                child<QCheckBox>(w, u"CBConvert"_s)->click();
                child<QComboBox>(w, u"CBPosition"_s)->setCurrentIndex(EMailInfo::To);
                shown = previewRows(w);
                grey = greyRows(w);
                target = child<QLabel>(w, u"LTarget"_s)->text();
                child<QPushButton>(w, u"BImport"_s)->click();
                // A disabled "Import" ignores the click and the window would stay open, with
                // importAddresses() waiting for it.
                if (w->isVisible()) // nothing to import: do not hang
                    static_cast<QDialog *>(w)->reject();
            });
            return path;
        });
        QWidget owner;
        const QList<EMailInfo> added = editors.importAddresses(&owner, true);
        QCOMPARE(asked, 1);
        QCOMPARE(shown, (QStringList{u"Анна|anna@example.ru"_s, u"No mail|"_s, u"Bad‡|bad@x"_s,
                                     u"Bob |  bob@example.com  "_s}));
        QCOMPARE(grey, (QStringList{u"No mail"_s, u"Bad‡"_s}));
        QCOMPARE(target, u"Import into: E-Mail's Black List"_s);
        // The names come back as single bytes, C0 ED ED E0 for "Анна", not as the text shown. The
        // address loses its surrounding blanks, while the name "Bob " keeps its own.
        QCOMPARE(added, (QList<EMailInfo>{{"anna@example.ru", "\xC0\xED\xED\xE0", EMailInfo::To},
                                          {"bob@example.com", "Bob ", EMailInfo::To}}));

        // Closed without importing: nothing is added; the window is reused.
        bool converting = true;
        editors.setFileChooser([&](QWidget *w) {
            ++asked;
            QTimer::singleShot(0, w, [&, w] {
                target = child<QLabel>(w, u"LTarget"_s)->text();
                converting = child<QCheckBox>(w, u"CBConvert"_s)->isChecked();
                child<QPushButton>(w, u"BClose"_s)->click();
            });
            return path;
        });
        QVERIFY(editors.importAddresses(&owner, false).isEmpty());
        QCOMPARE(asked, 2);
        QCOMPARE(target, u"Import into: E-Mail's White List"_s);
        QVERIFY(!converting);
        // The second import must take the window made by the first; one window per call would pile
        // up under the owner.
        QCOMPARE(owner.findChildren<TFormMailListImport *>().size(), 1);
    }

    void previewScreenshot()
    {
        const QString path =
            fixture(u"contacts.csv"_s,
                    "\\C0\\ED\\ED\\E0 \\CF\\E5\\F2\\F0\\EE\\E2\\E0,anna.petrova@example.ru\r\n"
                    "Bob Miller,bob@example.com\r\n"
                    "\\CA\\EE\\F4\\E5\\E9\\ED\\FF,owner@cafe.example\r\n"
                    "Newsletter,\r\n"
                    "Shop,orders@shop.example\r\n");
        Shown s;
        QVERIFY(s.open({path}, true));
        QWidget *w = &s.window;
        child<QCheckBox>(w, u"CBConvert"_s)->click();
        // The window has to be on screen before it is grabbed, or the picture could miss its final
        // layout.
        QVERIFY(QTest::qWaitForWindowExposed(w));
        // Ticking the conversion, unlike a skip box, keeps the preset.
        QCOMPARE(child<QComboBox>(w, u"CBPredefined"_s)->currentText(), u"CSV"_s);
        // value() gives an empty string for a row that is not there, so a short preview fails the
        // comparison instead of stopping the program.
        QCOMPARE(previewRows(w).value(2), u"Кофейня|owner@cafe.example"_s);
        QCOMPARE(child<QLabel>(w, u"LStatus"_s)->text(),
                 u"5 records found; 1 not imported (grey rows)"_s);
        QVERIFY(w->grab().save(shots() + u"/mail-list-import.png"_s));
    }
};

QTEST_MAIN(TestMailListImport)
#include "tst_maillistimport.moc"
