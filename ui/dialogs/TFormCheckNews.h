// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "Quorvel news": the product's news from "News.dat" as a tree, items not seen
// before marked; "Update news" downloads a fresh copy from the web site.
#include "NewsFile.h"

#include <QDialog>
#include <QUrl>

class IniFile;
class NewsDownload;
class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QStatusBar;
class QTreeWidget;
class QTreeWidgetItem;

class TFormCheckNews : public QDialog
{
    Q_OBJECT
public:
    // homeDir holds "News.dat" and "NewsIDs.dat".
    explicit TFormCheckNews(const QString &homeDir, QWidget *parent = nullptr);
    ~TFormCheckNews() override;
    void retranslate();

    // The site the news and their links come from (tests: a local server).
    void setSiteAddress(const QUrl &site) { m_site = site; }
    QUrl siteAddress() const { return m_site; }
    NewsDownload &download() { return *m_download; }

    void restorePlacement(const IniFile &ini);
    void savePlacement(IniFile &ini) const;

    // Reads the files and fills the tree; the panel "Cached news" shows when
    // the tree holds the copy from before.
    void buildTree(bool cached);
    // "Update news": downloads, rebuilds, tells the outcome; updateFinished follows.
    void updateNews();

    // The full address of a link item; empty for other items and for links
    // that would leave the site.
    QUrl itemAddress(const QTreeWidgetItem *item) const;
    // What the item is (its picture shows it).
    static NewsItemKind itemKind(const QTreeWidgetItem *item);
    void openItem(const QTreeWidgetItem *item);
    void copyItem(const QTreeWidgetItem *item);
    // The tree's context menu made ready for an item (null: none).
    QMenu *contextMenuFor(const QTreeWidgetItem *item);

    QTreeWidget *tree() const { return m_tree; }
    QString statusText() const;
    bool cachedShown() const;
    // No news kept yet: a line saying so, and "Update news" to get them.
    bool noNewsShown() const;

Q_SIGNALS:
    void updateFinished(bool ok);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void addItems(const NewsContent &news);
    void setUpHeader();
    void setUpTree();
    void layOut();
    void connectControls();
    void downloaded(bool ok, const QString &reason);
    void showStatusFor(const QTreeWidgetItem *item);
    void setStatus(const QString &text);
    QString shownText(const QByteArray &text) const;

    QString m_home;
    QUrl m_site;
    QList<QByteArray> m_links;
    bool m_utf8 = false; // News.dat began with the UTF-8 byte order mark
    QPushButton *m_update;
    QLabel *m_cached;
    QLabel *m_noNews;
    QTreeWidget *m_tree;
    QStatusBar *m_statusBar;
    QLabel *m_status;
    QMenu *m_menu;
    QAction *m_urlAction;
    QAction *m_copyAction;
    NewsDownload *m_download;
};
