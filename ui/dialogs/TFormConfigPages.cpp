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

constexpr const char *kArea = "FormConfig";

// Draws the position cell of the e-mail grids: 0 "From", anything else "To".
class PositionDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QString displayText(const QVariant &value, const QLocale &) const override
    {
        const QString text = value.toString();
        if (text.isEmpty())
            return text;
        return text.toInt() == 0 ? Tr(kArea, "From") : Tr(kArea, "To");
    }
};
} // namespace

QWidget *TFormConfig::inertPage(const char *name)
{
    // Dial-up and system filters: nothing of them applies here.
    auto *page = new QWidget;
    page->setObjectName(QLatin1String(name));
    page->setEnabled(false);
    return page;
}

QWidget *TFormConfig::buildGeneral()
{
    auto *page = new QWidget;
    auto *v = new QVBoxLayout(page);
    m_confClose = named(new QCheckBox, "CBConfClose", "Confirmation on close program");
    m_hide = named(new QCheckBox, "CBHide", "Hide on statup");
    m_saveLast = named(new QCheckBox, "CBSaveLast", "Save last");
    m_saveLastNum = named(new QSpinBox, "ESaveLast");
    m_saveLastNum->setRange(1, 10000);
    auto *lSaveLast = named(PlainLabel(page, "LSaveLast"), "LSaveLast", "received messages");
    auto *saveRow = new QHBoxLayout;
    saveRow->addWidget(m_saveLast);
    saveRow->addWidget(m_saveLastNum);
    saveRow->addWidget(lSaveLast);
    saveRow->addStretch();
    m_top = named(new QCheckBox, "CBTop", "Monitor always on top");
    m_folderIcons = named(new QCheckBox, "CBShowFolderIcons", "Show folders icons");
    v->addWidget(m_confClose);
    v->addWidget(m_hide);
    v->addLayout(saveRow);
    v->addWidget(m_top);
    v->addWidget(m_folderIcons);

    auto *list = named(new QGroupBox, "GBMessageList", " Message List ");
    auto *lv = new QVBoxLayout(list);
    auto *dates = named(new QGroupBox, "GBDateTime", " Received Date/Time diplay ");
    auto *dv = new QVBoxLayout(dates);
    m_dateDef = named(new QLineEdit, "EDateDef");
    auto *editLabel = named(new QLabel, "EditLabel", "&Default messages date/time format:");
    editLabel->setTextFormat(Qt::PlainText);
    editLabel->setBuddy(m_dateDef);
    m_useToday = named(new QCheckBox, "CBUseDateToday",
                       "Display date/time for &today's message using this format:");
    m_dateToday = named(new QLineEdit, "EDateToday");
    m_useWeek = named(new QCheckBox, "CBUseDateWeek",
                      "Display date/time for current &week's message using this format:");
    m_dateWeek = named(new QLineEdit, "EDateWeek");
    auto *sample = named(new QPushButton, "BtnShowSample", "&Show sample");
    connect(sample, &QPushButton::clicked, this, &TFormConfig::showSample);
    for (QWidget *w : std::initializer_list<QWidget *>{editLabel, m_dateDef, m_useToday,
                                                       m_dateToday, m_useWeek, m_dateWeek})
        dv->addWidget(w);
    auto *sampleRow = new QHBoxLayout;
    sampleRow->addStretch();
    sampleRow->addWidget(sample);
    dv->addLayout(sampleRow);
    lv->addWidget(dates);
    auto *encoding = named(new QGroupBox, "RGEncoding", " &Encoding for non-MIME headers ");
    auto *eh = new QHBoxLayout(encoding);
    m_koi = named(new QRadioButton(QStringLiteral("KOI8-R")), "RGEncodingKOI8R");
    m_win = named(new QRadioButton(QStringLiteral("Win-1252")), "RGEncodingWin1252");
    eh->addWidget(m_koi);
    eh->addWidget(m_win);
    eh->addStretch();
    lv->addWidget(encoding);
    m_moveFocus =
        named(new QCheckBox, "CBMoveFocus", "Move focus in grid to last received message");
    lv->addWidget(m_moveFocus);
    v->addWidget(list);
    m_debug = named(new QCheckBox(page), "CBDebug", "Debug messages");
    m_debug->setVisible(false);
    v->addStretch();

    connect(m_saveLast, &QCheckBox::toggled, this, &TFormConfig::applyEnabling);
    connect(m_useToday, &QCheckBox::toggled, this, &TFormConfig::applyEnabling);
    connect(m_useWeek, &QCheckBox::toggled, this, &TFormConfig::applyEnabling);
    return page;
}

