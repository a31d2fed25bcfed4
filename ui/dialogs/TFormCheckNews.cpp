// SPDX-License-Identifier: GPL-3.0-or-later
#include "TFormCheckNews.h"

#include "Charset.h"
#include "NewsDownload.h"
#include "PlainText.h"
#include "ProductSite.h"
#include "StoredFiles.h"
#include "Translation.h"
#include "UserPrompt.h"
#include "WindowPlacement.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShowEvent>
#include <QStatusBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>

namespace {

// Shows a news tree read from two files in the home directory: the news itself and the ids of
// items already seen. Each non-spontaneous show rebuilds the tree through buildTree, which parses
// the news against the seen ids, fills the tree and then saves the new id list. updateNews starts
// a download over the same news file, and its end reaches downloaded, which rebuilds again and
// reports the result. Items carry an index into m_links rather than an address. itemAddress turns
// that index into a URL on demand for opening, copying, the menu and the status line, so the tree
// and m_links must be replaced together.
constexpr int kLinkRole = Qt::UserRole;     // index into the link table, -1 none
// Stored as an int and read back by itemKind. It holds the kind as displayed, which addItems may
// have lowered from Link to Plain.
constexpr int kKindRole = Qt::UserRole + 1; // NewsItemKind

// Picture 0 (links): a blue disc with an arrow; picture 1 (new): a gold star.
// Plain items get an empty picture of the same size, so that the texts of
// siblings start in one column.
QIcon picture(NewsItemKind kind)
{
    QPixmap pm(16, 16);
    // A new pixmap has undefined contents, so it is cleared first. For a plain item this
    // transparent square is the whole result.
    pm.fill(Qt::transparent);
    if (kind == NewsItemKind::Plain)
        return QIcon(pm);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    if (kind == NewsItemKind::Link) {
        p.setPen(QPen(QColor(0x1c, 0x4e, 0x9a), 1));
        p.setBrush(QColor(0x35, 0x84, 0xe4));
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLine(QPointF(4.5, 8), QPointF(11, 8));
        p.drawLine(QPointF(8, 5), QPointF(11, 8));
        p.drawLine(QPointF(8, 11), QPointF(11, 8));
    } else {
        QPainterPath star;
        // Ten corners, 36 degrees apart, alternate between the outer radius 7.2 and the inner 3.0,
        // starting straight up. With i = 0 the angle is -90 degrees and the point (8, 1.3), the
        // top tip. With i = 1 it is -54 degrees and about (9.8, 6.1), the first notch.
        for (int i = 0; i < 10; ++i) {
            const double r = i % 2 ? 3.0 : 7.2;
            const double a = M_PI / 5 * i - M_PI / 2;
            const QPointF pt(8 + r * std::cos(a), 8.5 + r * std::sin(a));
            i ? star.lineTo(pt) : star.moveTo(pt);
        }
        star.closeSubpath();
        p.setPen(QPen(QColor(0xb0, 0x6a, 0x00), 1));
        p.setBrush(QColor(0xf6, 0xc4, 0x2c));
        p.drawPath(star);
    }
    return QIcon(pm);
}

// Missing and refused files both give empty bytes, and only a refused one sets the flag. The flag
// is never cleared here, so the caller must start it at false. buildTree needs the difference: a
// missing id list may be created, a refused one must be left alone.
QByteArray readFile(const QString &path, bool *unreadable = nullptr)
{
    // A regular file only, opened without a wait: a FIFO in its place would
    // hold the window for ever.
    QFile f;
    const StoredFiles::LoadStatus status =
        StoredFiles::openForLoad(f, path, StoredFiles::kNoSizeLimit, nullptr);
    if (status == StoredFiles::LoadStatus::Missing)
        return {};
    if (status == StoredFiles::LoadStatus::Refused) {
        if (unreadable)
            *unreadable = true;
        return {};
    }
    // Twice the download limit: a news file is small, whoever wrote it.
    return f.read(1024 * 1024);
}

} // namespace

