// SPDX-License-Identifier: GPL-3.0-or-later
#include "TFormConfig.h"
#include "TFormConfigShared.h"

#include "Charset.h"
#include "ConfigEditors.h"
#include "DateTimeFormat.h"
#include "LinkLabel.h"
#include "PlainText.h"
#include "ProductSite.h"
#include "ProgramVersion.h"
#include "TVSortGrid.h"
#include "Translation.h"
#include "UserPrompt.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimeEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

using namespace ConfigDialog;

namespace {

// The area for the delegate's texts, local to this file; it must match the constant of the same
// name in TFormConfigCommands.cpp.
constexpr const char *kArea = "FormConfig";
using G = GlobalSettings;

// Draws the position cell of the e-mail grids: 0 "From", anything else "To".
class PositionDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Changes only what is drawn. The cell keeps its number, which the sorting by number and
    // gridEdit rely on.
    QString displayText(const QVariant &value, const QLocale &) const override
    {
        const QString text = value.toString();
        // The one row kept by an empty list has no position. Without this test its empty text
        // would convert to 0 and be drawn as "From".
        if (text.isEmpty())
            return text;
        return text.toInt() == 0 ? Tr(kArea, "From") : Tr(kArea, "To");
    }
};
} // namespace

// Returns a blank, disabled page, so that the tree node still has a page to show.
QWidget *TFormConfig::inertPage(const char *name)
{
    // Dial-up and system filters: nothing of them applies here.
    auto *page = new QWidget;
    page->setObjectName(QLatin1String(name));
    page->setEnabled(false);
    return page;
}

