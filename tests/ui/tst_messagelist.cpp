// SPDX-License-Identifier: GPL-3.0-or-later
// What the main window shows of the stores: tree rows and captions, and the
// message grid's rows built from a small box.
#include "AccountStores.h"
#include "Charset.h"
#include "Cyrillic.h"
#include "MessInfoClass.h"
#include "MessageListData.h"
#include "ServerInfo.h"
#include "TVSortGrid.h"
#include "TreePictures.h"

#include <QImage>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QDate kToday(2026, 12, 15);

QByteArray message(const QByteArray &header)
{
    return header + "\r\nbody\r\n.\r\n";
}

QByteArray timeLine(const QDateTime &t)
{
    return "X-Quorvel-Time: " + t.toString(u"dd.MM.yyyy hh:mm:ss"_s).toLatin1() + "\r\n";
}

} // namespace

class TestMessageList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void treeRows_data()
    {
        QTest::addColumn<bool>("withLast");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("account");
        QTest::addColumn<int>("part");
        QTest::newRow("first account node") << false << 0 << 0 << int(ViewPart::Account);
        QTest::newRow("first inbox") << false << 1 << 0 << int(ViewPart::Inbox);
        QTest::newRow("row 7 without Last") << false << 7 << 1 << int(ViewPart::Server);
        QTest::newRow("row 7 with Last") << true << 7 << 1 << int(ViewPart::Processing);
        QTest::newRow("Last of the second") << true << 9 << 1 << int(ViewPart::Last);
        QTest::newRow("third account with Last") << true << 10 << 2 << int(ViewPart::Account);
    }

    void treeRows()
    {
        QFETCH(bool, withLast);
        QFETCH(int, row);
        QFETCH(int, account);
        QFETCH(int, part);
        const TreePosition p = TreeRows::positionOf(row, withLast);
        QCOMPARE(p.account, account);
        QCOMPARE(int(p.part), part);
        QCOMPARE(TreeRows::rowOf(p, withLast), row);
    }

    void lastWithoutLastNodeIsTheAccount()
    {
        QCOMPARE(TreeRows::rowOf({1, ViewPart::Last}, false), 4);
        QCOMPARE(TreeRows::rowOf({1, ViewPart::Last}, true), 9);
        QCOMPARE(TreeRows::rowOf({-1, ViewPart::Inbox}, true), -1);
    }

    void senderChecksColumn_data()
    {
        QTest::addColumn<QByteArray>("mark");
        QTest::addColumn<QString>("shown");
        QTest::newRow("no mark") << QByteArray() << QString();
        QTest::newRow("nothing checked") << QByteArray("none") << QString();
        QTest::newRow("all pass") << QByteArray("spf=pass dkim=pass dmarc=pass") << u"pass"_s;
        QTest::newRow("dkim alone fails")
            << QByteArray("spf=pass dkim=fail dmarc=pass") << u"DKIM fail"_s;
        QTest::newRow("neutral only") << QByteArray("spf=neutral dkim=none") << QString();
        QTest::newRow("everything fails") << QByteArray("spf=fail dkim=fail dmarc=fail (p=none)")
                                          << u"DMARC fail, SPF fail, DKIM fail"_s;
    }
    void senderChecksColumn()
    {
        QFETCH(QByteArray, mark);
        QTEST(MessageListTexts::senderChecks(mark), "shown");
    }

    void messageRows()
    {
        QTemporaryDir tmp;
        AccountSettings settings;
        settings.Name = "home";
        settings.Directory = tmp.path();
        ServerInfo account(settings);
        BindAccountStores(account);
        MessInfoClass &inbox = *account.Inbox;
        const QDateTime morning(kToday, QTime(9, 30, 5));
        QVERIFY(inbox.AddMessage(message("From: Ann <ann@example.com>\r\nTo: me@example.com\r\n"
                                         "Subject: Hello\r\n" +
                                         timeLine(morning))) >= 0);
        // The sender's copy of the checks line stands above the processor's.
        QVERIFY(inbox.AddMessage(message("X-Quorvel-Auth: spf=pass dkim=pass dmarc=pass\r\n"
                                         "From: =?UTF-8?B?0JjQstCw0L0=?= <ivan@example.ru>\r\n"
                                         "To: me@example.com\r\nCc: you@example.com\r\n"
                                         "Subject: =?UTF-8?Q?Cheap_=E2=82=AC?=\r\n"
                                         "X-Spam-Mark: yes\r\nX-Quorvel-Score: 97\r\n"
                                         "X-Quorvel-Auth: spf=softfail dmarc=fail\r\n"
                                         " (p=reject)\r\n" +
                                         timeLine(morning.addDays(-40)))) >= 0);
        QVERIFY(inbox.AddMessage(message("From: boris@example.ru\r\nSubject: " +
                                         Charset::toKoi8r(u"Привет"_s) + "\r\n")) >= 0);

        MessageGridFiller::Options options;
        options.today = kToday;
        options.tableEncoding = 0;
        TVSortGrid grid(MessageGridFiller::kColumns);
        QBitArray spam;
        QCOMPARE(MessageGridFiller::fill(grid, inbox, MailBox::Inbox, options, spam), 3);
        QCOMPARE(grid.cells().GetRowCount(), 4);
        QCOMPARE(grid.GetCell(6, 0), u"SpamMark"_s);
        QCOMPARE(grid.GetCell(7, 0), u"Score"_s);
        QCOMPARE(grid.GetCell(8, 0), u"Sender checks"_s);
        const QStringList first{u"1"_s,
                                u"Ann <ann@example.com>"_s,
                                u"me@example.com"_s,
                                u"Hello"_s,
                                QString::number(inbox.GetSize(0)),
                                u"09:30:05"_s,
                                QString(),
                                QString(),
                                QString()};
        const QStringList second{u"2"_s,
                                 u"Иван <ivan@example.ru>"_s,
                                 u"me@example.com; you@example.com"_s,
                                 u"Cheap €"_s,
                                 QString::number(inbox.GetSize(1)),
                                 u"05.11.2026 09:30"_s,
                                 u"Spam"_s,
                                 u"97"_s,
                                 u"DMARC fail, SPF fail"_s};
        for (int c = 0; c < MessageGridFiller::kColumns; ++c) {
            QCOMPARE(grid.GetCell(c, 1), first[c]);
            QCOMPARE(grid.GetCell(c, 2), second[c]);
        }
        // KOI8-R plain text, as the table encoding says; no received time.
        QCOMPARE(grid.GetCell(3, 3), u"Привет"_s);
        QCOMPARE(grid.GetCell(5, 3), QString());
        QCOMPARE(spam.testBit(1), false);
        QCOMPARE(spam.testBit(2), true);
        QCOMPARE(spam.testBit(3), false);
        // The same bytes read as Windows-1251 when the user says so.
        options.tableEncoding = 1;
        QCOMPARE(MessageGridFiller::cells(inbox, 2, MailBox::Inbox, options)[3],
                 Charset::fromWin1251(Charset::toKoi8r(u"Привет"_s)));

        QCOMPARE(MessageListTexts::boxCaption(account, ViewPart::Inbox), u"Inbox (3)"_s);
        QCOMPARE(MessageListTexts::boxCaption(account, ViewPart::Processing), u"In processing"_s);
        QCOMPARE(MessageListTexts::boxCaption(account, ViewPart::Last), u"Last 0"_s);
        QCOMPARE(MessageListTexts::accountCaption(account), u"home (3)"_s);
        QCOMPARE(MessageListTexts::summary(3), u"Summary 3 message(s)"_s);

        // The received column sorts by the moment, whatever the text shows.
        grid.cells().SetSortEnabled(true);
        grid.SetSortColumn(5);
        QCOMPARE(grid.GetCell(0, grid.DataRow(1)), u"3"_s); // none first
        QCOMPARE(grid.GetCell(0, grid.DataRow(2)), u"2"_s);
        QCOMPARE(grid.GetCell(0, grid.DataRow(3)), u"1"_s);
    }

    void serverBoxAndEmptyBox()
    {
        QTemporaryDir tmp;
        AccountSettings settings;
        settings.Name = "work";
        settings.Directory = tmp.path();
        ServerInfo account(settings);
        BindAccountStores(account);
        MessageGridFiller::Options options;
        options.today = kToday;
        TVSortGrid grid(MessageGridFiller::kColumns);
        QBitArray spam;
        // An empty box: one row of empty cells, captions without a count.
        QCOMPARE(MessageGridFiller::fill(grid, *account.Inbox, MailBox::Inbox, options, spam), 0);
        QCOMPARE(grid.rowCount(), 1);
        for (int c = 0; c < MessageGridFiller::kColumns; ++c)
            QCOMPARE(grid.GetCell(c, 1), QString());
        QCOMPARE(MessageListTexts::boxCaption(account, ViewPart::Inbox), u"Inbox"_s);
        QCOMPARE(MessageListTexts::accountCaption(account), u"work"_s);

        QVERIFY(account.Server->AddMessage("X-Quorvel-Size: 123456\r\nX-Quorvel-ServerUIDL: u1\r\n"
                                           "From: a@example.com\r\nSubject: Big\r\n" +
                                           timeLine(QDateTime(kToday.addDays(-1), QTime(8, 0))) +
                                           "\r\n") >= 0);
        // A score line the sender wrote himself shows nowhere before processing.
        QVERIFY(account.Server->AddMessage("X-Quorvel-Size: 99\r\nFrom: b@example.com\r\n"
                                           "X-Quorvel-Score: 0\r\n\r\n") >= 0);
        QCOMPARE(MessageGridFiller::fill(grid, *account.Server, MailBox::Server, options, spam), 2);
        QCOMPARE(grid.GetCell(6, 0), QString());   // no title in the Server box
        QCOMPARE(grid.GetCell(4, 1), u"123456"_s); // the size on the server, not the copy's
        QCOMPARE(grid.GetCell(6, 1), u"Received"_s);
        QCOMPARE(grid.GetCell(4, 2), u"99"_s);
        QCOMPARE(grid.GetCell(6, 2), QString());
        QCOMPARE(grid.GetCell(7, 0), QString());
        QCOMPARE(grid.GetCell(7, 2), QString());
        QCOMPARE(grid.GetCell(8, 0), QString());
        QCOMPARE(MessageListTexts::boxCaption(account, ViewPart::Server),
                 u"Awaiting on server (2)"_s);
    }

    // A skin replaces the tree's five pictures only at exactly 80 x 16 pixels.
    void treeSkin_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("used");
        QTest::newRow("80 x 16") << 80 << 16 << true;
        QTest::newRow("80 x 17") << 80 << 17 << false;
        QTest::newRow("96 x 16") << 96 << 16 << false;
    }

    void treeSkin()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, used);
        QTemporaryDir tmp;
        QImage strip(width, height, QImage::Format_RGB32);
        for (int i = 0; i < 5; ++i)
            strip.setPixelColor(i * 16 + 3, 3, QColor::fromHsv(i * 60, 255, 255));
        QVERIFY(strip.save(tmp.filePath(u"Folders.bmp"_s)));
        const QImage builtIn = TreePictures::pictures()[4].pixmap(16, 16).toImage();
        QCOMPARE(TreePictures::loadSkin(tmp.path()), used);
        const QList<QIcon> &pictures = TreePictures::pictures();
        QCOMPARE(pictures.size(), 5);
        const QImage fifth = pictures[4].pixmap(16, 16).toImage();
        if (used)
            QCOMPARE(fifth.pixel(3, 3), QColor::fromHsv(240, 255, 255).rgb());
        else
            QCOMPARE(fifth, builtIn);
    }

    void receivedColumn_data()
    {
        QTest::addColumn<QDateTime>("received");
        QTest::addColumn<QString>("shown");
        const QLocale locale;
        QTest::newRow("today") << QDateTime(kToday, QTime(7, 5, 9)) << u"07:05:09"_s;
        const QDate threeDaysAgo = kToday.addDays(-3);
        QTest::newRow("this week")
            << QDateTime(threeDaysAgo, QTime(18, 40))
            << locale.dayName(threeDaysAgo.dayOfWeek(), QLocale::ShortFormat) + u", 18:40"_s;
        QTest::newRow("last month")
            << QDateTime(QDate(2026, 11, 2), QTime(6, 1)) << u"02.11.2026 06:01"_s;
        QTest::newRow("in the future")
            << QDateTime(kToday.addDays(2), QTime(6, 1)) << u"17.12.2026 06:01"_s;
    }

    void receivedColumn()
    {
        QFETCH(QDateTime, received);
        QFETCH(QString, shown);
        QTemporaryDir tmp;
        MessInfoClass box;
        QVERIFY(box.SetFolder(tmp.path()));
        QVERIFY(box.AddMessage(message("From: a@example.com\r\n" + timeLine(received))) >= 0);
        MessageGridFiller::Options options;
        options.today = kToday;
        QCOMPARE(MessageGridFiller::cells(box, 0, MailBox::Inbox, options)[5], shown);
    }
};

QTEST_MAIN(TestMessageList)
#include "tst_messagelist.moc"
