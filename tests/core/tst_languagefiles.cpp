// SPDX-License-Identifier: GPL-3.0-or-later
// Language files without windows: message lookup with its escapes, the safe
// placeholder filling, finding the files, the stored choice, normalisation.
#include "LanguageFile.h"
#include "TestFiles.h"
#include "Translation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Checks message translation from the raw bytes of a language file up to the table that the whole
// program uses. The bytes are parsed into a table, which finds a message by its area and its
// escaped English text. Once a table is installed, the Tr functions answer from it; without one
// they give the English text back. LanguageState joins the steps for a stored file name: it finds
// the file, normalises it and installs its table. The installed table and LanguageState are shared
// by the tests, so what one test sets has to be undone before the next.
const QByteArray kGerman = "[Language]\r\nLang=Deutsch\r\nAuthor=Jemand\r\n"
                           "[Other_Messages]\r\n{SPACE}on{SPACE}={SPACE}auf{SPACE}\r\n"
                           "Messages process: started=Verarbeitung begonnen\r\n"
                           "[FormConfig_Messages]\r\n"
                           "Two{ENTER}lines=Zwei{ENTER}Zeilen\r\n";

} // namespace

class TestLanguageFiles : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this after each test function and data row, even when a check has failed, so
    // an installed table cannot translate the next case's messages. It does not touch the file
    // chosen in LanguageState; the tests that start it clear that themselves.
    void cleanup() { LanguageFiles::install({}); }

    void translateMessage_data()
    {
        QTest::addColumn<QString>("area");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // The area "Other" means the section [Other_Messages]. The text is looked up as
        // {SPACE}on{SPACE}, and the value found, {SPACE}auf{SPACE}, has its escapes turned back
        // into blanks.
        QTest::newRow("blanks at both ends") << u"Other"_s << u" on "_s << u" auf "_s;
        QTest::newRow("area letter case") << u"other"_s << u" on "_s << u" auf "_s;
        QTest::newRow("key letter case")
            << u"Other"_s << u"MESSAGES PROCESS: STARTED"_s << u"Verarbeitung begonnen"_s;
        // LF and CR LF both become {ENTER} in the key, so this row and the next find the same
        // entry. The answer has CR LF in both cases.
        QTest::newRow("line break LF") << u"FormConfig"_s << u"Two\nlines"_s << u"Zwei\r\nZeilen"_s;
        QTest::newRow("line break CR LF")
            << u"FormConfig"_s << u"Two\r\nlines"_s << u"Zwei\r\nZeilen"_s;
        // A miss does not hand the text back untouched: its LF still becomes CR LF, so callers of
        // the table see one kind of line break.
        QTest::newRow("missing key: English, CR LF")
            << u"FormConfig"_s << u"Some changes will be applied\nonly after restart application"_s
            << u"Some changes will be applied\r\nonly after restart application"_s;
        QTest::newRow("missing section") << u"FormLog"_s << u" on "_s << u" on "_s;
        QTest::newRow("wrong area") << u"DataModule"_s << u" on "_s << u" on "_s;
        // Only the outermost blank at each end is escaped. The key looked for is "{SPACE} on
        // {SPACE}", which is not the entry {SPACE}on{SPACE}.
        QTest::newRow("only one blank escaped") << u"Other"_s << u"  on  "_s << u"  on  "_s;
    }
    void translateMessage()
    {
        QFETCH(QString, area);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const auto table = LanguageTable::parse(kGerman);
        QCOMPARE(table->TranslateMessage(area, text), expected);
    }

    void escapes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("blanks") << u" on "_s << u"{SPACE}on{SPACE}"_s;
        QTest::newRow("two blanks") << u"  x  "_s << u"{SPACE} x {SPACE}"_s;
        // CR LF has to be taken as a pair; replacing CR and LF one by one would give two {ENTER}
        // for the first break.
        QTest::newRow("CR LF, LF, CR") << u"a\r\nb\nc\rd"_s << u"a{ENTER}b{ENTER}c{ENTER}d"_s;
        // The one blank is both the first and the last character and must still be escaped once,
        // not twice.
        QTest::newRow("one blank") << u" "_s << u"{SPACE}"_s;
        QTest::newRow("plain") << u"Plain"_s << u"Plain"_s;
    }
    void escapes()
    {
        QFETCH(QString, text);
        QFETCH(QString, escaped);
        QCOMPARE(EscapeMessage(text), escaped);
        // Despite its name the function undoes {SPACE} as well as {ENTER}. Each {ENTER} becomes CR
        // LF, so a text that had a bare LF does not come back byte for byte.
        QCOMPARE(ReplaceEnter(u"{SPACE}a{ENTER}b{SPACE}"_s), u" a\r\nb "_s);
    }

    // Tr keeps the code's own LF line ends and gives the English text back
    // exactly while no language is in use.
    void installedTranslation()
    {
        QCOMPARE(Tr("FormConfig", "Two\nlines"), u"Two\nlines"_s);
        QCOMPARE(TrOther(" on "), QByteArray(" on "));
        LanguageFiles::install(LanguageTable::parse(kGerman));
        // The break in the answer follows the one in the call: the entry Zwei{ENTER}Zeilen comes
        // back with LF for a text with LF, and with CR LF for a text with CR LF.
        QCOMPARE(Tr("FormConfig", "Two\nlines"), u"Zwei\nZeilen"_s);
        QCOMPARE(Tr("FormConfig", "Two\r\nlines"), u"Zwei\r\nZeilen"_s);
        QCOMPARE(TrOther(" on "), QByteArray(" auf "));
        QCOMPARE(TrDataModule("Not there"), QByteArray("Not there"));
        // An empty table pointer takes the translation out of use.
        LanguageFiles::install({});
        QCOMPARE(TrOther(" on "), QByteArray(" on "));
    }

    void encodings_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // "Русский" and "Почта" in Windows-1251 and in UTF-8.
        QTest::newRow("Windows-1251")
            << QByteArray("[Language]\r\nLang=\xD0\xF3\xF1\xF1\xEA\xE8\xE9\r\n"
                          "[Other_Messages]\r\nMail=\xCF\xEE\xF7\xF2\xE0\r\n");
        // The BOM must be dropped before the lines are read, or it would stick to the first
        // heading and Lang would not be found under [Language].
        QTest::newRow("UTF-8 with BOM") << QByteArray(
            "\xEF\xBB\xBF[Language]\r\nLang=Русский\r\n[Other_Messages]\r\nMail=Почта\r\n");
    }
    void encodings()
    {
        QFETCH(QByteArray, bytes);
        // No encoding is passed along: parse has to tell the two apart from the bytes alone, and
        // both rows must end in the same strings.
        const auto table = LanguageTable::parse(bytes);
        QCOMPARE(table->languageKey(u"Lang"_s), u"Русский"_s);
        QCOMPARE(table->TranslateMessage(u"Other"_s, u"Mail"_s), u"Почта"_s);
        LanguageFiles::install(table);
        // The engine's texts are Windows-1251 bytes.
        QCOMPARE(TrOther("Mail"), QByteArray("\xCF\xEE\xF7\xF2\xE0"));
    }

    void placeholders_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QString>("expected");
        QTest::newRow("%d in turn")
            << u"Found %d of %d"_s << QStringList{u"1"_s, u"2"_s} << u"Found 1 of 2"_s;
        // The width in %02d is read past but not applied. The value goes in as it is, so the
        // caller has to pass "05" to get v1.05.
        QTest::newRow("width") << u"v%d.%02d"_s << QStringList{u"1"_s, u"05"_s} << u"v1.05"_s;
        QTest::newRow("numbered, reordered")
            << u"%2 then %1"_s << QStringList{u"a"_s, u"b"_s} << u"b then a"_s;
        // When the values run out, the remaining placeholders stay as plain text. This matters
        // because a language file may hold more of them than the code has values for, and %n and
        // %p must have no effect.
        QTest::newRow("more placeholders than values")
            << u"%s %s %s %n %p"_s << QStringList{u"x"_s} << u"x %s %s %n %p"_s;
        // %% gives one percent sign and uses up no value, so 7 is still there for %d.
        QTest::newRow("percent sign") << u"100%% of %d"_s << QStringList{u"7"_s} << u"100% of 7"_s;
        // Filled-in text is not scanned again. Otherwise the first value, "%2", would itself turn
        // into "b" and the result would be "b b".
        QTest::newRow("value not read again")
            << u"%1 %2"_s << QStringList{u"%2"_s, u"b"_s} << u"%2 b"_s;
        QTest::newRow("lone percent at end") << u"50%"_s << QStringList{u"1"_s} << u"50%"_s;
    }
    void placeholders()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, values);
        QFETCH(QString, expected);
        QCOMPARE(FillPlaceholders(text, values), expected);
        // The byte array form has to give the same result. The rows are plain ASCII, so Latin-1
        // loses nothing.
        QList<QByteArray> bytes;
        for (const QString &v : values)
            bytes.append(v.toLatin1());
        QCOMPARE(FillPlaceholders(text.toLatin1(), bytes), expected.toLatin1());
    }

    void discovery()
    {
        QTemporaryDir home;
        QTemporaryDir shared;
        writeFile(home.filePath(u"Extra.LNG"_s), "[Language]\r\nLang=Extra\r\nMisc=a{ENTER}b\r\n");
        // The next files must not be listed: no Lang key, an empty Lang, another extension and,
        // further down, a directory with a matching name.
        writeFile(home.filePath(u"nolang.lng"_s), "[Language]\r\nAuthor=x\r\n");
        writeFile(home.filePath(u"empty.lng"_s), "[Language]\r\nLang=\r\n");
        writeFile(home.filePath(u"other.txt"_s), "[Language]\r\nLang=Text\r\n");
        writeFile(home.filePath(u".hidden.lng"_s), "[Language]\r\nLang=Hidden\r\n");
        QDir(home.path()).mkdir(u"dir.lng"_s);
        // Differs from the home directory's Extra.LNG only in letter case. The directory given
        // first wins, so this one stays hidden behind it.
        writeFile(shared.filePath(u"extra.lng"_s), "[Language]\r\nLang=Shadowed\r\n");
        writeFile(shared.filePath(u"Shipped.lng"_s), "[Language]\r\nLang=Shipped\r\n");

        const QList<LanguageInfo> found = LanguageFiles::discover({home.path(), shared.path()});
        QStringList names;
        for (const LanguageInfo &i : found)
            names.append(i.fileName + u'=' + i.lang);
        QCOMPARE(names, (QStringList{u".hidden.lng=Hidden"_s, u"Extra.LNG=Extra"_s,
                                     u"Shipped.lng=Shipped"_s}));
        // The lookup ignores letter case, but the entry keeps the name as it is on disk.
        const LanguageInfo *extra = LanguageFiles::find(found, u"extra.lng"_s);
        QVERIFY(extra);
        // Details that the file leaves out read "unknown"; Misc is there and has its {ENTER}
        // turned into CR LF.
        QCOMPARE(extra->author, u"unknown"_s);
        QCOMPARE(extra->date, u"unknown"_s);
        QCOMPARE(extra->version, u"unknown"_s);
        QCOMPARE(extra->misc, u"a\r\nb"_s);
        QCOMPARE(extra->path, home.filePath(u"Extra.LNG"_s));
        QVERIFY(!LanguageFiles::find(found, u"nolang.lng"_s));
    }

    void storedChoice_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("used");
        QTest::newRow("bare name") << u"German.lng"_s << true;
        QTest::newRow("bare name, blanks and case") << u"  german.LNG "_s << true;
        QTest::newRow("empty") << QString() << false;
        // The last part of this path names a file that does exist in the home directory. The row,
        // like the three after it, passes only if a path is refused outright and not cut down to
        // its bare name.
        QTest::newRow("absolute path") << u"/tmp/German.lng"_s << false;
        QTest::newRow("relative path") << u"sub/German.lng"_s << false;
        QTest::newRow("parent") << u"../German.lng"_s << false;
        QTest::newRow("backslash") << u"..\\German.lng"_s << false;
        QTest::newRow("not found") << u"Missing.lng"_s << false;
    }
    void storedChoice()
    {
        QFETCH(QString, stored);
        QFETCH(bool, used);
        QTemporaryDir home;
        writeFile(home.filePath(u"German.lng"_s), kGerman);
        LanguageState &state = LanguageState::instance();
        state.start({home.path()}, home.path(), stored);
        QCOMPARE(state.LangFile().isEmpty(), !used);
        QCOMPARE(TrOther(" on "), QByteArray(used ? " auf " : " on "));
        // Starting with no directories and no name clears the choice, since the one LanguageState
        // object lives on into the next row.
        state.start({}, home.path(), QString());
        QVERIFY(state.LangFile().isEmpty());
    }

    void normalisation()
    {
        QTemporaryDir home;
        const QString path = home.filePath(u"German.lng"_s);
        // Mixes LF with CR LF, blanks around lines, and keys without =. Normalising turns "
        // FormMain.Caption  " into "FormMain.Caption=", while headings are only trimmed and the
        // empty line stays.
        writeFile(path, "[Language]\nLang=Deutsch\n  FormMain.Caption  \n\n"
                        "[Translations]\r\nFormMain.Hint\r\n  [Other_Messages]  \n");
        // A second name for the old file: a write through a temporary file
        // leaves it as it was, a write in place would change it.
        const QString old = home.filePath(u"old"_s);
        QVERIFY(::link(QFile::encodeName(path).constData(), QFile::encodeName(old).constData()) ==
                0);
        QString why;
        QVERIFY(LanguageFiles::normalise(path, home.path(), &why));
        QCOMPARE(readFile(path),
                 QByteArray("[Language]\r\nLang=Deutsch\r\nFormMain.Caption=\r\n\r\n"
                            "[Translations]\r\nFormMain.Hint=\r\n[Other_Messages]\r\n"));
        // The second name still shows the old bytes, so the path now leads to a new file that took
        // the old one's place.
        QVERIFY(readFile(old).startsWith("[Language]\nLang"));
        // Unchanged now: not written again.
        const QDateTime written = QFileInfo(path).lastModified();
        QFile::remove(old);
        QVERIFY(LanguageFiles::normalise(path, home.path(), &why));
        QCOMPARE(QFileInfo(path).lastModified(), written);
        QCOMPARE(LanguageTable::load(path)->languageKey(u"Lang"_s), u"Deutsch"_s);
    }

    void normalisationRefused()
    {
        QTemporaryDir home;
        QTemporaryDir elsewhere;
        const QByteArray text = "[Language]\r\nLang=X\r\nFormMain.Caption\r\n";
        const QString target = elsewhere.filePath(u"Target.lng"_s);
        writeFile(target, text);
        const QString link = home.filePath(u"Link.lng"_s);
        // On Unix this makes a symbolic link. Replacing the file at that path would put a plain
        // file where the link was, so normalise has to refuse and leave both link and target
        // alone.
        QVERIFY(QFile::link(target, link));
        QString why;
        QVERIFY(!LanguageFiles::normalise(link, home.path(), &why));
        QVERIFY(why.contains(u"link"_s));
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(readFile(target), text);
        // Outside the home directory: read, never written.
        QVERIFY(!LanguageFiles::normalise(target, home.path(), &why));
        QCOMPARE(readFile(target), text);
        // A link is still used for reading.
        LanguageState::instance().start({home.path()}, home.path(), u"Link.lng"_s);
        // The path of the link is kept, not the path it leads to.
        QCOMPARE(LanguageState::instance().LangFile(), link);
        QCOMPARE(readFile(target), text);
        LanguageState::instance().start({}, home.path(), QString());
    }

    // A file that cannot be written back still translates.
    void normalisationReadOnly()
    {
        if (::geteuid() == 0) {
            // Root writes anyway: this check runs again as user nobody.
            QString runuser = QStandardPaths::findExecutable(u"runuser"_s);
            if (runuser.isEmpty() && QFile::exists(u"/usr/sbin/runuser"_s))
                runuser = u"/usr/sbin/runuser"_s;
            if (runuser.isEmpty())
                QSKIP("needs runuser, to run as user nobody");
            QProcess p;
            // The program starts itself with this one test function as argument. The child is not
            // root, so it skips this branch and does the real check below.
            p.start(runuser, {u"-u"_s, u"nobody"_s, u"--"_s,
                              QCoreApplication::applicationFilePath(), u"normalisationReadOnly"_s});
            QVERIFY(p.waitForFinished(120000));
            const QByteArray out = p.readAllStandardOutput() + p.readAllStandardError();
            QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, out.constData());
            // An exit code of 0 is not enough, because a skipped test ends with 0 too. The PASS
            // line proves that the check ran.
            QVERIFY2(out.contains("PASS   : TestLanguageFiles::normalisationReadOnly()"),
                     out.constData());
            return;
        }
        QTemporaryDir home;
        const QString path = home.filePath(u"German.lng"_s);
        writeFile(path, kGerman + "FormMain.Caption\r\n");
        // Without write permission on the directory no temporary file can be made there, so the
        // replacement fails although the file itself is readable.
        QFile::setPermissions(home.path(), QFile::ReadOwner | QFile::ExeOwner);
        LanguageState::instance().start({home.path()}, home.path(), u"German.lng"_s);
        // Put back before the first check: a failing QVERIFY leaves the function at once, and
        // QTemporaryDir could then not delete its content.
        QFile::setPermissions(home.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(!LanguageState::instance().normaliseProblem().isEmpty());
        QCOMPARE(TrOther(" on "), QByteArray(" auf "));
        QVERIFY(readFile(path).endsWith("FormMain.Caption\r\n"));
        LanguageState::instance().start({}, home.path(), QString());
    }

    void sameFileNotReloaded()
    {
        QTemporaryDir home;
        const QString path = home.filePath(u"German.lng"_s);
        writeFile(path, kGerman);
        LanguageState &state = LanguageState::instance();
        state.start({home.path()}, home.path(), u"German.lng"_s);
        // The path is the one already in use, so nothing is loaded and the result is false. An
        // empty path is a change: it gives true and brings back the English texts.
        QVERIFY(!state.SetLangFile(path));
        QVERIFY(state.SetLangFile(QString()));
        QCOMPARE(TrOther(" on "), QByteArray(" on "));
    }
};

// Supplies a QCoreApplication, which normalisationReadOnly needs to find the path of its own
// program.
QTEST_GUILESS_MAIN(TestLanguageFiles)
#include "tst_languagefiles.moc"
