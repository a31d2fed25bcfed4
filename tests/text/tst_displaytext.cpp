// SPDX-License-Identifier: GPL-3.0-or-later
// Header text as the windows show it: encoded words decoded from their own
// charset to Unicode, plain text read in the chosen table encoding.
#include "Charset.h"
#include "Cyrillic.h"
#include "DisplayText.h"

#include <QTest>

// Feeds DisplayHeaderText raw header bytes with a table encoding, 0 for KOI8-R and 1 for
// Windows-1251, and compares the Unicode text that comes out. The KOI8-R and Windows-1251 words
// are paired with the other table encoding, so a decoder that ignored a word's own charset would
// fail on them.
class TestDisplayText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decode_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<int>("tableEncoding");
        QTest::addColumn<QString>("shown");
        const QString privet = QStringLiteral("Привет");
        QTest::newRow("utf-8 base64") << QByteArray("=?UTF-8?B?0J/RgNC40LLQtdGC?=") << 1 << privet;
        QTest::newRow("utf-8 q, lower case")
            << QByteArray("=?utf-8?q?caf=C3=A9_au_lait?=") << 0 << QStringLiteral("café au lait");
        QTest::newRow("koi8-r") << QByteArray("=?koi8-r?B?8NLJ18XU?=") << 1 << privet;
        QTest::newRow("windows-1251") << QByteArray("=?windows-1251?B?z/Do4uXy?=") << 0 << privet;
        QTest::newRow("iso-8859-5")
            << QByteArray("=?ISO-8859-5?Q?=BF=E0=D8=D2=D5=E2?=") << 1 << privet;
        QTest::newRow("iso-8859-2")
            << QByteArray("=?iso-8859-2?Q?=B1?=") << 1 << QStringLiteral("ą");
        QTest::newRow("language after the charset")
            << QByteArray("=?UTF-8*ru?B?0J/RgNC40LLQtdGC?=") << 1 << privet;
        // White space between two encoded words vanishes, while the blank between a word and the
        // plain c belongs to the text and stays.
        QTest::newRow("blanks between words dropped")
            << QByteArray("=?UTF-8?Q?a?= \t=?UTF-8?Q?b?= c") << 1 << QStringLiteral("ab c");
        QTest::newRow("plain text around a word")
            << QByteArray("Re: =?UTF-8?Q?caf=C3=A9?= (2)") << 0 << QStringLiteral("Re: café (2)");
        QTest::newRow("plain KOI8-R when the table says so")
            << Charset::toKoi8r(QStringLiteral("Привет мир")) << 0 << QStringLiteral("Привет мир");
        QTest::newRow("plain Windows-1251 otherwise")
            << Charset::toWin1251(QStringLiteral("Привет мир")) << 1
            << QStringLiteral("Привет мир");
        // The table encoding says KOI8-R here, yet bytes that form valid UTF-8 are read as UTF-8.
        QTest::newRow("raw utf-8")
            << QStringLiteral("Grüße").toUtf8() << 0 << QStringLiteral("Grüße");
        QTest::newRow("unknown charset: Windows-1251")
            << QByteArray("=?x-none?Q?=CF=F0?=") << 0 << QStringLiteral("Пр");
        QTest::newRow("an unclosed word stays")
            << QByteArray("=?UTF-8?Q?abc") << 1 << QStringLiteral("=?UTF-8?Q?abc");
        // CR and LF become one blank each, both the raw pair behind a and the pair the encoded
        // word decodes to, hence two blanks on either side of b.
        QTest::newRow("line breaks never reach the window")
            << QByteArray("a\r\nb=?UTF-8?Q?=0D=0A?=c") << 1 << QStringLiteral("a  b  c");
    }

    void decode()
    {
        QFETCH(QByteArray, header);
        QFETCH(int, tableEncoding);
        QFETCH(QString, shown);
        QCOMPARE(DisplayHeaderText(header, tableEncoding), shown);
    }
};

QTEST_MAIN(TestDisplayText)
#include "tst_displaytext.moc"
