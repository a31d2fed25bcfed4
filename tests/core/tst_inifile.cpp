// SPDX-License-Identifier: GPL-3.0-or-later
// The settings-file INI layer and the line splitter under it.
#include "IniFile.h"
#include "TextLines.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Checks that text is cut into lines at CR, LF or CR LF, and that INI text can be looked up,
// changed and written back with its comments, blank lines and order kept. The splitter is checked
// by table rows. Each INI test builds its own IniFile, fills it by parsing or writing, and
// compares single values, the whole serialised text or the file read back from disk.
class TestIniFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void splitLines_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QList<QByteArray>>("lines");
        // A break at the end closes the last line and opens no further one, so this gives two
        // lines, not three.
        QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << QList<QByteArray>{"a", "b"};
        QTest::newRow("LF") << QByteArray("a\nb") << QList<QByteArray>{"a", "b"};
        QTest::newRow("CR") << QByteArray("a\rb\r") << QList<QByteArray>{"a", "b"};
        // Only CR followed by LF is one break, so here the CR ends an empty line.
        QTest::newRow("LF CR is two breaks")
            << QByteArray("a\n\rb") << QList<QByteArray>{"a", "", "b"};
        QTest::newRow("empty lines kept")
            << QByteArray("\r\n\r\nx") << QList<QByteArray>{"", "", "x"};
        QTest::newRow("empty text") << QByteArray() << QList<QByteArray>{};
        // The length 5 is given because a plain C string would end at the NUL.
        QTest::newRow("NUL inside")
            << QByteArray("a\0b\nc", 5) << QList<QByteArray>{QByteArray("a\0b", 3), "c"};
    }
    void splitLines()
    {
        QFETCH(QByteArray, text);
        QFETCH(QList<QByteArray>, lines);
        QCOMPARE(TextLines::split(text), lines);
    }

    void lookupsIgnoreCaseAndBlanks()
    {
        IniFile ini;
        ini.parse("; comment\n[Sec]\n Key = value with = sign \n[other]\nk=1\n");
        // The first = ends the key; later ones belong to the value.
        QCOMPARE(ini.readString("sec", "KEY"), QByteArray("value with = sign"));
        QVERIFY(ini.hasSection("OTHER"));
        QCOMPARE(ini.readInteger("Other", "k", 5), 1);
        QCOMPARE(ini.readInteger("Other", "missing", 5), 5);
        QVERIFY(!ini.value("nosuch", "k").has_value());
    }

    void rewritingKeepsWhatItDoesNotKnow()
    {
        IniFile ini;
        ini.parse("; top comment\r\n[A]\r\nx=1\r\n; note\r\ny=2\r\n\r\n[B]\r\nz=3\r\n");
        // A known key changes in place and keeps its spelling, a new one goes before the section's
        // closing blank line, and a new section goes last.
        ini.writeInteger("a", "Y", 20);
        ini.writeString("A", "new", "n");
        ini.writeString("C", "c", "3");
        QCOMPARE(ini.serialize(),
                 QByteArray("; top comment\r\n[A]\r\nx=1\r\n; note\r\ny=20\r\nnew=n\r\n\r\n"
                            "[B]\r\nz=3\r\n[C]\r\nc=3\r\n"));
        // Clearing keeps the heading but drops keys, notes and blank lines; erasing drops the
        // heading too.
        ini.clearSection("A");
        ini.eraseSection("b");
        QCOMPARE(ini.serialize(), QByteArray("; top comment\r\n[A]\r\n[C]\r\nc=3\r\n"));
    }

    void savesOwnerOnlyAndAtomically()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath(QStringLiteral("sub/dir/Config.ini"));
        IniFile ini;
        ini.writeString("S", "k", "v");
        QVERIFY(ini.save(path));
        // 0x0077 covers the rights of group and others.
        QCOMPARE(QFile(path).permissions() & 0x0077, QFileDevice::Permissions());
        QCOMPARE(QFile(tmp.filePath(QStringLiteral("sub/dir"))).permissions() & 0x0077,
                 QFileDevice::Permissions());
        IniFile back(path);
        QCOMPARE(back.readString("S", "k"), QByteArray("v"));

        // A path that cannot be a file is a failure, not a silent success.
        QVERIFY(!ini.save(tmp.filePath(QStringLiteral("sub/dir/Config.ini/x"))));
        QVERIFY(!ini.save(tmp.filePath(QStringLiteral("sub"))));
        QCOMPARE(IniFile(path).readString("S", "k"), QByteArray("v"));
    }
};

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
