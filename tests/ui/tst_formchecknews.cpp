// SPDX-License-Identifier: GPL-3.0-or-later
// The news window: the news file read into a tree, new items marked once, the
// download from a local HTTPS server (success and every kind of failure), links
// kept on the site's host, the main window's command and the screenshot.
#include "Charset.h"
#include "HttpsServer.h"
#include "IniFile.h"
#include "MainWindowRig.h"
#include "NewsDownload.h"
#include "NewsFile.h"
#include "ProductSite.h"
#include "RecordingPrompt.h"
#include "TFormCheckNews.h"
#include "TFormMain.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// One line per item, indented two blanks per tree level: "text", "[new] text"
// or "[link history.html] text".
QString dump(const NewsContent &news)
{
    QStringList lines;
    for (const NewsItem &item : news.items) {
        int level = 0;
        for (int p = item.parent; p >= 0; p = news.items[p].parent)
            ++level;
        QString line(level * 2, u' ');
        if (item.kind == NewsItemKind::New)
            line += u"[new] "_s;
        else if (item.kind == NewsItemKind::Link)
            line += u"[link "_s + QString::fromLatin1(news.links[item.link]) + u"] "_s;
        lines.append(line + Charset::fromWin1251(item.text));
    }
    return lines.join(u'\n');
}

// The same for the window's tree; the picture tells the kind.
QString dumpTree(const TFormCheckNews &w)
{
    QStringList lines;
    std::function<void(QTreeWidgetItem *, int)> walk = [&](QTreeWidgetItem *item, int level) {
        QString line(level * 2, u' ');
        switch (TFormCheckNews::itemKind(item)) {
        case NewsItemKind::Link:
            line += u"[link] "_s;
            break;
        case NewsItemKind::New:
            line += u"[new] "_s;
            break;
        case NewsItemKind::Plain:
            break;
        }
        lines.append(line + item->text(0));
        for (int i = 0; i < item->childCount(); ++i)
            walk(item->child(i), level + 1);
    };
    for (int i = 0; i < w.tree()->topLevelItemCount(); ++i)
        walk(w.tree()->topLevelItem(i), 0);
    return lines.join(u'\n');
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void write(const QString &path, const QByteArray &content)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

QTreeWidgetItem *findItem(const TFormCheckNews &w, const QString &text)
{
    const auto found = w.tree()->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
}

const QByteArray kReleaseNotes = "Release notes\r\n {Version history|history.html}\r\n"
                                 " @7@Fixed the tray icon\r\n";

} // namespace

class TestFormCheckNews : public QObject
{
    Q_OBJECT

    QList<QUrl> m_opened;

private Q_SLOTS:
    void init()
    {
        m_opened.clear();
        setUrlOpener([this](const QUrl &url) {
            m_opened.append(url);
            return true;
        });
    }
    void cleanup() { setUrlOpener({}); }

    void parse_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QList<int>>("seen");
        QTest::addColumn<QString>("tree");
        QTest::addColumn<QList<int>>("ids");