// The child widgets, actions and the downloader get this dialog as parent, so Qt deletes them with
// it. No news is read here; that waits for showEvent or a direct call of buildTree.
TFormCheckNews::TFormCheckNews(const QString &homeDir, QWidget *parent)
    : QDialog(parent), m_home(homeDir), m_site(webSiteAddress()), m_update(new QPushButton(this)),
      m_cached(new QLabel(this)), m_noNews(new QLabel(this)), m_tree(new QTreeWidget(this)),
      m_statusBar(new QStatusBar(this)), m_status(new QLabel(this)), m_menu(new QMenu(this)),
      m_urlAction(new QAction(this)), m_copyAction(new QAction(this)),
      m_download(new NewsDownload(this))
{
    setObjectName(QStringLiteral("FormCheckNews"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setMinimumSize(242, 218);
    resize(360, 300);
    setModal(true);

    setUpHeader();
    setUpTree();
    layOut();
    connectControls();
    // Comes last because it writes into the widgets and actions and also prepares the context menu
    // for the current item, which is still null at this point.
    retranslate();
}

// The update button, the cached-news banner and the no-news note.
void TFormCheckNews::setUpHeader()
{
    m_update->setObjectName(QStringLiteral("BtnUpdateNews"));
    // Without this, Qt makes a push button in a dialog an auto-default one, and pressing Enter in
    // the tree could start a download.
    m_update->setAutoDefault(false);
    m_cached->setObjectName(QStringLiteral("PanelCachedNews"));
    m_cached->setTextFormat(Qt::PlainText);
    m_cached->setAlignment(Qt::AlignCenter);
    QFont big = m_cached->font();
    big.setPointSizeF(big.pointSizeF() * 1.5);
    big.setBold(true);
    m_cached->setFont(big);
    QPalette red = m_cached->palette();
    red.setColor(QPalette::WindowText, QColor(0xc0, 0x1c, 0x28));
    m_cached->setPalette(red);

    m_noNews->setObjectName(QStringLiteral("LNoNews"));
    m_noNews->setTextFormat(Qt::PlainText);
    m_noNews->setWordWrap(true);
    m_noNews->setAlignment(Qt::AlignCenter);
    m_noNews->hide();
}

// The news tree, its status line and its context menu.
void TFormCheckNews::setUpTree()
{
    m_tree->setObjectName(QStringLiteral("TreeNews"));
    m_tree->setHeaderHidden(true);
    m_tree->setColumnCount(1);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Qt sends itemEntered only while mouse tracking is on. Without it, hovering over an item
    // would not put its address in the status line.
    m_tree->setMouseTracking(true);
    m_tree->viewport()->setMouseTracking(true);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);

    m_statusBar->setObjectName(QStringLiteral("StatusBar"));
    m_statusBar->setSizeGripEnabled(true);
    m_status->setObjectName(QStringLiteral("StatusText"));
    m_status->setTextFormat(Qt::PlainText);
    m_statusBar->addWidget(m_status, 1);

    m_menu->setObjectName(QStringLiteral("PopupMenuNews"));
    m_urlAction->setObjectName(QStringLiteral("PopupMenuURL"));
    m_copyAction->setObjectName(QStringLiteral("PopupMenuCopyURL"));
    m_menu->addAction(m_urlAction);
    m_menu->addAction(m_copyAction);
    m_menu->setDefaultAction(m_urlAction);
}

void TFormCheckNews::layOut()
{
    auto *top = new QHBoxLayout;
    top->addWidget(m_update);
    top->addWidget(m_cached, 1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 0);
    layout->setSpacing(4);
    // The note and the tree both take the spare height, but buildTree shows just one of them at a
    // time, so the visible one fills the space.
    layout->addLayout(top);
    layout->addWidget(m_noNews, 1);
    layout->addWidget(m_tree, 1);
    layout->addWidget(m_statusBar);
}

void TFormCheckNews::connectControls()
{
    connect(m_update, &QPushButton::clicked, this, &TFormCheckNews::updateNews);
    connect(m_download, &NewsDownload::finished, this, &TFormCheckNews::downloaded);
    connect(m_tree, &QTreeWidget::itemEntered, this, &TFormCheckNews::showStatusFor);
    // Fires for mouse, keyboard and code alike, and with null when the tree is cleared. Moving
    // onto an item unfolds it, and the status line then follows the current item until the mouse
    // enters another.
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *item) {
        if (item)
            item->setExpanded(true);
        showStatusFor(item);
    });
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem *item) { openItem(item); });
    connect(m_tree, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        // The clicked item is made current first because both menu actions work on the current
        // item. A click on empty space leaves the current item as it was, but contextMenuFor then
        // gets null and disables both actions, so they can't act on that older item.
        QTreeWidgetItem *item = m_tree->itemAt(pos);
        if (item)
            m_tree->setCurrentItem(item);
        contextMenuFor(item)->popup(m_tree->viewport()->mapToGlobal(pos));
    });
    // The menu acts on the item it was made for: the current one.
    connect(m_urlAction, &QAction::triggered, this, [this] { openItem(m_tree->currentItem()); });
    connect(m_copyAction, &QAction::triggered, this, [this] { copyItem(m_tree->currentItem()); });
}

TFormCheckNews::~TFormCheckNews() = default;