// Builds the DNS page: the two server lists on the left, order, cache and request settings on the
// right. Plain settings are bound to their GlobalSettings fields here, while the lists and the
// entry field work through the userDns methods and rescanDns. The lists start empty.
QWidget *TFormConfig::buildDns()
{
    auto *page = new QWidget;
    auto *columns = new QHBoxLayout(page);
    auto *left = new QVBoxLayout;
    auto *right = new QVBoxLayout;
    columns->addLayout(left, 1);
    columns->addLayout(right);

    m_useWindows = named(new QCheckBox, "CBUseWindows", "Use &Windows DNS servers");
    m_settings.bind(m_useWindows, &G::UseWinDNS);
    left->addWidget(m_useWindows);
    m_windowsGroup = named(new QGroupBox, "GBWindowsDNS", " Wi&ndows DNS servers ");
    auto *wv = new QVBoxLayout(m_windowsGroup);
    wv->addWidget(named(PlainLabel(page, "LWinDNS"), "LWinDNS",
                        "From /etc/resolv.conf; ticked servers are asked"));
    m_windowsList = named(new QListWidget, "LVDNSServers");
    m_windowsList->setMinimumHeight(60);
    wv->addWidget(m_windowsList);
    m_rescanButton = named(new QPushButton, "BtnRescanDNS", "R&escan");
    connect(m_rescanButton, &QPushButton::clicked, this, &TFormConfig::rescanDns);
    auto *rescanRow = new QHBoxLayout;
    rescanRow->addStretch();
    rescanRow->addWidget(m_rescanButton);
    wv->addLayout(rescanRow);
    left->addWidget(m_windowsGroup, 1);

    m_useUser = named(new QCheckBox, "CBUseUserDNS", "Use &User DNS servers");
    m_settings.bind(m_useUser, &G::UseUserDNS);
    left->addWidget(m_useUser);
    m_userGroup = named(new QGroupBox, "GBUserDNS", " U&ser DNS ");
    auto *ug = new QGridLayout(m_userGroup);
    m_userList = named(new QListWidget, "LVUserDNSServers");
    m_userList->setMinimumHeight(80);
    // The list spans grid rows 0 to 4, so it stands beside the five buttons placed one per row in
    // column 1.
    ug->addWidget(m_userList, 0, 0, 5, 1);
    // Names, texts and the connections below go by the same index; a button moved in one of them
    // must be moved in all three.
    const char *const names[] = {"BtnUserDNSAdd", "BtnUserDNSChange", "BtnUserDNSDel",
                                 "BtnUserDNSUp", "BtnUserDNSDown"};
    const char *const texts[] = {"&Add", "&Change", "&Delete", "&Up", "&Down"};
    QPushButton *buttons[5];
    for (int i = 0; i < 5; ++i) {
        buttons[i] = named(new QPushButton, names[i], texts[i]);
        ug->addWidget(buttons[i], i, 1);
    }
    connect(buttons[0], &QPushButton::clicked, this, &TFormConfig::userDnsAdd);
    connect(buttons[1], &QPushButton::clicked, this, &TFormConfig::userDnsChange);
    connect(buttons[2], &QPushButton::clicked, this, &TFormConfig::userDnsDelete);
    // Up and Down share one method and differ only in the step.
    connect(buttons[3], &QPushButton::clicked, this, [this] { userDnsMove(-1); });
    connect(buttons[4], &QPushButton::clicked, this, [this] { userDnsMove(1); });
    ug->addWidget(named(PlainLabel(page, "LUserDNS"), "LUserDNS", "Address[:port]"), 5, 0, 1, 2);
    m_userEdit = named(new QLineEdit, "EUserDNS");
    ug->addWidget(m_userEdit, 6, 0, 1, 2);
    // Created without a text, since the message is set at run time by showUserDnsError, and hidden
    // until there is one.
    m_userError = PlainLabel(page, "LUserDNSError");
    m_userError->setWordWrap(true);
    QPalette red = m_userError->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    m_userError->setPalette(red);
    m_userError->hide();
    ug->addWidget(m_userError, 7, 0, 1, 2);
    // textEdited is emitted for typing but not for setText, so the message goes when the user
    // starts correcting the entry.
    connect(m_userEdit, &QLineEdit::textEdited, m_userError, &QWidget::hide);
    // Copies the chosen server into the field, ready for Change. The row is -1 when nothing is
    // current, and item(-1) would be null.
    connect(m_userList, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0)
            m_userEdit->setText(m_userList->item(row)->text());
    });
    left->addWidget(m_userGroup, 1);

    auto *order = named(new QGroupBox, "RGDNSOrder", " DNS &Order ");
    auto *ov = new QVBoxLayout(order);
    m_userFirst = named(new QRadioButton, "RGDNSOrderUser", "User, Windows");
    m_windowsFirst = named(new QRadioButton, "RGDNSOrderWindows", "Windows, User");
    // Both buttons are bound as one group to a single field, so exactly one control group decides
    // the order.
    m_settings.bind({m_userFirst, m_windowsFirst}, &G::DNSOrder);
    ov->addWidget(m_userFirst);
    ov->addWidget(m_windowsFirst);
    right->addWidget(order);
    auto *cache = named(new QGroupBox, "GBDNSCache", " &Internal DNS cache ");
    auto *cg = new QGridLayout(cache);
    m_useCache = named(new QCheckBox, "CBUseDNSCache", "Use");
    m_settings.bind(m_useCache, &G::DNSCacheUse);
    cg->addWidget(m_useCache, 0, 0, 1, 2);
    cg->addWidget(named(PlainLabel(page, "Label4"), "Label4", "TTL"), 1, 0);
    m_ttl = named(new QSpinBox, "ETTLDNSCache");
    m_settings.bind(m_ttl, &G::DNSCacheTTL);
    cg->addWidget(m_ttl, 1, 1);
    cg->addWidget(named(PlainLabel(page, "Label5"), "Label5", "days\r\n(0 - never expires)"), 2, 0,
                  1, 2);
    right->addWidget(cache);
    auto *requests = named(new QGroupBox, "GBDNSRequests", " &DNS requests ");
    auto *rg = new QGridLayout(requests);
    rg->addWidget(named(PlainLabel(page, "Label3"), "Label3", "DNS timeout (ms)"), 0, 0);
    m_dnsTimeout = named(new QSpinBox, "EDNSTimeout");
    m_settings.bind(m_dnsTimeout, &G::DNSTimeout);
    rg->addWidget(m_dnsTimeout, 0, 1);
    rg->addWidget(named(PlainLabel(page, "Label6"), "Label6", "DNS retries"), 1, 0);
    m_dnsRetries = named(new QSpinBox, "EDNSRetries");
    m_settings.bind(m_dnsRetries, &G::DNSRetries);
    rg->addWidget(m_dnsRetries, 1, 1);
    right->addWidget(requests);
    // Takes up the spare height, which keeps the three groups together at the top.
    right->addStretch();
    // toggled is also emitted when code changes the box, so the enabling follows the settings
    // being filled in as well as clicks.
    connect(m_useWindows, &QCheckBox::toggled, this, &TFormConfig::applyEnabling);
    connect(m_useUser, &QCheckBox::toggled, this, &TFormConfig::applyEnabling);
    return page;
}