        QTest::newRow("release notes, 7 not seen")
            << kReleaseNotes << QList<int>{3}
            << u"Release notes\n  [link history.html] Version history\n"
               u"  [new] Fixed the tray icon"_s
            << QList<int>{7};
        QTest::newRow("release notes, 7 seen")
            << kReleaseNotes << QList<int>{7}
            << u"Release notes\n  [link history.html] Version history\n  Fixed the tray icon"_s
            << QList<int>{7};
        QTest::newRow("lines after the first empty line are not shown")
            << QByteArray("One\r\nTwo\r\n\r\nHidden\r\n@4@Hidden too\r\n") << QList<int>{}
            << u"One\nTwo"_s << QList<int>{};
        QTest::newRow("a line of blanks ends the news too")
            << QByteArray("One\n   \nHidden\n") << QList<int>{} << u"One"_s << QList<int>{};
        QTest::newRow("a link, and braces without a bar")
            << QByteArray("{Downloads|files/index.html}\n{no link}\n") << QList<int>{}
            << u"[link files/index.html] Downloads\n{no link}"_s << QList<int>{};
        QTest::newRow("the last bar separates the link")
            << QByteArray("{a|b|c.html}\n{|empty.html}\n") << QList<int>{}
            << u"[link c.html] a|b\n[link empty.html] "_s << QList<int>{};
        QTest::newRow("blanks at both ends go before the forms are read")
            << QByteArray("  @5@{Get it|get.html}  \n") << QList<int>{}
            << u"[link get.html] Get it"_s << QList<int>{5};
        QTest::newRow("blanks after the identifier stay")
            << QByteArray("@5@  {Get it|get.html}\n") << QList<int>{}
            << u"[new]   {Get it|get.html}"_s << QList<int>{5};
        QTest::newRow("an @ without a number")
            << QByteArray("@abc@text\n@lonely\n@@two\nmail@example.com\n") << QList<int>{}
            << u"abc@text\nlonely\n@two\nmail@example.com"_s << QList<int>{};
        QTest::newRow("identifiers sorted, each once")
            << QByteArray("@9@x\n@3@y\n@9@z\n@12@\n") << QList<int>{9} << u"x\n[new] y\nz\n[new] "_s
            << QList<int>{3, 9, 12};
        QTest::newRow("depths up and down") << QByteArray("A\n B\n  C\n D\nE\n F\n") << QList<int>{}
                                            << u"A\n  B\n    C\n  D\nE\n  F"_s << QList<int>{};
        QTest::newRow("a jump of several levels hangs on the line before")
            << QByteArray("A\n   B\n C\n    D\n") << QList<int>{} << u"A\n  B\n  C\n    D"_s
            << QList<int>{};
        QTest::newRow("an indented first line is at the top")
            << QByteArray("  A\nB\n") << QList<int>{} << u"A\nB"_s << QList<int>{};
        QTest::newRow("CR line ends")
            << QByteArray("A\r B\r\rC") << QList<int>{} << u"A\n  B"_s << QList<int>{};
        QTest::newRow("Windows-1251 text") << QByteArray("\xcd\xee\xe2\xee\xf1\xf2\xe8\n")
                                           << QList<int>{} << u"Новости"_s << QList<int>{};
        QTest::newRow("empty file") << QByteArray() << QList<int>{} << QString() << QList<int>{};
    }

    void parse()
    {
        QFETCH(QByteArray, file);
        QFETCH(QList<int>, seen);
        QFETCH(QString, tree);
        QFETCH(QList<int>, ids);
        const NewsContent news = ParseNews(file, QSet<int>(seen.begin(), seen.end()));
        QCOMPARE(dump(news), tree);
        QCOMPARE(news.ids, ids);
    }

    // The link table holds 100 links; later link lines show their caption.
    void linkTableLimit()
    {
        QByteArray file;
        for (int i = 0; i <= kMaxNewsLinks; ++i)
            file += "{Page " + QByteArray::number(i) + "|p" + QByteArray::number(i) + ".html}\n";
        const NewsContent news = ParseNews(file, {});
        QCOMPARE(news.items.size(), kMaxNewsLinks + 1);
        QCOMPARE(news.links.size(), kMaxNewsLinks);
        QCOMPARE(news.links.last(), "p99.html");
        QCOMPARE(news.items.last().kind, NewsItemKind::Plain);
        QCOMPARE(news.items.last().text, "Page 100");
    }

    void seenIds()
    {
        const QSet<int> ids = ParseNewsIds("7\r\n 3 \r\nnot a number\r\n\r\n-2\n7\n");
        QCOMPARE(ids, (QSet<int>{7, 3, -2}));
        QCOMPARE(SerializeNewsIds({3, 7, 12}), "3\r\n7\r\n12\r\n");
        QCOMPARE(SerializeNewsIds({}), QByteArray());
    }

    // News.dat is read in Windows-1251, or in UTF-8 after a byte order mark.
    void encodings_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("Windows-1251") << QByteArray("\xcd\xee\xe2\xee\xe5\n");
        QTest::newRow("UTF-8 with BOM") << QByteArray("\xEF\xBB\xBF\xd0\x9d\xd0\xbe\xd0\xb2"
                                                      "\xd0\xbe\xd0\xb5\n");
    }
    void encodings()
    {
        QFETCH(QByteArray, file);
        QTemporaryDir home;
        write(home.filePath(u"News.dat"_s), file);
        TFormCheckNews w(home.path());
        w.show();
        QCOMPARE(w.tree()->topLevelItemCount(), 1);
        QCOMPARE(w.tree()->topLevelItem(0)->text(0), u"Новое"_s);
    }

    // A missing news file gives an empty tree; a missing list of seen
    // identifiers makes every identified item new; the second showing marks
    // nothing new, and an item added since is the only new one.
    void secondShowingMarksNothingNew()
    {
        QTemporaryDir home;
        TFormCheckNews w(home.path());
        w.show();
        QCOMPARE(w.tree()->topLevelItemCount(), 0);
        // Nothing kept yet: said so, no red "Cached news", the update at hand.
        QVERIFY(!w.cachedShown());
        QVERIFY(w.noNewsShown());
        QVERIFY(w.tree()->isHidden());
        QCOMPARE(w.focusWidget(), w.findChild<QPushButton *>(u"BtnUpdateNews"_s));
        QVERIFY(w.findChild<QLabel *>(u"LNoNews"_s)->text().contains(u"Update news"_s));
        w.hide();

        write(home.filePath(u"News.dat"_s), "@3@First\n @7@Second\n");
        w.show();
        QVERIFY(w.cachedShown());
        QVERIFY(!w.noNewsShown());
        QVERIFY(!w.tree()->isHidden());
        QCOMPARE(dumpTree(w), u"[new] First\n  [new] Second"_s);
        QVERIFY(w.tree()->topLevelItem(0)->isExpanded());
        const QImage newPicture = w.tree()->topLevelItem(0)->icon(0).pixmap(16).toImage();
        QCOMPARE(readAll(home.filePath(u"NewsIDs.dat"_s)), "3\r\n7\r\n");
        w.hide();

        w.show();
        QCOMPARE(dumpTree(w), u"First\n  Second"_s);
        QVERIFY(w.tree()->topLevelItem(0)->icon(0).pixmap(16).toImage() != newPicture);
        w.hide();

        write(home.filePath(u"News.dat"_s), "@9@Third\n@3@First\n");
        w.show();
        QCOMPARE(dumpTree(w), u"[new] Third\nFirst"_s);
        // The list holds this file's identifiers only.
        QCOMPARE(readAll(home.filePath(u"NewsIDs.dat"_s)), "3\r\n9\r\n");
    }

    void update_data()
    {
        QTest::addColumn<QString>("site"); // a path on the local server, or a whole address
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("reason"); // a part of why it failed

        QTest::newRow("served") << u"/"_s << true << true << QString();
        QTest::newRow("served under a folder") << u"/site/"_s << true << true << QString();
        QTest::newRow("not found") << u"/missing/"_s << true << false << u"not found"_s;
        QTest::newRow("larger than the limit, with its length")
            << u"/big/"_s << true << false << u"larger than 2000 bytes"_s;
        QTest::newRow("larger than the limit, without a length")
            << u"/drip/"_s << true << false << u"larger than 2000 bytes"_s;
        QTest::newRow("no answer in time")
            << u"/silent/"_s << true << false << u"no complete reply in time"_s;
        QTest::newRow("redirected to another host")
            << u"/away/"_s << true << false << u"redirect"_s;
        QTest::newRow("certificate not trusted") << u"/"_s << false << false << u"SSL"_s;
        QTest::newRow("nobody listening") << u"closed"_s << true << false << u"refused"_s;
        QTest::newRow("not https") << u"http"_s << true << false << u"not an https address"_s;
    }

    // A successful download replaces "News.dat" and shows it as fresh; any
    // failure keeps the file as it was, says so and shows the cached news.
    void update()
    {
        QFETCH(QString, site);
        QFETCH(bool, trusted);
        QFETCH(bool, ok);
        QFETCH(QString, reason);
        HttpsServer server;
        if (!server.error().isEmpty())
            QFAIL(qPrintable(server.error()));
        const QByteArray fresh = "@1@Version 2 is out\n {Read more|v2.html}\n";
        server.serve(u"Quorvel.news"_s, fresh);
        server.serve(u"site/Quorvel.news"_s, fresh);
        server.serve(u"big/Quorvel.news"_s, QByteArray(3000, 'x'));

        QUrl base = server.url(site);
        if (site == u"closed"_s) {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            base = QUrl(u"https://127.0.0.1:%1/"_s.arg(closed.serverPort()));
        } else if (site == u"http"_s) {
            base = server.url();
            base.setScheme(u"http"_s);
        }

        QTemporaryDir home;
        const QByteArray old = "Old news\n";
        write(home.filePath(u"News.dat"_s), old);
        RecordingPrompt prompt;
        TFormCheckNews w(home.path());
        w.setSiteAddress(base);
        if (trusted)
            w.download().setSslConfiguration(server.sslConfiguration());
        w.download().setSizeLimit(2000);
        w.download().setTimeout(1500);
        w.show();
        QCOMPARE(dumpTree(w), u"Old news"_s);

        QSignalSpy finished(&w, &TFormCheckNews::updateFinished);
        QSignalSpy downloaded(&w.download(), &NewsDownload::finished);
        QTest::mouseClick(w.findChild<QWidget *>(u"BtnUpdateNews"_s), Qt::LeftButton);
        QCOMPARE(w.statusText(), u"Connecting to server..."_s);
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.first().first().toBool(), ok);
        QCOMPARE(downloaded.size(), 1);
        const QString why = downloaded.first().at(1).toString();
        QVERIFY2(why.contains(reason, Qt::CaseInsensitive) && why.isEmpty() == ok, qPrintable(why));

        const QString said = ok ? u"News retrieved"_s : u"Connection failed, revert to previous"_s;
        QCOMPARE(w.statusText(), said);
        QCOMPARE(prompt.requests.size(), 1);
        QCOMPARE(prompt.requests[0].caption, u"Information"_s);
        QCOMPARE(prompt.requests[0].text, said);
        QCOMPARE(prompt.requests[0].icon, PromptIcon::Information);
        QCOMPARE(w.cachedShown(), !ok);
        QCOMPARE(readAll(home.filePath(u"News.dat"_s)), ok ? fresh : old);
        QCOMPARE(dumpTree(w), ok ? u"[new] Version 2 is out\n  [link] Read more"_s : u"Old news"_s);
        // No temporary file is left behind either way.
        QCOMPARE(QDir(home.path()).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{u"News.dat"_s, u"NewsIDs.dat"_s}));
    }

    void links_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("address"); // empty: refused

        const QString site = u"https://news.test:8443/site/"_s;
        QTest::newRow("a page of the site") << u"history.html"_s << site + u"history.html"_s;
        QTest::newRow("in a folder")
            << u"files/index.html?x=1"_s << site + u"files/index.html?x=1"_s;
        QTest::newRow("a query of two parts")
            << u"find.html?q=tray&v=1.3"_s << site + u"find.html?q=tray&v=1.3"_s;
        QTest::newRow("up a folder, same host")
            << u"../up.html"_s << u"https://news.test:8443/up.html"_s;
        QTest::newRow("another host") << u"https://evil.example/x"_s << QString();
        QTest::newRow("another host without a scheme") << u"//evil.example/x"_s << QString();
        QTest::newRow("down to http") << u"http://news.test:8443/x"_s << QString();
        QTest::newRow("another port") << u"https://news.test:9443/x"_s << QString();
        QTest::newRow("a user before another host")
            << u"https://news.test:8443@evil.example/"_s << QString();
        QTest::newRow("a script") << u"javascript:alert(1)"_s << QString();
        QTest::newRow("a mail address") << u"mailto:someone@evil.example"_s << QString();
    }

    // Links open, copy and show their address only while they stay on the
    // site's host; the others behave as items without a link.
    void links()
    {
        QFETCH(QString, link);
        QFETCH(QString, address);
        QTemporaryDir home;
        write(home.filePath(u"News.dat"_s), "Top\n {Page|" + link.toUtf8() + "}\nPlain\n");
        TFormCheckNews w(home.path());
        w.setSiteAddress(QUrl(u"https://news.test:8443/site/"_s));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTreeWidgetItem *page = findItem(w, u"Page"_s);
        QTreeWidgetItem *plain = findItem(w, u"Plain"_s);
        QVERIFY(page && plain);
        // A refused link is shown without the link picture.
        QCOMPARE(TFormCheckNews::itemKind(page),
                 address.isEmpty() ? NewsItemKind::Plain : NewsItemKind::Link);
        QApplication::clipboard()->setText(u"before"_s);

        QMenu *menu = w.contextMenuFor(page);
        const QList<QAction *> actions = menu->actions();
        QCOMPARE(actions.size(), 2);
        QCOMPARE(menu->defaultAction(), actions[0]);
        QCOMPARE(actions[0]->text(),
                 address.isEmpty()
                     ? u"non-URL"_s
                     : QString(address).replace(QLatin1Char('&'), QLatin1String("&&")));
        QCOMPARE(actions[0]->isEnabled(), !address.isEmpty());
        QCOMPARE(actions[1]->text(), u"&Copy URL to clipboard"_s);
        QCOMPARE(actions[1]->isEnabled(), !address.isEmpty());

        w.tree()->setCurrentItem(page);
        QCOMPARE(w.statusText(), address);
        actions[1]->trigger();
        QCOMPARE(QApplication::clipboard()->text(), address.isEmpty() ? u"before"_s : address);
        Q_EMIT w.tree()->itemDoubleClicked(page, 0);
        actions[0]->trigger();
        const QList<QUrl> expected =
            address.isEmpty() ? QList<QUrl>{} : QList<QUrl>{QUrl(address), QUrl(address)};
        QCOMPARE(m_opened, expected);

        // An item without a link never opens or copies anything.
        m_opened.clear();
        w.contextMenuFor(plain);
        QCOMPARE(actions[0]->text(), u"non-URL"_s);
        QVERIFY(!actions[0]->isEnabled());
        QVERIFY(!actions[1]->isEnabled());
        w.tree()->setCurrentItem(plain);
        QCOMPARE(w.statusText(), QString());
        w.openItem(plain);
        QVERIFY(m_opened.isEmpty());
    }

    // FIFOs in the files' places are not news: the window opens at once with
    // none, and neither is written over, nor replaced by a download.
    void fifosInPlaceOfTheFiles()
    {
        QTemporaryDir home;
        const QString news = home.filePath(u"News.dat"_s), ids = home.filePath(u"NewsIDs.dat"_s);
        for (const QString &path : {news, ids})
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        RecordingPrompt prompt;
        TFormCheckNews w(home.path());
        w.show();
        QCOMPARE(dumpTree(w), QString());
        QVERIFY(!QFileInfo(news).isFile() && !QFileInfo(ids).isFile());
        QVERIFY(QFileInfo::exists(news) && QFileInfo::exists(ids));
        // Refused before anything is fetched.
        NewsDownload download;
        QSignalSpy finished(&download, &NewsDownload::finished);
        download.start(QUrl(u"https://127.0.0.1:1/Quorvel.news"_s), news);
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.first().at(0).toBool(), false);
        QCOMPARE(finished.first().at(1).toString(), u"it is not a regular file"_s);
        QVERIFY(!QFileInfo(news).isFile() && QFileInfo::exists(news));
    }

    // File modes mean nothing to root: this copy of the test runs
    // filesAsNobody as user nobody. A list of seen identifiers that cannot be
    // read is not written over (every identified item counts as new); a home
    // folder that cannot be written keeps its news file when a download fails.
    void unwritableFiles()
    {
        if (::geteuid() != 0)
            QSKIP("needs root, to run the window as user nobody");
        const QString runuser = QStandardPaths::findExecutable(u"runuser"_s).isEmpty()
                                    ? u"/usr/sbin/runuser"_s
                                    : QStandardPaths::findExecutable(u"runuser"_s);
        if (!QFile::exists(runuser))
            QSKIP("needs runuser, to run the window as user nobody");
        QTemporaryDir tmp;
        QVERIFY(QFile::setPermissions(tmp.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                      QFile::ExeOwner | QFile::ReadOther |
                                                      QFile::ExeOther));
        const QString ids = tmp.filePath(u"ids"_s), readOnly = tmp.filePath(u"readonly"_s);
        QVERIFY(QDir().mkpath(ids) && QDir().mkpath(readOnly));
        write(ids + u"/News.dat"_s, "@1@Seen before\n@2@Not seen\n");
        write(ids + u"/NewsIDs.dat"_s, "1\r\n");
        write(readOnly + u"/News.dat"_s, "Old news\n");
        QCOMPARE(QProcess::execute(u"chown"_s, {u"-R"_s, u"nobody:"_s, ids, readOnly}), 0);
        // Writable, but not readable: only the failed read keeps it.
        QVERIFY(QFile::setPermissions(ids + u"/NewsIDs.dat"_s, QFile::WriteOwner));
        QVERIFY(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner));

        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(runuser,
                    {u"-u"_s, u"nobody"_s, u"--"_s, u"env"_s, u"QUORVEL_NEWS_IDS_HOME="_s + ids,
                     u"QUORVEL_NEWS_READONLY_HOME="_s + readOnly,
                     u"XDG_RUNTIME_DIR="_s + tmp.path(), u"QT_QPA_PLATFORM=offscreen"_s,
                     QCoreApplication::applicationFilePath(), u"filesAsNobody"_s});
        QVERIFY(child.waitForFinished(120000));
        const QByteArray log = child.readAll();
        QVERIFY2(child.exitCode() == 0 && log.contains("PASS   : TestFormCheckNews::filesAsNobody"),
                 log.constData());
        QCOMPARE(readAll(ids + u"/NewsIDs.dat"_s), "1\r\n");
        QCOMPARE(readAll(readOnly + u"/News.dat"_s), "Old news\n");
        QCOMPARE(QDir(readOnly).entryList(QDir::Files | QDir::Hidden), QStringList{u"News.dat"_s});
    }

    // The part of unwritableFiles that runs as nobody.
    void filesAsNobody()
    {
        const QString ids = qEnvironmentVariable("QUORVEL_NEWS_IDS_HOME");
        const QString readOnly = qEnvironmentVariable("QUORVEL_NEWS_READONLY_HOME");
        if (ids.isEmpty() || readOnly.isEmpty())
            QSKIP("run by unwritableFiles as user nobody");
        for (int showing = 0; showing < 2; ++showing) {
            TFormCheckNews w(ids);
            w.show();
            QCOMPARE(dumpTree(w), u"[new] Seen before\n[new] Not seen"_s);
        }

        RecordingPrompt prompt;
        TFormCheckNews w(readOnly);
        w.setSiteAddress(QUrl(u"https://127.0.0.1:1/"_s));
        w.show();
        QSignalSpy finished(&w, &TFormCheckNews::updateFinished);
        w.updateNews();
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.first().first().toBool(), false);
        QCOMPARE(w.statusText(), u"Connection failed, revert to previous"_s);
        QCOMPARE(dumpTree(w), u"Old news"_s);
        QVERIFY(w.cachedShown());
    }

    // The placement of section "NewsWindow": centred the first time, kept.
    void placement()
    {
        QTemporaryDir home;
        IniFile ini;
        TFormCheckNews first(home.path());
        first.restorePlacement(ini);
        first.savePlacement(ini);
        QVERIFY(ini.value("NewsWindow", "NormPos").has_value());

        ini.writeString("NewsWindow", "NormPos", "40,50,440,400");
        TFormCheckNews w(home.path());
        w.restorePlacement(ini);
        QCOMPARE(w.geometry(), QRect(40, 50, 400, 350));
        IniFile saved;
        w.savePlacement(saved);
        QCOMPARE(saved.readString("NewsWindow", "NormPos"), "40,50,440,400");

        // Smaller than the window's minimum: centred instead.
        ini.writeString("NewsWindow", "NormPos", "0,0,20,20");
        TFormCheckNews tiny(home.path());
        tiny.restorePlacement(ini);
        QVERIFY(tiny.width() >= 242 && tiny.height() >= 218);
    }

    // "&Check for news" is shown and opens the news window of the home
    // directory; its placement goes into the settings file.
    void mainWindowCommand()
    {
        MainWindowRig rig;
        write(rig.home() + u"/News.dat"_s, "@1@From the home directory\n");
        QVERIFY(rig.start());
        QAction *check = rig.window->command(MainCommand::CheckNew);
        QVERIFY(check && check->isVisible());
        QVERIFY(rig.window->menu(MainMenu::Help)->menuAction()->isVisible());
        QString shown;
        QTimer::singleShot(0, rig.window.get(), [&shown] {
            auto *news = qobject_cast<TFormCheckNews *>(QApplication::activeModalWidget());
            if (!news)
                return;
            shown = dumpTree(*news);
            // The frame's corner and the window's size are kept.
            news->move(60, 70);
            news->resize(300, 250);
            news->close();
        });
        check->trigger();
        QCOMPARE(shown, u"[new] From the home directory"_s);
        QVERIFY(rig.runtime->settingsManager().writeAll());
        IniFile config(rig.home() + u"/Config.ini"_s);
        QCOMPARE(config.readString("NewsWindow", "NormPos"), "60,70,360,320");
    }

    void screenshot()
    {
        QTemporaryDir home;
        write(home.filePath(u"NewsIDs.dat"_s), "1\r\n2\r\n");
        write(home.filePath(u"News.dat"_s), "Quorvel 1.3\r\n"
                                            " @1@Local server on port 1110 for desktop users\r\n"
                                            " @2@TLS to external servers (POP3S and STLS)\r\n"
                                            " @3@Headless mode for servers and scripts\r\n"
                                            " {Release notes|history.html}\r\n"
                                            "Plug-ins\r\n"
                                            " @4@{Plug-in guide|plugins/guide.html}\r\n"
                                            " Example plug-ins come with the sources\r\n"
                                            "{Downloads|files/index.html}\r\n");
        TFormCheckNews w(home.path());
        w.resize(420, 300);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.tree()->expandAll();
        w.tree()->setCurrentItem(findItem(w, u"Release notes"_s));
        const QString dir = QStringLiteral(QUORVEL_BINARY_DIR "/screenshots");
        QDir().mkpath(dir);
        QVERIFY(w.grab().save(dir + u"/news-window.png"_s));
    }
};

QTEST_MAIN(TestFormCheckNews)
#include "tst_formchecknews.moc"