QWidget *TFormConfig::buildLanguage()
{
    auto *page = new QWidget;
    auto *v = new QVBoxLayout(page);
    m_languageList = named(new QListWidget, "LBLang");
    connect(m_languageList, &QListWidget::currentRowChanged, this, [this] { showLanguageInfo(); });
    v->addWidget(m_languageList, 1);
    auto *info = new QGridLayout;
    const auto row = [&](int r, const char *captionName, const char *caption, const char *name) {
        info->addWidget(named(PlainLabel(page, captionName), captionName, caption), r, 0);
        QLabel *value = named(PlainLabel(page, name), name);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        info->addWidget(value, r, 1);
        return value;
    };
    m_langName = row(0, "LLangCName", "Language:", "LLangName");
    m_langAuthor = row(1, "LLangCAuthor", "Author:", "LLangAuthor");
    m_langDate = row(2, "LLangCDate", "Creation date:", "LLangDate");
    m_langVersion = row(3, "LLangCVersion", "Quorvel version:", "LLangVersion");
    info->addWidget(named(PlainLabel(page, "LLangCMisc"), "LLangCMisc", "Miscellaneous info:"), 4,
                    0, Qt::AlignTop);
    m_langMisc = named(new QPlainTextEdit, "LLangMisc");
    m_langMisc->setReadOnly(true);
    m_langMisc->setMaximumHeight(90);
    info->addWidget(m_langMisc, 4, 1);
    info->setColumnStretch(1, 1);
    v->addLayout(info);
    auto *link = named(new LinkLabel(page), "LLangUrl", "Official language packs\r\non the web");
    connect(link, &LinkLabel::activated, this, [] {
        openUrl(QUrl(QLatin1String(kWebSiteAddress) +
                     QStringLiteral("Languages.php?From=Config;Ver=") +
                     QString::fromLatin1(kProgramVersion).remove(QLatin1Char(' '))));
    });
    v->addWidget(link);
    return page;
}

QWidget *TFormConfig::buildRegExp()
{
    auto *page = new QWidget;
    auto *v = new QVBoxLayout(page);
    v->addWidget(named(PlainLabel(page, "LRegexpNote"), "LRegexpNote",
                       "This is global RegExp library settings"));
    auto *group = named(new QGroupBox, "LModifiers", " Modifiers ");
    auto *g = new QVBoxLayout(group);
    const auto box = [&](const char *name, const char *text, const char *tip) {
        auto *b = named(new QCheckBox, name, text);
        hint(b, tip);
        g->addWidget(b);
        return b;
    };
    m_mdfI = box("CBMdfI", "i (caseinsensitive)",
                 "Letters match in either case, by the rules of the system's locale");
    m_mdfR = box("CBMdfR", "r (Russian.syntax extensions)",
                 "The ranges of Russian letters also take the letter yo");
    m_mdfS = box("CBMdfS", "s ('.' works as any char)", "\".\" also matches line separators");
    m_mdfG = box("CBMdfG", "g (non-greedy style)",
                 "Ticked: repetitions take as much as they can (greedy);\r\n"
                 "unticked: as little as they can");
    m_mdfM = box("CBMdfM", "m (Treat string as multiple lines)",
                 "\"^\" and \"$\" match at the start and end of every line");
    v->addWidget(group);
    v->addStretch();
    return page;
}