// Builds one of the four list pages, black or white, e-mail or IP, from the same code. Everything
// that differs hangs on the two flags below, and a page that is not an e-mail one is built as an
// IP list. The menu, the double click and the keys all end in the same grid methods.
QWidget *TFormConfig::buildGrid(Page page)
{
    const bool email = isEMailPage(page);
    const bool black = page == BlackEMailPage || page == BlackIPPage;
    auto *w = new QWidget;
    auto *v = new QVBoxLayout(w);
    auto *g = new ListGrid;
    // Registered under its page number, where gridAdd, gridEdit, gridDelete, updateMenus and
    // eventFilter look it up.
    m_grids[page] = g;
    const char *titleName = email ? (black ? "LEMailBL" : "LEMailWL") : (black ? "LIPBL" : "LIPWL");
    const char *title = email ? (black ? "E-Mail's Black List" : "E-Mail's White List")
                              : (black ? "IP addresses Black List" : "IP addresses White List");
    v->addWidget(named(PlainLabel(w, titleName), titleName, title));
    // E-mail lists have comment, address and position; IP lists have comment and address only.
    g->grid = new TVSortGrid(email ? 3 : 2, this);
    // Column 1 holds the address in both kinds of list.
    g->keyColumn = 1;
    // The heading and one empty row, the same shape gridDelete leaves behind after the last entry.
    g->grid->cells().SetRowCount(2);
    // Addresses with masks and positions need their own order: as text, "10" would come before
    // "9". The flag is captured by value because the function is called after buildGrid has
    // returned.
    g->grid->cells().OnGetSortStyle = [email](int column) {
        if (email)
            return column == 2 ? SortStyle::Number : SortStyle::Text;
        return column == 1 ? SortStyle::IpMask : SortStyle::Text;
    };
    g->grid->SetSortEnabled(true);
    const char *gridName = email ? (black ? "DrawGridEMailBlackList" : "DrawGridEMailWhiteList")
                                 : (black ? "DrawGridBlackList" : "DrawGridWhiteList");
    g->view = named(new TVSortGridView(w), gridName);
    g->view->setGrid(g->grid);
    // In an IP list the address is the last column and takes the spare width. In an e-mail list
    // the position is last, so the address in column 1 is stretched instead.
    g->view->horizontalHeader()->setStretchLastSection(!email);
    if (email) {
        // The view does not take ownership of a column delegate, so giving it the view as parent
        // is what gets it deleted.
        g->view->setItemDelegateForColumn(2, new PositionDelegate(g->view));
        g->view->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    }
    g->view->setColumnWidth(0, 150);
    if (email)
        hint(g->view,
             black ? "Messages with this strings in From header\r\nwill be always threat as spam"
                   : "Messages with this addresses in From header\r\nwill not be checked on "
                     "RBL servers");
    v->addWidget(g->view, 1);
    g->menu = new QMenu(this);
    const QByteArray prefix = email
                                  ? (black ? "PopupMenuEMailBlackList" : "PopupMenuEMailWhiteList")
                                  : (black ? "PopupMenuBlackList" : "PopupMenuWhiteList");
    g->add = menuAction(g->menu, prefix + "Add", "&Add", QKeySequence(Qt::CTRL | Qt::Key_Insert));
    // The object names of the two kinds differ: "PopupMenuEMailBlackListDel" but
    // "PopupMenuBlackListDelete". Code that finds the action by name depends on this.
    g->del = menuAction(g->menu, prefix + (email ? "Del" : "Delete"), "&Delete",
                        QKeySequence(Qt::CTRL | Qt::Key_Delete));
    g->edit =
        menuAction(g->menu, prefix + "Edit", "&Edit", QKeySequence(Qt::CTRL | Qt::Key_Return));
    // Import exists for e-mail lists only, and gridImport returns at once for other pages.
    if (email) {
        g->menu->addSeparator();
        g->import = menuAction(g->menu, prefix + "Import", "Import...", {});
        connect(g->import, &QAction::triggered, this, [this, page] { gridImport(page); });
    }
    // The page is captured by value, so each list's actions keep working on their own page.
    connect(g->add, &QAction::triggered, this, [this, page] { gridAdd(page); });
    connect(g->del, &QAction::triggered, this, [this, page] { gridDelete(page); });
    connect(g->edit, &QAction::triggered, this, [this, page] { gridEdit(page); });
    // Makes the view emit customContextMenuRequested instead of handling the menu itself.
    g->view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(g->view, &QWidget::customContextMenuRequested, this, [this, g](const QPoint &at) {
        // Entries may have come or gone since the last time, so the actions are brought up to date
        // just before the menu opens.
        updateMenus();
        // For a scrolling view the position is relative to the viewport, so the viewport has to
        // map it to the screen.
        g->menu->popup(g->view->viewport()->mapToGlobal(at));
    });
    // gridEdit checks for a selected entry itself, so a double click in an empty list opens
    // nothing.
    connect(g->view, &QAbstractItemView::doubleClicked, this, [this, page] { gridEdit(page); });
    // Sends the view's key presses through eventFilter, which handles Ctrl with Insert, Delete and
    // Enter.
    g->view->installEventFilter(this);
    return w;
}