void TFormCheckNews::retranslate()
{
    setWindowTitle(Tr("FormCheckNews", "Quorvel news"));
    m_update->setText(Tr("FormCheckNews", "Update news"));
    m_cached->setText(Tr("FormCheckNews", "Cached news"));
    m_noNews->setText(Tr("FormCheckNews", "No news yet.\n\"Update news\" downloads them "
                                          "from the Quorvel site."));
    m_copyAction->setText(Tr("FormCheckNews", "&Copy URL to clipboard"));
    // The first menu entry holds either an address or a translated word, so its text is set again
    // through the function that chooses between them.
    contextMenuFor(m_tree->currentItem());
}

void TFormCheckNews::restorePlacement(const IniFile &ini)
{
    RestorePlacement(*this, ini, "NewsWindow");
}

void TFormCheckNews::savePlacement(IniFile &ini) const
{
    SavePlacement(*this, ini, "NewsWindow");
}

QString TFormCheckNews::shownText(const QByteArray &text) const
{
    // The raw bytes are decoded only when needed, with the encoding found by the last buildTree.
    // m_utf8 must therefore be set before item texts or links are read.
    return m_utf8 ? QString::fromUtf8(text) : Charset::fromWin1251(text);
}

bool TFormCheckNews::noNewsShown() const
{
    // Asks for the label's own hidden flag. isVisible would also be false whenever the dialog
    // itself is not on screen.
    return !m_noNews->isHidden();
}

void TFormCheckNews::buildTree(bool cached)
{
    // Clearing may report a change to no current item, which empties the status line. Any index
    // still asked for after m_links is cleared fails the range check in itemAddress.
    m_tree->clear();
    m_links.clear();

    const QString idsPath = m_home + QStringLiteral("/NewsIDs.dat");
    bool idsUnreadable = false;
    const QByteArray seenFile = readFile(idsPath, &idsUnreadable);
    const QSet<int> seen = ParseNewsIds(seenFile);
    // Windows-1251 like the program's other files, UTF-8 after a byte order mark.
    QByteArray file = readFile(m_home + QStringLiteral("/News.dat"));
    // The mark decides the encoding for texts and links alike. Its three bytes are removed so that
    // the parser doesn't take them as part of the first line.
    m_utf8 = file.startsWith("\xEF\xBB\xBF");
    if (m_utf8)
        file.remove(0, 3);
    const NewsContent news = ParseNews(file, seen);
    // Must precede addItems, which looks up each link in m_links to decide whether the item may
    // stay a link.
    m_links = news.links;
    // Nothing kept yet is no copy from before: say so, and offer the update.
    const bool none = news.items.isEmpty();
    m_cached->setVisible(cached && !none);
    m_noNews->setVisible(none);
    m_tree->setVisible(!none);

    addItems(news);
    if (QTreeWidgetItem *first = m_tree->topLevelItem(0)) {
        first->setExpanded(true);
        // Current but not selected: the focus alone would make it current
        // later and clear the status bar an update has just filled.
        m_tree->setCurrentItem(first, 0, QItemSelectionModel::NoUpdate);
    }
    if (none)
        m_update->setFocus();
    else
        m_tree->setFocus();

    // An item is new only the first time it is shown. A file that could not be
    // read is not written over, one that holds the list already not rewritten.
    const QByteArray idsNow = SerializeNewsIds(news.ids);
    // With no id file and no news, both byte arrays are empty and equal, and the existence test
    // still lets the file be created. If the list on disk was refused, seenFile is empty too, and
    // writing would replace ids that were never read.
    if (!idsUnreadable && (idsNow != seenFile || !QFile::exists(idsPath))) {
        // Not worth a word when it fails: the items are only shown as new again.
        StoredFiles::WriteOptions options;
        // The id list is readable and writable by its owner alone.
        options.permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        options.reporting = StoredFiles::Reporting::ByCaller;
        (void)StoredFiles::replace(idsPath, idsNow, options);
    }
}

// The items under their parents, each with its kind's picture.
void TFormCheckNews::addItems(const NewsContent &news)
{
    // Keeps the items in file order so that a parent index can be looked up directly. A parent
    // must come before its children in news.items: an item with parent 0 hangs under made[0],
    // while a negative parent makes a top-level item.
    QList<QTreeWidgetItem *> made;
    made.reserve(news.items.size());
    for (const NewsItem &n : news.items) {
        QTreeWidgetItem *item =
            n.parent < 0 ? new QTreeWidgetItem(m_tree) : new QTreeWidgetItem(made[n.parent]);
        item->setText(0, shownText(n.text));
        NewsItemKind kind = n.kind;
        int link = n.link;
        // A link that would leave the site is shown as plain text.
        if (kind == NewsItemKind::Link &&
            !resolveSiteLink(m_site, shownText(m_links[link])).isValid()) {
            kind = NewsItemKind::Plain;
            link = -1;
        }
        item->setData(0, kLinkRole, link);
        item->setData(0, kKindRole, int(kind));
        item->setIcon(0, picture(kind));
        made.append(item);
    }
}