QWidget *TFormConfig::buildConnector()
{
    auto *page = new QWidget;
    auto *v = new QVBoxLayout(page);
    auto *sessions = named(new QGroupBox, "RGPop3Sessions", " Accounts Sessions ");
    auto *sh = new QHBoxLayout(sessions);
    m_sequential = named(new QRadioButton, "RGPop3SessionsSequental", "Sequental");
    m_parallel = named(new QRadioButton, "RGPop3SessionsParallel", "Parallel");
    sh->addWidget(m_sequential);
    sh->addWidget(m_parallel);
    sh->addStretch();
    v->addWidget(sessions);
    m_useLimits = named(new QCheckBox, "CBUseSessionsLimits", "Use sessions limits");
    v->addWidget(m_useLimits);
    m_limits = named(new QGroupBox, "GBLimits");
    auto *g = new QGridLayout(m_limits);
    m_limitCount = named(new QCheckBox, "CBLimitMessCount", "Messages count");
    m_limitNumMess = named(new QSpinBox, "ELimitNumMess");
    m_limitNumMess->setRange(1, 10000);
    m_limitSize = named(new QCheckBox, "CBLimitReceivedSize", "Received size");
    m_limitSizeValue = named(new QSpinBox, "ELimitSize");
    m_limitSizeValue->setRange(1, 10000);
    m_sizeUnit = named(new QComboBox, "CBSizeUnit");
    m_sizeUnit->addItems({QStringLiteral("b"), QStringLiteral("k"), QStringLiteral("M")});
    m_limitTime = named(new QCheckBox, "CBLimitSessionTime", "Session time");
    m_limitTimeValue = named(new QTimeEdit, "ELimitTime");
    m_limitTimeValue->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    g->addWidget(m_limitCount, 0, 0);
    g->addWidget(m_limitNumMess, 0, 1);
    g->addWidget(m_limitSize, 1, 0);
    g->addWidget(m_limitSizeValue, 1, 1);
    g->addWidget(m_sizeUnit, 1, 2);
    g->addWidget(m_limitTime, 2, 0);
    g->addWidget(m_limitTimeValue, 2, 1);
    g->setColumnStretch(3, 1);
    v->addWidget(m_limits);
    m_notify = named(new QCheckBox, "CBNotify", "Notify on every checking mail");
    hint(m_notify,
         "Notify plugins and run external program\r\non every checking mail, not if mail present");
    v->addWidget(m_notify);
    auto *timeout = new QHBoxLayout;
    timeout->addWidget(named(PlainLabel(page, "Label1"), "Label1", "Timeout"));
    m_connTimeout = named(new QSpinBox, "EConnTimeout");
    m_connTimeout->setRange(0, 300);
    timeout->addWidget(m_connTimeout);
    timeout->addWidget(named(PlainLabel(page, "LConnectorTimeout"), "LConnectorTimeout", "sec"));
    timeout->addStretch();
    v->addLayout(timeout);
    auto *top = new QHBoxLayout;
    top->addWidget(
        named(PlainLabel(page, "LTopLines"), "LTopLines", "Number of lines for TOP command"));
    m_topLines = named(new QSpinBox, "ETopLines");
    m_topLines->setEnabled(false);
    top->addWidget(m_topLines);
    top->addStretch();
    v->addLayout(top);
    v->addStretch();
    for (QCheckBox *b : {m_useLimits, m_limitCount, m_limitSize, m_limitTime})
        connect(b, &QCheckBox::toggled, this, &TFormConfig::applyEnabling);
    return page;
}