// Builds the RBL page. The check boxes, the relay choice and the host list are bound to settings,
// but the zone list is not: it is a view of m_zones, drawn by fillZoneList and written back tick
// by tick in zoneItemChanged.
QWidget *TFormConfig::buildRbl()
{
    auto *page = new QWidget;
    auto *v = new QVBoxLayout(page);
    m_rblUse = named(new QCheckBox, "CBRBLUse", "&Check incoming mail for SPAM on RBL resolvers");
    m_settings.bind(m_rblUse, &G::RBLCheckEnable);
    v->addWidget(m_rblUse);
    // Which relays the address zones are asked about, and whose hops are the
    // provider's besides its POP3 server's domain.
    auto *relays = named(new QGroupBox, "RGRBLRelays", " Relays looked up ");
    auto *rv = new QVBoxLayout(relays);
    auto *every = named(new QRadioButton, "RGRBLRelaysEvery", "&Every relay");
    auto *provider = named(new QRadioButton, "RGRBLRelaysProvider",
                           "The relay that handed the message to my &provider");
    // The two buttons form one choice and share the RBLRelays field.
    m_settings.bind({every, provider}, &G::RBLRelays);
    rv->addWidget(every);
    rv->addWidget(provider);
    auto *trustedRow = new QHBoxLayout;
    auto *trustedLabel =
        named(PlainLabel(page, "LRBLTrustedHosts"), "LRBLTrustedHosts", "&Trusted hosts:");
    auto *trusted = named(new QLineEdit, "ERBLTrustedHosts");
    // A label cannot take the focus, so its "&" shortcut works only through the buddy and leads to
    // the field.
    trustedLabel->setBuddy(trusted);
    hint(trusted, "Hosts and domains (besides the POP3 server's) whose Received lines are "
                  "your provider's own, separated by blanks or commas");
    m_settings.bind(trusted, &G::RBLTrustedHosts);
    trustedRow->addWidget(trustedLabel);
    trustedRow->addWidget(trusted, 1);
    rv->addLayout(trustedRow);
    v->addWidget(relays);
    auto *dmarc = named(new QCheckBox, "CBDmarcPolicySpam",
                        "Mark DMARC failures under a reject or quarantine policy as SPAM");
    m_settings.bind(dmarc, &G::DmarcPolicySpam);
    v->addWidget(dmarc);
    auto *group = named(new QGroupBox, "GBRBL", " &RBL resolvers ");
    auto *gv = new QVBoxLayout(group);
    m_zoneList = named(new QListWidget, "LVRBLServers");
    gv->addWidget(m_zoneList);
    m_hideDisabled = named(new QCheckBox, "CBHideDisabledRBL", "Hide disabled zones");
    // The box is a stored setting and also filters the list, which fillZoneList reads from it
    // directly.
    m_settings.bind(m_hideDisabled, &G::HideDisabledRBL);
    gv->addWidget(m_hideDisabled);
    v->addWidget(group, 1);
    m_zoneMenu = new QMenu(this);
    // The zone actions must exist before the first fillZoneList, because that ends in updateMenus.
    m_zoneAdd =
        menuAction(m_zoneMenu, "MenuRBLAdd", "&Add", QKeySequence(Qt::CTRL | Qt::Key_Insert));
    m_zoneDelete =
        menuAction(m_zoneMenu, "MenuRBLDelete", "&Delete", QKeySequence(Qt::CTRL | Qt::Key_Delete));
    m_zoneEdit =
        menuAction(m_zoneMenu, "MenuRBLEdit", "&Edit", QKeySequence(Qt::CTRL | Qt::Key_Return));
    connect(m_zoneAdd, &QAction::triggered, this, &TFormConfig::zoneAdd);
    connect(m_zoneDelete, &QAction::triggered, this, &TFormConfig::zoneDelete);
    connect(m_zoneEdit, &QAction::triggered, this, &TFormConfig::zoneEdit);
    m_zoneList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_zoneList, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        // Delete and Edit are enabled here according to the zone selected at this moment.
        updateMenus();
        m_zoneMenu->popup(m_zoneList->viewport()->mapToGlobal(at));
    });
    // itemChanged is emitted for changes made by code too, which is why zoneItemChanged tests
    // m_filling.
    connect(m_zoneList, &QListWidget::itemChanged, this, &TFormConfig::zoneItemChanged);
    // Redraws the list from m_zones. No tick is lost, since zoneItemChanged has already stored
    // each one. While m_filling is set the redraw is skipped.
    connect(m_hideDisabled, &QCheckBox::toggled, this, [this] {
        if (!m_filling)
            fillZoneList();
    });
    // Gives the zone list the same Ctrl keys as the grids; eventFilter tells them apart by the
    // watched object.
    m_zoneList->installEventFilter(this);
    return page;
}