void TFormCheckNews::updateNews()
{
    // One download at a time. The button is disabled as well, but this method is public and can be
    // called without it.
    if (m_download->isRunning())
        return;
    m_update->setEnabled(false);
    setStatus(Tr("FormCheckNews", "Connecting to server..."));
    // The name is resolved relative to the site address, so a trailing slash matters: a site path
    // of /a/b/ gives /a/b/Quorvel.news, while /a/b gives /a/Quorvel.news.
    m_download->start(m_site.resolved(QUrl(QStringLiteral("Quorvel.news"))),
                      m_home + QStringLiteral("/News.dat"));
}

void TFormCheckNews::downloaded(bool ok, const QString &reason)
{
    m_update->setEnabled(true);
    const QString text = ok ? Tr("FormCheckNews", "News retrieved")
                            : Tr("FormCheckNews", "Connection failed, revert to previous");
    // Rebuilt after a failure too, then with the cached banner if there is anything to show. The
    // status text must be set afterwards, because making the first item current overwrites it with
    // that item's address or nothing.
    buildTree(!ok);
    setStatus(text);
    // Why it failed may quote the server: never read as markup.
    if (!reason.isEmpty())
        m_status->setToolTip(QStringLiteral("<p>%1</p>").arg(reason.toHtmlEscaped()));
    PromptRequest r;
    r.caption = Tr("FormCheckNews", "Information");
    r.text = text;
    r.icon = PromptIcon::Information;
    UserPrompt::question(r);
    // Sent last, after the prompt call has returned, so a listener finds the tree and status line
    // already updated.
    Q_EMIT updateFinished(ok);
}

NewsItemKind TFormCheckNews::itemKind(const QTreeWidgetItem *item)
{
    return item ? NewsItemKind(item->data(0, kKindRole).toInt()) : NewsItemKind::Plain;
}

QUrl TFormCheckNews::itemAddress(const QTreeWidgetItem *item) const
{
    if (!item)
        return {};
    // Items without a link hold -1, which the range check turns into an empty URL. The address is
    // resolved again at each call, so a site set later through setSiteAddress applies to items
    // already in the tree.
    const int link = item->data(0, kLinkRole).toInt();
    if (link < 0 || link >= m_links.size())
        return {};
    return resolveSiteLink(m_site, shownText(m_links[link]));
}

void TFormCheckNews::openItem(const QTreeWidgetItem *item)
{
    const QUrl url = itemAddress(item);
    if (url.isValid())
        openUrl(url);
}

void TFormCheckNews::copyItem(const QTreeWidgetItem *item)
{
    const QUrl url = itemAddress(item);
    if (url.isValid())
        QApplication::clipboard()->setText(url.toString(QUrl::FullyEncoded));
}

QMenu *TFormCheckNews::contextMenuFor(const QTreeWidgetItem *item)
{
    // One menu is reused for all items, so each call replaces the texts and states of the one
    // before. The dialog keeps ownership of the returned menu.
    const QUrl url = itemAddress(item);
    const bool link = url.isValid();
    m_urlAction->setText(link ? MenuText(url.toString(QUrl::FullyEncoded))
                              : Tr("FormCheckNews", "non-URL"));
    m_urlAction->setEnabled(link);
    m_copyAction->setEnabled(link);
    return m_menu;
}

QString TFormCheckNews::statusText() const
{
    return m_status->text();
}

bool TFormCheckNews::cachedShown() const
{
    return !m_cached->isHidden();
}

void TFormCheckNews::showStatusFor(const QTreeWidgetItem *item)
{
    const QUrl url = itemAddress(item);
    setStatus(url.isValid() ? url.toString(QUrl::FullyEncoded) : QString());
}

void TFormCheckNews::setStatus(const QString &text)
{
    m_status->setText(text);
    // downloaded puts the reason for a failure in the tooltip. Clearing it with each new text
    // keeps an old reason from staying on an unrelated message, which is why the reason is set
    // after this call.
    m_status->setToolTip(QString());
}

void TFormCheckNews::showEvent(QShowEvent *event)
{
    // Spontaneous events come from the window system, for example when a minimized window returns.
    // Rebuilding then would drop the marks on new items, since their ids were saved at the first
    // build.
    if (!event->spontaneous())
        buildTree(true);
    QDialog::showEvent(event);
}

void TFormCheckNews::hideEvent(QHideEvent *event)
{
    // A closed window takes its download with it; the file on disk stays.
    if (!event->spontaneous() && m_download->isRunning()) {
        // updateNews left the button disabled and a connecting message in the status line. Both
        // are put back here, without relying on a finished signal after the abort.
        m_download->abort();
        m_update->setEnabled(true);
        setStatus(QString());
    }
    QDialog::hideEvent(event);
}

void TFormCheckNews::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QDialog::changeEvent(event);
}