QWidget *TFormConfig::buildDns()
{
    auto *page = new QWidget;
    auto *columns = new QHBoxLayout(page);
    auto *left = new QVBoxLayout;
    auto *right = new QVBoxLayout;
    columns->addLayout(left, 1);
    columns->addLayout(right);

    m_useWindows = named(new QCheckBox, "CBUseWindows", "Use &Windows DNS servers");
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
    left->addWidget(m_useUser);
    m_userGroup = named(new QGroupBox, "GBUserDNS", " U&ser DNS ");
    auto *ug = new QGridLayout(m_userGroup);
    m_userList = named(new QListWidget, "LVUserDNSServers");
    m_userList->setMinimumHeight(80);
    ug->addWidget(m_userList, 0, 0, 5, 1);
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
    connect(buttons[3], &QPushButton::clicked, this, [this] { userDnsMove(-1); });
    connect(buttons[4], &QPushButton::clicked, this, [this] { userDnsMove(1); });
    ug->addWidget(named(PlainLabel(page, "LUserDNS"), "LUserDNS", "Address[:port]"), 5, 0, 1, 2);
    m_userEdit = named(new QLineEdit, "EUserDNS");
    ug->addWidget(m_userEdit, 6, 0, 1, 2);
    m_userError = PlainLabel(page, "LUserDNSError");
    m_userError->setWordWrap(true);
    QPalette red = m_userError->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    m_userError->setPalette(red);
    m_userError->hide();
    ug->addWidget(m_userError, 7, 0, 1, 2);
    connect(m_userEdit, &QLineEdit::textEdited, m_userError, &QWidget::hide);
    connect(m_userList, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0)
            m_userEdit->setText(m_userList->item(row)->text());
    });
    left->addWidget(m_userGroup, 1);

    auto *order = named(new QGroupBox, "RGDNSOrder", " DNS &Order ");
    auto *ov = new QVBoxLayout(order);
    m_userFirst = named(new QRadioButton, "RGDNSOrderUser", "User, Windows");
    m_windowsFirst = named(new QRadioButton, "RGDNSOrderWindows", "Windows, User");
    ov->addWidget(m_userFirst);
    ov->addWidget(m_windowsFirst);
    right->addWidget(order);
    auto *cache = named(new QGroupBox, "GBDNSCache", " &Internal DNS cache ");
    auto *cg = new QGridLayout(cache);
    m_useCache = named(new QCheckBox, "CBUseDNSCache", "Use");
    cg->addWidget(m_useCache, 0, 0, 1, 2);
    cg->addWidget(named(PlainLabel(page, "Label4"), "Label4", "TTL"), 1, 0);
    m_ttl = named(new QSpinBox, "ETTLDNSCache");
    m_ttl->setRange(0, 2147483647);
    cg->addWidget(m_ttl, 1, 1);
    cg->addWidget(named(PlainLabel(page, "Label5"), "Label5", "days\r\n(0 - never expires)"), 2, 0,
                  1, 2);
    right->addWidget(cache);
    auto *requests = named(new QGroupBox, "GBDNSRequests", " &DNS requests ");
    auto *rg = new QGridLayout(requests);
    rg->addWidget(named(PlainLabel(page, "Label3"), "Label3", "DNS timeout (ms)"), 0, 0);
    m_dnsTimeout = named(new QSpinBox, "EDNSTimeout");
    m_dnsTimeout->setRange(100, 6000);
    rg->addWidget(m_dnsTimeout, 0, 1);
    rg->addWidget(named(PlainLabel(page, "Label6"), "Label6", "DNS retries"), 1, 0);
    m_dnsRetries = named(new QSpinBox, "EDNSRetries");
    m_dnsRetries->setRange(1, 15);
    rg->addWidget(m_dnsRetries, 1, 1);
    right->addWidget(requests);
    right->addStretch();
    connect(m_useWindows, &QCheckBox::toggled, this, &TFormConfig::applyEnabling);
    connect(m_useUser, &QCheckBox::toggled, this, &TFormConfig::applyEnabling);
    return page;
}

QWidget *TFormConfig::buildGrid(Page page)
{
    const bool email = isEMailPage(page);
    const bool black = page == BlackEMailPage || page == BlackIPPage;
    auto *w = new QWidget;
    auto *v = new QVBoxLayout(w);
    auto *g = new ListGrid;
    m_grids[page] = g;
    const char *titleName = email ? (black ? "LEMailBL" : "LEMailWL") : (black ? "LIPBL" : "LIPWL");
    const char *title = email ? (black ? "E-Mail's Black List" : "E-Mail's White List")
                              : (black ? "IP addresses Black List" : "IP addresses White List");
    v->addWidget(named(PlainLabel(w, titleName), titleName, title));
    g->grid = new TVSortGrid(email ? 3 : 2, this);
    g->keyColumn = 1;
    g->grid->cells().SetRowCount(2);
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
    g->view->horizontalHeader()->setStretchLastSection(!email);
    if (email) {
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
    g->del = menuAction(g->menu, prefix + (email ? "Del" : "Delete"), "&Delete",
                        QKeySequence(Qt::CTRL | Qt::Key_Delete));
    g->edit =
        menuAction(g->menu, prefix + "Edit", "&Edit", QKeySequence(Qt::CTRL | Qt::Key_Return));
    if (email) {
        g->menu->addSeparator();
        g->import = menuAction(g->menu, prefix + "Import", "Import...", {});
        connect(g->import, &QAction::triggered, this, [this, page] { gridImport(page); });
    }
    connect(g->add, &QAction::triggered, this, [this, page] { gridAdd(page); });
    connect(g->del, &QAction::triggered, this, [this, page] { gridDelete(page); });
    connect(g->edit, &QAction::triggered, this, [this, page] { gridEdit(page); });
    g->view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(g->view, &QWidget::customContextMenuRequested, this, [this, g](const QPoint &at) {
        updateMenus();
        g->menu->popup(g->view->viewport()->mapToGlobal(at));
    });
    connect(g->view, &QAbstractItemView::doubleClicked, this, [this, page] { gridEdit(page); });
    g->view->installEventFilter(this);
    return w;
}

QWidget *TFormConfig::buildRbl()
{
    auto *page = new QWidget;
    auto *v = new QVBoxLayout(page);
    m_rblUse = named(new QCheckBox, "CBRBLUse", "&Check incoming mail for SPAM on RBL resolvers");
    v->addWidget(m_rblUse);
    auto *group = named(new QGroupBox, "GBRBL", " &RBL resolvers ");
    auto *gv = new QVBoxLayout(group);
    m_zoneList = named(new QListWidget, "LVRBLServers");
    gv->addWidget(m_zoneList);
    m_hideDisabled = named(new QCheckBox, "CBHideDisabledRBL", "Hide disabled zones");
    gv->addWidget(m_hideDisabled);
    v->addWidget(group, 1);
    m_zoneMenu = new QMenu(this);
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
        updateMenus();
        m_zoneMenu->popup(m_zoneList->viewport()->mapToGlobal(at));
    });
    connect(m_zoneList, &QListWidget::itemChanged, this, &TFormConfig::zoneItemChanged);
    connect(m_hideDisabled, &QCheckBox::toggled, this, [this] {
        if (!m_filling)
            fillZoneList();
    });
    m_zoneList->installEventFilter(this);
    return page;
}

QWidget *TFormConfig::buildServer()
{
    auto *page = new QWidget;
    auto *v = new QVBoxLayout(page);
    auto *g = new QGridLayout;
    g->addWidget(named(PlainLabel(page, "LLocalPort"), "LLocalPort", "Local Port"), 0, 0);
    m_localPort = named(new QSpinBox, "ELocalPort");
    m_localPort->setRange(1, 65535);
    g->addWidget(m_localPort, 0, 1);
    m_portNote =
        named(PlainLabel(page, "LLocalPortNote"), "LLocalPortNote",
              "Ports below 1024 need root or the CAP_NET_BIND_SERVICE capability on Linux");
    m_portNote->setWordWrap(true);
    g->addWidget(m_portNote, 1, 0, 1, 4);
    g->addWidget(named(PlainLabel(page, "Label2"), "Label2", "Timeout"), 2, 0);
    m_servTimeout = named(new QSpinBox, "EServTimeout");
    m_servTimeout->setRange(0, 300);
    g->addWidget(m_servTimeout, 2, 1);
    g->addWidget(named(PlainLabel(page, "LServerTimeout"), "LServerTimeout", "sec"), 2, 2);
    g->setColumnStretch(3, 1);
    v->addLayout(g);
    connect(m_localPort, &QSpinBox::valueChanged, this, [this](int port) {
        m_portNote->setVisible(port < 1024);
        if (!m_filling)
            m_portChanged = true;
    });
    m_noLocked = named(new QCheckBox, "CBNoLocked", "Don't send \"mailbox is locked\"");
    hint(m_noLocked, "If mailbox is locked out, don't send\r\nmessage \"mailbox is "
                     "locked\",\r\njust break connection");
    v->addWidget(m_noLocked);
    m_xSize = named(new QCheckBox, "CBXSize", "Create \"X-Size-\" headers");
    m_xSizeFull = named(new QCheckBox, "CBXSizeFull",
                        "\"X-Size-Full\" (full size of original message, retreived from server)");
    m_xSizeMessage = named(new QCheckBox, "CBXSizeMessage",
                           "\"X-Size-Message\" (size of message without headers)");
    v->addWidget(m_xSize);
    auto *sizes = new QVBoxLayout;
    sizes->setContentsMargins(20, 0, 0, 0);
    sizes->addWidget(m_xSizeFull);
    sizes->addWidget(m_xSizeMessage);
    v->addLayout(sizes);
    connect(m_xSize, &QCheckBox::toggled, this, &TFormConfig::applyEnabling);
    // Always so here; shown for what they say.
    for (const auto &[name, text] : {std::pair{"CBLocal", "Local connections only"},
                                     std::pair{"CBSaveXPOP", "Save \"X-Quorvel\" headers"},
                                     std::pair{"CBSaveXRBL", "Save \"X-RBL-\" headers"}}) {
        auto *b = named(new QCheckBox, name, text);
        b->setChecked(true);
        b->setEnabled(false);
        connect(b, &QCheckBox::toggled, b, [b] { b->setChecked(true); });
        v->addWidget(b);
    }
    auto *access = named(new QGroupBox, "GBAccessList", " Access lists ");
    access->setEnabled(false);
    auto *ah = new QHBoxLayout(access);
    ah->addWidget(named(new QGroupBox, "RGAccessListPriority", " Priority "));
    ah->addWidget(named(new QGroupBox, "RGAccessDefault", " Default "));
    access->setMinimumHeight(50);
    v->addWidget(access);
    v->addStretch();
    return page;
}

QWidget *TFormConfig::buildPlugins()
{
    auto *page = new QWidget;
    auto *v = new QVBoxLayout(page);
    m_pluginApi = named(PlainLabel(page, "LPluginAPI"), "LPluginAPI");
    v->addWidget(m_pluginApi);
    m_pluginList = named(new QListWidget, "PluginsList");
    v->addWidget(m_pluginList, 1);
    auto *row = new QHBoxLayout;
    m_pluginAbout = named(new QPushButton, "BtnPluginAbout", "&About");
    m_pluginConfig = named(new QPushButton, "BtnPluginConfig", "&Config");
    row->addWidget(m_pluginAbout);
    row->addWidget(m_pluginConfig);
    row->addStretch();
    v->addLayout(row);
    auto *link = named(new LinkLabel(page), "LPluginsUrl", "Official plugins storage on the web");
    connect(link, &LinkLabel::activated, this, [] {
        openUrl(QUrl(QLatin1String(kWebSiteAddress) +
                     QStringLiteral("Plugins.php?From=Config;Ver=") +
                     QString::fromLatin1(kProgramVersion).remove(QLatin1Char(' '))));
    });
    v->addWidget(link);
    auto *menu = new QMenu(this);
    m_menuAbout = menuAction(menu, "MenuAbout", "&About", {});
    m_menuConfig = menuAction(menu, "MenuConfig", "&Config", {});
    const auto selected = [this] {
        QListWidgetItem *item = m_pluginList->currentItem();
        return item && item->isSelected() ? item->data(Qt::UserRole).toInt() : -1;
    };
    const auto about = [this, selected] {
        if (const int i = selected(); i >= 0)
            Q_EMIT pluginAboutRequested(i);
    };
    const auto config = [this, selected] {
        if (const int i = selected(); i >= 0)
            Q_EMIT pluginConfigRequested(i);
    };
    connect(m_pluginAbout, &QPushButton::clicked, this, about);
    connect(m_menuAbout, &QAction::triggered, this, about);
    connect(m_pluginConfig, &QPushButton::clicked, this, config);
    connect(m_menuConfig, &QAction::triggered, this, config);
    connect(m_pluginList, &QListWidget::itemSelectionChanged, this, &TFormConfig::updateMenus);
    m_pluginList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_pluginList, &QWidget::customContextMenuRequested, this,
            [this, menu](const QPoint &at) {
                updateMenus();
                menu->popup(m_pluginList->viewport()->mapToGlobal(at));
            });
    return page;
}
