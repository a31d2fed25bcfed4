/*
 * Builds the configuration dialog in code: a tree on the left picks one page of a stack. The owner
 * calls setLanguages and fill before showing it; showEvent then resets what lasts one opening, and
 * store and lists read the controls back after OK. List entries are edited through m_editors, and
 * the grids, the DNS lists and m_zones hold the working copies until then. While m_filling is set,
 * handlers that record a user's change stay quiet. Captions are registered in m_texts as controls
 * are made, so retranslate can set them again in another language.
 */
#include "TFormConfig.h"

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

namespace {

// The area under which the dialog's texts are translated; it also serves as the dialog's object
// name.
constexpr const char *kArea = "FormConfig";
// Shown as the maker of the built-in English texts.
constexpr const char *kMakerName = "Quorvel developers";
// The constructor and retranslate both add 30 to this, so the tree is at least 171 pixels wide.
constexpr int kTreeWidth = 141;
// The size the dialog was laid out for; Linux fonts usually need more, and the
// dialog grows to what its pages ask.
constexpr QSize kBaseSize(579, 492);

// The source texts hold "\r\n" and are looked up in that form, so the line ends are changed after
// the translation, not before it.
QString shown(QString text)
{
    return text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

// The settings and list records hold Windows-1251 bytes and the controls hold Unicode. This and
// toBytes are the two directions of that border.
QString fromBytes(const QByteArray &b)
{
    return Charset::fromWin1251(b);
}

QByteArray toBytes(const QString &s)
{
    return Charset::toWin1251(s);
}

// One line of the tree.
struct NodeText
{
    // Depth in the tree, 0 for a top item. A line may be at most one level deeper than the line
    // before it, or the constructor finds no parent for it.
    int level;
    const char *text;
    // When false, the text is shown in English in every language, so that a user can find the
    // entry whatever language is set.
    bool translated;
};
// The index in this table is the page number: it must follow the order of Page, as the tree items
// store it and the stack is built by it. Index 7, for example, is the "Black" under "E-Mail Lists"
// and index 10 the one under "IP Lists".
const NodeText kNodes[TFormConfig::PageCount] = {
    {0, "General", true},      {1, "Language", false},      {1, "RegExp library", true},
    {0, "Connection", true},   {0, "Connector", true},      {1, "DNS", true},
    {1, "E-Mail Lists", true}, {2, "Black", true},          {2, "White", true},
    {1, "IP Lists", true},     {2, "Black", true},          {2, "White", true},
    {1, "RBL Checking", true}, {1, "System filters", true}, {0, "Server", true},
    {0, "Plugins", true},
};

// Draws the position cell of the e-mail grids: 0 "From", anything else "To".
class PositionDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Changes only what is drawn. The cell keeps its number, which the column is sorted by and
    // which gridEdit and lists read. An empty text belongs to the grid's empty row and stays
    // empty.
    QString displayText(const QVariant &value, const QLocale &) const override
    {
        const QString text = value.toString();
        if (text.isEmpty())
            return text;
        return text.toInt() == 0 ? Tr(kArea, "From") : Tr(kArea, "To");
    }
};

// Tells the two kinds of grid apart: the e-mail pages have three columns and an import command,
// the IP pages have two columns and none.
bool isEMailPage(int page)
{
    return page == TFormConfig::BlackEMailPage || page == TFormConfig::WhiteEMailPage;
}

} // namespace

// One of the four list pages: its grid, view and context menu.
struct TFormConfig::ListGrid
{
    TVSortGrid *grid = nullptr;
    TVSortGridView *view = nullptr;
    QMenu *menu = nullptr;
    // import stays null on the IP pages.
    QAction *add = nullptr, *del = nullptr, *edit = nullptr, *import = nullptr;
    // The column that is empty exactly in the empty row: "String" or "IP/Mask".
    int keyColumn = 1;
};

// Names an object, registers its caption and returns it, so it can wrap the creation of a control.
// An object without a caption is left out of m_texts and retranslate does not touch it.
template <class W> W *TFormConfig::named(W *w, const char *name, const char *text)
{
    w->setObjectName(QLatin1String(name));
    if (text)
        m_texts.append({w, text, false});
    // Actions pass through here too, but they are not widgets; the test at compile time keeps them
    // out of the widget table.
    if constexpr (std::is_base_of_v<QWidget, W>)
        m_controls.insert(name, w);
    return w;
}

// The last field marks the entry as a tool tip. A control may have two entries in m_texts, one for
// its caption and one for its tip.
void TFormConfig::hint(QWidget *w, const char *text)
{
    m_texts.append({w, text, true});
}

// Makes one command of a context menu. The key given here is for display; eventFilter runs the
// command when the key is pressed in a list.
QAction *TFormConfig::menuAction(QMenu *menu, const QByteArray &name, const char *text,
                                 QKeySequence key)
{
    auto *a = new QAction(menu);
    a->setObjectName(QString::fromLatin1(name));
    m_texts.append({a, text, false});
    if (!key.isEmpty()) {
        // Shown in the menu; the keys themselves are taken by the list (only
        // with Ctrl alone held).
        a->setShortcut(key);
        // Ties the shortcut to the menu that is the action's parent, so it does not compete with
        // the key handling of the lists.
        a->setShortcutContext(Qt::WidgetShortcut);
        // Some platform styles leave shortcuts out of context menus unless an action asks for
        // them.
        a->setShortcutVisibleInContextMenu(true);
    }
    menu->addAction(a);
    return a;
}

// The order matters: the tree and the pages are made first, then the connection between them, and
// the calls at the end run over every control. Values come later, through fill.
TFormConfig::TFormConfig(QWidget *parent) : QDialog(parent)
{
    setObjectName(QLatin1String(kArea));
    setModal(true);
    setSizeGripEnabled(true);
    // showSample takes the time from this function, so another clock can be put in its place.
    m_now = [] { return QDateTime::currentDateTime(); };

    m_tree = named(new QTreeWidget(this), "Tree");
    m_tree->setHeaderHidden(true);
    m_tree->setFixedWidth(kTreeWidth + 30);
    m_tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Holds the path from a top item down to the last one added. For "Black" at level 2 it is cut
    // to "Connector" and "E-Mail Lists", and the last of them becomes the parent; "White" then
    // cuts "Black" off again and gets the same parent.
    QList<QTreeWidgetItem *> parents;
    for (int i = 0; i < PageCount; ++i) {
        const int level = kNodes[i].level;
        parents.resize(level);
        auto *item = level == 0 ? new QTreeWidgetItem(m_tree) : new QTreeWidgetItem(parents.last());
        // The page number is the link from a tree item to the stack and to kNodes.
        item->setData(0, Qt::UserRole, i);
        parents.append(item);
    }
    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("PageControl"));
    // Pages are added in the order of Page, so a page's number is also its index in the stack.
    // Pages that have nothing to offer still take their place, or the numbers after them would
    // shift.
    for (int i = 0; i < PageCount; ++i) {
        QWidget *page = nullptr;
        switch (Page(i)) {
        case GeneralPage:
            page = buildGeneral();
            break;
        case LanguagePage:
            page = buildLanguage();
            break;
        case RegExpPage:
            page = buildRegExp();
            break;
        case ConnectionPage:
            page = inertPage("TSConnection");
            break;
        case ConnectorPage:
            page = buildConnector();
            break;
        case DnsPage:
            page = buildDns();
            break;
        case EMailListsPage:
            page = inertPage("TSEMailLists");
            break;
        case IPListsPage:
            page = inertPage("TSIPLists");
            break;
        case BlackEMailPage:
        case WhiteEMailPage:
        case BlackIPPage:
        case WhiteIPPage:
            page = buildGrid(Page(i));
            break;
        case RblPage:
            page = buildRbl();
            break;
        case SystemFiltersPage:
            page = inertPage("TSSystemFilters");
            break;
        case ServerPage:
            page = buildServer();
            break;
        case PluginsPage:
            page = buildPlugins();
            break;
        // Not reached by the loop; it is listed so that the switch names every value of the
        // enumeration.
        case PageCount:
            break;
        }
        m_pages->addWidget(page);
    }
    // Connected once all pages exist. The item is null when the tree has no current item, and the
    // page shown then stays.
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *item) {
        if (item)
            m_pages->setCurrentIndex(item->data(0, Qt::UserRole).toInt());
        // The language details are written anew on each visit to the page.
        if (item && item->data(0, Qt::UserRole).toInt() == LanguagePage)
            showLanguageInfo();
    });
    // "Server" has no pages under it.
    m_tree->topLevelItem(3)->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);

    // The two buttons get their roles from the box, which turns a click into accepted or rejected.
    auto *buttons = new QDialogButtonBox(this);
    // Buttons of our own: the box would put a standard button's text back at
    // every language change.
    m_ok = named(buttons->addButton(QString(), QDialogButtonBox::AcceptRole), "BtnOk", "OK");
    m_cancel =
        named(buttons->addButton(QString(), QDialogButtonBox::RejectRole), "BtnCancel", "Cancel");
    m_ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &TFormConfig::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TFormConfig::reject);
    // Escape takes the same way out as Cancel.
    auto *close = named(new QAction(this), "ActionClose", "Close");
    close->setShortcut(Qt::Key_Escape);
    connect(close, &QAction::triggered, this, &TFormConfig::reject);
    addAction(close);

    auto *top = new QHBoxLayout;
    top->addWidget(m_tree);
    top->addWidget(m_pages, 1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addWidget(buttons);

    // Captions come before the size, because sizeHint is measured from them. kBaseSize is the
    // lower limit in each direction: a hint of 700 by 450 gives a dialog of 700 by 492.
    retranslate();
    applyEnabling();
    resize(sizeHint().expandedTo(kBaseSize));
}

// The records are plain structs without a Qt parent, so they are deleted by hand. The entries of
// pages without a grid are null, and deleting null does nothing.
TFormConfig::~TFormConfig()
{
    for (ListGrid *g : m_grids)
        delete g;
}

// Gives a disabled, empty page that keeps its number in the stack and its entry in the tree.
QWidget *TFormConfig::inertPage(const char *name)
{
    // Dial-up and system filters: nothing of them applies here.
    auto *page = new QWidget;
    page->setObjectName(QLatin1String(name));
    page->setEnabled(false);
    return page;
}

// Makes the "General" page: start and window options, then the message list with its date formats
// and header encoding. What depends on a tick is enabled by applyEnabling, not here.
QWidget *TFormConfig::buildGeneral()
{
    auto *page = new QWidget;
    // This layout is installed on the page, so the controls and inner layouts put into it get the
    // page as parent and are deleted with it.
    auto *v = new QVBoxLayout(page);
    m_confClose = named(new QCheckBox, "CBConfClose", "Confirmation on close program");
    m_hide = named(new QCheckBox, "CBHide", "Hide on statup");
    m_saveLast = named(new QCheckBox, "CBSaveLast", "Save last");
    m_saveLastNum = named(new QSpinBox, "ESaveLast");
    // The range also limits what fill can show: a stored 0 appears as 1, and store then writes 1.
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
    // As plain text with a buddy, the label still takes "&D" as the key that leads to the field.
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
    // The type of the list is written out because the pointers are of different widget classes and
    // no common type could be deduced.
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
    // The names of the encodings are set directly and not registered, so they are the same in
    // every language.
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
    // Kept out of the layout and hidden, so it needs the page as an explicit parent. fill sets it,
    // but store writes m_debugMode and not this box.
    m_debug = named(new QCheckBox(page), "CBDebug", "Debug messages");
    m_debug->setVisible(false);
    v->addStretch();

    // Each of these ticks rules one field beside or below it; one slot serves them all, as it
    // reads every box again.
    connect(m_saveLast, &QCheckBox::toggled, this, &TFormConfig::applyEnabling);
    connect(m_useToday, &QCheckBox::toggled, this, &TFormConfig::applyEnabling);
    connect(m_useWeek, &QCheckBox::toggled, this, &TFormConfig::applyEnabling);
    return page;
}

// Makes the list of languages with the details of the selected one under it. Both are empty until
// showEvent calls fillLanguageList.
QWidget *TFormConfig::buildLanguage()
{
    auto *page = new QWidget;
    auto *v = new QVBoxLayout(page);
    m_languageList = named(new QListWidget, "LBLang");
    // The handler writes to the labels made further down. That is sound because the list has no
    // rows yet, so no signal can come before they exist.
    connect(m_languageList, &QListWidget::currentRowChanged, this, [this] { showLanguageInfo(); });
    v->addWidget(m_languageList, 1);
    auto *info = new QGridLayout;
    // Adds one line of the details, a translated caption and a value that can be selected and
    // copied, and returns the value's label. The value is named without a caption text, so
    // retranslate does not overwrite it.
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
    // This text can have several lines, so it gets a read-only box that scrolls instead of a
    // label.
    m_langMisc = named(new QPlainTextEdit, "LLangMisc");
    m_langMisc->setReadOnly(true);
    m_langMisc->setMaximumHeight(90);
    info->addWidget(m_langMisc, 4, 1);
    info->setColumnStretch(1, 1);
    v->addLayout(info);
    auto *link = named(new LinkLabel(page), "LLangUrl", "Official language packs\r\non the web");
    // Spaces are removed from the version because it becomes part of an address.
    connect(link, &LinkLabel::activated, this, [] {
        openUrl(QUrl(QLatin1String(kWebSiteAddress) +
                     QStringLiteral("Languages.php?From=Config;Ver=") +
                     QString::fromLatin1(kProgramVersion).remove(QLatin1Char(' '))));
    });
    v->addWidget(link);
    return page;
}

// Makes the page of default modifiers, one box for each, which fill and store tie to the RegExp
// settings.
QWidget *TFormConfig::buildRegExp()
{
    auto *page = new QWidget;
    auto *v = new QVBoxLayout(page);
    v->addWidget(named(PlainLabel(page, "LRegexpNote"), "LRegexpNote",
                       "This is global RegExp library settings"));
    auto *group = named(new QGroupBox, "LModifiers", " Modifiers ");
    auto *g = new QVBoxLayout(group);
    // Registers both a caption and a tip for the box, so both follow a language change.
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

// Makes the page of mail checking: how sessions run, their limits, notification and the time-out.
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
    // The position of a unit is the value stored in LimitSizeUnit: 0 for "b", 1 for "k", 2 for
    // "M". Reordering the items would change the meaning of saved settings.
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
    // The first box rules the whole group of limits, the others one limit each; applyEnabling
    // handles both levels.
    for (QCheckBox *b : {m_useLimits, m_limitCount, m_limitSize, m_limitTime})
        connect(b, &QCheckBox::toggled, this, &TFormConfig::applyEnabling);
    return page;
}

// Makes the DNS page: the system's servers and the user's own on the left, the order, cache and
// request settings on the right. The order of the user's list is kept when it is read back by
// lists.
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
    // The list spans five rows, one for each button beside it.
    ug->addWidget(m_userList, 0, 0, 5, 1);
    const char *const names[] = {"BtnUserDNSAdd", "BtnUserDNSChange", "BtnUserDNSDel",
                                 "BtnUserDNSUp", "BtnUserDNSDown"};
    const char *const texts[] = {"&Add", "&Change", "&Delete", "&Up", "&Down"};
    // The connections below go by index, so the order of names, texts and slots must stay the
    // same: add, change, delete, up, down.
    QPushButton *buttons[5];
    for (int i = 0; i < 5; ++i) {
        buttons[i] = named(new QPushButton, names[i], texts[i]);
        ug->addWidget(buttons[i], i, 1);
    }
    connect(buttons[0], &QPushButton::clicked, this, &TFormConfig::userDnsAdd);
    connect(buttons[1], &QPushButton::clicked, this, &TFormConfig::userDnsChange);
    connect(buttons[2], &QPushButton::clicked, this, &TFormConfig::userDnsDelete);
    // The argument is the distance in rows: -1 is one up, 1 is one down.
    connect(buttons[3], &QPushButton::clicked, this, [this] { userDnsMove(-1); });
    connect(buttons[4], &QPushButton::clicked, this, [this] { userDnsMove(1); });
    ug->addWidget(named(PlainLabel(page, "LUserDNS"), "LUserDNS", "Address[:port]"), 5, 0, 1, 2);
    m_userEdit = named(new QLineEdit, "EUserDNS");
    ug->addWidget(m_userEdit, 6, 0, 1, 2);
    // Made without a registered text, since showUserDnsError writes the message into it. It stays
    // hidden until there is one.
    m_userError = PlainLabel(page, "LUserDNSError");
    m_userError->setWordWrap(true);
    QPalette red = m_userError->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    m_userError->setPalette(red);
    m_userError->hide();
    ug->addWidget(m_userError, 7, 0, 1, 2);
    // textEdited comes from typing alone, not from setText, so the message goes away when the user
    // starts to correct the entry.
    connect(m_userEdit, &QLineEdit::textEdited, m_userError, &QWidget::hide);
    // Selecting a server copies it into the field, ready for a change. When no row is current the
    // field keeps its text, so something half typed is not lost.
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
    // The largest value an int can hold, so the box itself sets no limit below that of its type.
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

// Makes one of the four list pages; the kind of entry and the colour of the list choose its
// titles, names and columns. Column 0 is the comment and column 1 the string or address, and
// e-mail grids add the position as column 2. The commands capture the page number and find their
// grid again through m_grids.
QWidget *TFormConfig::buildGrid(Page page)
{
    const bool email = isEMailPage(page);
    const bool black = page == BlackEMailPage || page == BlackIPPage;
    auto *w = new QWidget;
    auto *v = new QVBoxLayout(w);
    auto *g = new ListGrid;
    // Entered at once, so that retranslate and the commands can reach the grid by its page number.
    m_grids[page] = g;
    const char *titleName = email ? (black ? "LEMailBL" : "LEMailWL") : (black ? "LIPBL" : "LIPWL");
    const char *title = email ? (black ? "E-Mail's Black List" : "E-Mail's White List")
                              : (black ? "IP addresses Black List" : "IP addresses White List");
    v->addWidget(named(PlainLabel(w, titleName), titleName, title));
    g->grid = new TVSortGrid(email ? 3 : 2, this);
    g->keyColumn = 1;
    // Row 0 holds the titles and row 1 is the empty row. A grid without entries keeps this shape,
    // and gridHasEntries and addGridRows rely on it.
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
        // Column 2 stores a number, which the delegate draws as "From" or "To".
        g->view->setItemDelegateForColumn(2, new PositionDelegate(g->view));
        g->view->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    }
    g->view->setColumnWidth(0, 150);
    // The tips apply to the e-mail lists alone, so the IP views get none.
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
    // The commands are enabled afresh each time, since the entries may have changed. The point
    // comes in coordinates of the viewport, not of the whole view, so the viewport has to convert
    // it.
    connect(g->view, &QWidget::customContextMenuRequested, this, [this, g](const QPoint &at) {
        updateMenus();
        g->menu->popup(g->view->viewport()->mapToGlobal(at));
    });
    // A double click on the empty row does nothing, because gridEdit first asks whether there are
    // entries.
    connect(g->view, &QAbstractItemView::doubleClicked, this, [this, page] { gridEdit(page); });
    // The Ctrl keys shown in the menu are caught by eventFilter before the view handles them.
    g->view->installEventFilter(this);
    return w;
}

// Makes the page of RBL zones. The list is a view of m_zones and may leave some out, so the
// commands go by the index stored in an item and not by its row.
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
    // As with the grids, the state of the commands is brought up to date before the menu opens.
    connect(m_zoneList, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        updateMenus();
        m_zoneMenu->popup(m_zoneList->viewport()->mapToGlobal(at));
    });
    // This signal also comes when code sets up an item; zoneItemChanged tells the two apart by
    // m_filling.
    connect(m_zoneList, &QListWidget::itemChanged, this, &TFormConfig::zoneItemChanged);
    // When fill sets the box the list is left alone, as showEvent fills it later from the new
    // zones.
    connect(m_hideDisabled, &QCheckBox::toggled, this, [this] {
        if (!m_filling)
            fillZoneList();
    });
    m_zoneList->installEventFilter(this);
    return page;
}

// Makes the page of the local POP3 server: its port and time-out, the reply for a locked mailbox
// and the added headers.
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
    // Shows the note for ports up to 1023 and remembers that the user changed the port, which
    // makes accept show a notice. Setting the same value sends no signal, so showEvent sets the
    // note by itself.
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
    // The left margin of 20 sets the two boxes in under the one that rules them.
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
        // Puts the tick back if something clears it. This ends by itself: clearing sends toggled,
        // the tick is set and sends it once more, and setting a box that is already ticked sends
        // nothing.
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

// Makes the page of plugins. The dialog knows just their captions and indexes; showing a plugin's
// own windows is asked for by signals.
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
    // The menu belongs to the dialog and is captured by pointer in the handler that opens it.
    auto *menu = new QMenu(this);
    m_menuAbout = menuAction(menu, "MenuAbout", "&About", {});
    m_menuConfig = menuAction(menu, "MenuConfig", "&Config", {});
    // Gives the plugin's own index, not its row, or -1 for none. A list can have a current item
    // that is not selected, so both are tested.
    const auto selected = [this] {
        QListWidgetItem *item = m_pluginList->currentItem();
        return item && item->isSelected() ? item->data(Qt::UserRole).toInt() : -1;
    };
    // The button and the menu command share one handler, so they act on the same selection and
    // cannot drift apart.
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
    // Keeps the two buttons in step with the selection; the menu is brought up to date again when
    // it opens.
    connect(m_pluginList, &QListWidget::itemSelectionChanged, this, &TFormConfig::updateMenus);
    m_pluginList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_pluginList, &QWidget::customContextMenuRequested, this,
            [this, menu](const QPoint &at) {
                updateMenus();
                menu->popup(m_pluginList->viewport()->mapToGlobal(at));
            });
    return page;
}

// Sets every registered text in the current language. It can run any number of times: the source
// texts stay in m_texts and kNodes, and nothing is translated from an earlier translation.
void TFormConfig::retranslate()
{
    setWindowTitle(Tr(kArea, "Configuration"));
    for (const Text &t : std::as_const(m_texts)) {
        if (!t.object)
            continue;
        const QString text = shown(Tr(kArea, t.text));
        // The kind of object decides where the text goes: tool tip, caption, title or menu text.
        // The button case covers check boxes and radio buttons as well as push buttons, as they
        // share a base class.
        if (t.hint) {
            if (auto *w = qobject_cast<QWidget *>(t.object))
                w->setToolTip(text);
        } else if (auto *b = qobject_cast<QAbstractButton *>(t.object)) {
            b->setText(text);
        } else if (auto *l = qobject_cast<QLabel *>(t.object)) {
            l->setText(text);
        } else if (auto *g = qobject_cast<QGroupBox *>(t.object)) {
            g->setTitle(text);
        } else if (auto *a = qobject_cast<QAction *>(t.object)) {
            a->setText(text);
        }
    }
    // Walks over every item, including those under closed branches, so their captions count for
    // the width too.
    QTreeWidgetItemIterator it(m_tree);
    // The tree grows with longer captions, so that none is cut short.
    int treeWidth = kTreeWidth + 30;
    for (; *it; ++it) {
        const int page = (*it)->data(0, Qt::UserRole).toInt();
        const QString text = QString::fromLatin1(kNodes[page].text);
        (*it)->setText(0, kNodes[page].translated ? Tr(kArea, kNodes[page].text) : text);
        // A top item is indented one step as well, for the mark that opens a branch. With an
        // indentation of 20, a caption 100 wide at level 2 needs 3 times 20, plus 100, plus 30,
        // which is 190 and more than the least width of 171.
        const int depth = kNodes[page].level + 1;
        treeWidth =
            std::max(treeWidth, depth * m_tree->indentation() +
                                    m_tree->fontMetrics().horizontalAdvance((*it)->text(0)) + 30);
    }
    m_tree->setFixedWidth(treeWidth);
    m_pluginApi->setText(QStringLiteral("PluginAPI v1.05"));
    // Grid titles are cells and not registered texts, so they are set apart.
    for (int p : {BlackEMailPage, WhiteEMailPage, BlackIPPage, WhiteIPPage})
        setGridTitles(Page(p));
    m_pluginList->setToolTip(Tr(kArea, "Plugins: ") + QString::number(m_plugins.size()));
}

// Qt sends this event when the translation changes, so an open dialog takes the new language
// without being built again.
void TFormConfig::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QDialog::changeEvent(event);
}

// Call it before the dialog opens, as the list is filled from m_languages in showEvent. The
// current language is given by its file name.
void TFormConfig::setLanguages(const QList<LanguageChoice> &languages,
                               const QString &currentFileName)
{
    m_languages.clear();
    for (const LanguageChoice &l : languages) {
        // A language without a file is dropped: the built-in one gets its own row, and an empty
        // name stands for it in languageChosen.
        if (!l.fileName.isEmpty())
            m_languages.append(l);
    }
    m_currentLanguage = currentFileName;
}

// Filling -----------------------------------------------------------------

void TFormConfig::fill(const GlobalSettings &s, const ConfigurationLists &lists,
                       const QList<PluginLine> &plugins)
{
    // Keeps the port from counting as changed and the zone list from being filled while the boxes
    // are set. The enabling slots still run, which does no harm as they just read the boxes.
    m_filling = true;
    m_confClose->setChecked(s.ConfClose);
    m_hide->setChecked(s.HideOnStartup);
    m_saveLast->setChecked(s.SaveLastEnabled);
    // A value outside a box's range is moved to the nearest limit by the box itself.
    m_saveLastNum->setValue(s.SaveLastNum);
    m_top->setChecked(s.AlwaysOnTop);
    m_folderIcons->setChecked(s.ShowFolderIcons);
    m_dateDef->setText(fromBytes(s.DateFormatDefault));
    m_useToday->setChecked(s.UseDateFormatToday);
    m_dateToday->setText(fromBytes(s.DateFormatToday));
    m_useWeek->setChecked(s.UseDateFormatWeek);
    m_dateWeek->setText(fromBytes(s.DateFormatWeek));
    (s.TableEncoding == 0 ? m_koi : m_win)->setChecked(true);
    m_moveFocus->setChecked(s.MoveFocus);
    m_debug->setChecked(s.DebugMode);
    // Kept beside the hidden box; store writes this value back.
    m_debugMode = s.DebugMode;
    m_mdfI->setChecked(s.RegExpI);
    m_mdfR->setChecked(s.RegExpR);
    m_mdfS->setChecked(s.RegExpS);
    m_mdfG->setChecked(s.RegExpG);
    m_mdfM->setChecked(s.RegExpM);
    (s.AccountsSessions == 1 ? m_parallel : m_sequential)->setChecked(true);
    m_useLimits->setChecked(s.UseSessionsLimits);
    m_limitCount->setChecked(s.UseLimitMessCount);
    m_limitNumMess->setValue(s.LimitNumMess);
    m_limitSize->setChecked(s.UseLimitReceivedSize);
    m_limitSizeValue->setValue(s.LimitSize);
    // A unit outside the list would leave the box without a choice, so it is moved to the nearest
    // one: 7 becomes 2, which is "M".
    m_sizeUnit->setCurrentIndex(std::clamp(s.LimitSizeUnit, 0, 2));
    m_limitTime->setChecked(s.UseLimitSessionTime);
    m_limitTimeValue->setTime(s.LimitTime);
    m_notify->setChecked(s.Notify);
    m_connTimeout->setValue(s.ConnectorTimeout);
    m_useWindows->setChecked(s.UseWinDNS);
    m_useUser->setChecked(s.UseUserDNS);
    (s.DNSOrder == 1 ? m_windowsFirst : m_userFirst)->setChecked(true);
    m_useCache->setChecked(s.DNSCacheUse);
    m_ttl->setValue(s.DNSCacheTTL);
    m_dnsTimeout->setValue(s.DNSTimeout);
    m_dnsRetries->setValue(s.DNSRetries);
    m_rblUse->setChecked(s.RBLCheckEnable);
    m_hideDisabled->setChecked(s.HideDisabledRBL);
    m_localPort->setValue(s.LocalPort);
    m_servTimeout->setValue(s.ServerTimeout);
    m_noLocked->setChecked(s.NoLocked);
    m_xSize->setChecked(s.XSizeHeaders);
    m_xSizeFull->setChecked(s.XSizeFull);
    m_xSizeMessage->setChecked(s.XSizeMessage);

    // The source for fillGrid. Later edits go into the grids and not into this copy, so lists
    // reads the grids.
    m_lists = lists;
    // Handed back unchanged by lists, and used by zoneDnsServers for the zone editor.
    m_storedSystemDns = lists.storedSystemDns;
    // Used for both DNS lists: one item for each server, in the given order, with its tick telling
    // whether it is enabled.
    const auto fillChecks = [](QListWidget *list, const QList<DnsServerEntry> &servers) {
        list->clear();
        for (const DnsServerEntry &e : servers) {
            auto *item = new QListWidgetItem(fromBytes(e.address), list);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(e.enabled ? Qt::Checked : Qt::Unchecked);
        }
    };
    fillChecks(m_windowsList, lists.systemDns);
    fillChecks(m_userList, lists.userDns);
    // The working copy of the zones. Their list is filled in showEvent, after the hide box has its
    // value.
    m_zones = lists.zones;
    for (int p : {BlackEMailPage, WhiteEMailPage, BlackIPPage, WhiteIPPage})
        fillGrid(Page(p));
    m_plugins = plugins;
    m_filling = false;
}

// Replaces the entries of one grid. The values of a row follow the columns: comment, then string
// or address, then the position on e-mail pages.
void TFormConfig::fillGrid(Page page)
{
    ListGrid *g = m_grids[page];
    QList<QStringList> rows;
    if (isEMailPage(page)) {
        for (const EMailInfo &e : page == BlackEMailPage ? m_lists.blackEMail : m_lists.whiteEMail)
            rows.append({fromBytes(e.Comment), fromBytes(e.Address), QString::number(e.Position)});
    } else {
        for (const IPListEntry &e : page == BlackIPPage ? m_lists.blackIP : m_lists.whiteIP)
            rows.append({fromBytes(e.comment), fromBytes(e.entry)});
    }
    // Brings the grid back to the titles and one row, and empties that row. Its key cell must be
    // empty, or addGridRows would take an old entry for a valid one and append after it.
    g->grid->BeginUpdate();
    g->grid->cells().SetRowCount(2);
    for (int c = 0; c < g->grid->cells().GetColCount(); ++c)
        g->grid->cells().SetCell(c, 1, QString());
    g->grid->EndUpdate();
    // With no entries this returns at once and the grid stays with its empty row.
    addGridRows(page, rows);
}

// Writes the titles into row 0, in the current language. Both retranslate and showEvent call it.
void TFormConfig::setGridTitles(Page page)
{
    ListGrid *g = m_grids[page];
    if (!g)
        return;
    QStringList titles;
    if (isEMailPage(page))
        titles = {Tr(kArea, "Comment"), Tr(kArea, "String"), Tr(kArea, "Position")};
    else
        titles = {Tr(kArea, "Comment"), Tr(kArea, "IP/Mask")};
    g->grid->BeginUpdate();
    for (int c = 0; c < titles.size(); ++c)
        g->grid->cells().SetCell(c, 0, titles[c]);
    // Brings the shown order up to date after the cells were written.
    g->grid->cells().Resort();
    g->grid->EndUpdate();
}

// Looks at the key cell of the last row. That is enough because an empty row exists only when it
// is the single one, so every entry must have a text in the key column.
bool TFormConfig::gridHasEntries(Page page) const
{
    const TVSortGridCells &cells = m_grids[page]->grid->cells();
    return !cells.GetCell(m_grids[page]->keyColumn, cells.GetRowCount() - 1).isEmpty();
}

// Appends entries and sorts once at the end. Doubles are not looked for: an entry that is already
// there is added again.
void TFormConfig::addGridRows(Page page, const QList<QStringList> &rows)
{
    if (rows.isEmpty())
        return;
    ListGrid *g = m_grids[page];
    TVSortGridCells &cells = g->grid->cells();
    // Holds back the grid's updates until the matching EndUpdate, so the rows change as one step.
    // Each BeginUpdate needs its EndUpdate on every path.
    g->grid->BeginUpdate();
    for (const QStringList &row : rows) {
        // The first entry goes into the single empty row.
        int at = cells.GetRowCount() - 1;
        // Starting from two rows with row 1 empty, the first entry goes into row 1; the second
        // finds it taken, raises the count to 3 and goes into row 2.
        if (!cells.GetCell(g->keyColumn, at).isEmpty()) {
            cells.SetRowCount(cells.GetRowCount() + 1);
            at = cells.GetRowCount() - 1;
        }
        for (int c = 0; c < row.size(); ++c)
            cells.SetCell(c, at, row[c]);
    }
    cells.Resort();
    g->grid->EndUpdate();
}

void TFormConfig::showEvent(QShowEvent *event)
{
    // Spontaneous events come from the window system, for example when a minimized window is
    // restored. Resetting then would throw away the user's place in an open dialog.
    if (!event->spontaneous()) {
        // What follows prepares the controls and must not count as the user's changes.
        m_filling = true;
        m_tree->collapseAll();
        m_tree->setCurrentItem(m_tree->topLevelItem(0));
        // Set directly as well: if the first item was already current, the tree sends no signal
        // and the stack would not be told.
        m_pages->setCurrentIndex(GeneralPage);
        m_portChanged = false;
        // Needed here because an unchanged port sends no valueChanged, and the note would keep an
        // old state.
        m_portNote->setVisible(m_localPort->value() < 1024);
        applyEnabling();
        // The field starts with the selected server, or empty, so text left from an earlier
        // opening does not come back.
        QListWidgetItem *user = m_userList->currentItem();
        m_userEdit->setText(user && user->isSelected() ? user->text() : QString());
        m_userError->hide();
        for (int p : {BlackEMailPage, WhiteEMailPage, BlackIPPage, WhiteIPPage})
            setGridTitles(Page(p));
        // Cleared before the lists are filled: fillZoneList sets and clears the flag itself, so it
        // would not survive that call anyway.
        m_filling = false;
        fillZoneList();
        fillPlugins();
        fillLanguageList();
        // Comes last, since it reads the selection in the lists just filled.
        updateMenus();
    }
    QDialog::showEvent(event);
}

// Works out the enabled state of all dependent controls from the ticks alone, so it can be called
// at any time and in any order. Disabling does not clear a value, and store still writes it.
void TFormConfig::applyEnabling()
{
    m_saveLastNum->setEnabled(m_saveLast->isChecked());
    m_dateToday->setEnabled(m_useToday->isChecked());
    m_dateWeek->setEnabled(m_useWeek->isChecked());
    // Disabling the group disables all in it. The lines for the single limits set each field's own
    // state, which counts again once the group is enabled.
    m_limits->setEnabled(m_useLimits->isChecked());
    m_limitNumMess->setEnabled(m_limitCount->isChecked());
    m_limitSizeValue->setEnabled(m_limitSize->isChecked());
    m_sizeUnit->setEnabled(m_limitSize->isChecked());
    m_limitTimeValue->setEnabled(m_limitTime->isChecked());
    m_windowsGroup->setEnabled(m_useWindows->isChecked());
    m_rescanButton->setEnabled(m_useWindows->isChecked());
    m_userGroup->setEnabled(m_useUser->isChecked());
    m_xSizeFull->setEnabled(m_xSize->isChecked());
    m_xSizeMessage->setEnabled(m_xSize->isChecked());
}

// Reading back ---------------------------------------------------------------

void TFormConfig::store(GlobalSettings &s) const
{
    // Writes to the fields that have a control here and leaves the others as they are, so the
    // record passed in should hold the present settings. The debug mode comes from the value kept
    // by fill.
    s.DebugMode = m_debugMode;
    s.ShowFolderIcons = m_folderIcons->isChecked();
    s.XSizeHeaders = m_xSize->isChecked();
    s.XSizeFull = m_xSizeFull->isChecked();
    s.XSizeMessage = m_xSizeMessage->isChecked();
    s.MoveFocus = m_moveFocus->isChecked();
    s.SaveLastEnabled = m_saveLast->isChecked();
    s.SaveLastNum = m_saveLastNum->value();
    s.HideDisabledRBL = m_hideDisabled->isChecked();
    s.RegExpI = m_mdfI->isChecked();
    s.RegExpR = m_mdfR->isChecked();
    s.RegExpS = m_mdfS->isChecked();
    s.RegExpG = m_mdfG->isChecked();
    s.RegExpM = m_mdfM->isChecked();
    s.ConfClose = m_confClose->isChecked();
    // The reverse of fill, where 0 selects KOI8-R and any other value the second button.
    s.TableEncoding = m_koi->isChecked() ? 0 : 1;
    s.Notify = m_notify->isChecked();
    s.NoLocked = m_noLocked->isChecked();
    s.ServerTimeout = m_servTimeout->value();
    s.ConnectorTimeout = m_connTimeout->value();
    s.DNSTimeout = m_dnsTimeout->value();
    s.DNSRetries = m_dnsRetries->value();
    // The formats are stored as typed, even when the boxes that use them are not ticked.
    s.DateFormatDefault = toBytes(m_dateDef->text());
    s.DateFormatToday = toBytes(m_dateToday->text());
    s.DateFormatWeek = toBytes(m_dateWeek->text());
    s.UseDateFormatToday = m_useToday->isChecked();
    s.UseDateFormatWeek = m_useWeek->isChecked();
    s.AlwaysOnTop = m_top->isChecked();
    s.HideOnStartup = m_hide->isChecked();
    s.LocalPort = m_localPort->value();
    s.UseWinDNS = m_useWindows->isChecked();
    s.UseUserDNS = m_useUser->isChecked();
    s.DNSOrder = m_windowsFirst->isChecked() ? 1 : 0;
    s.RBLCheckEnable = m_rblUse->isChecked();
    s.DNSCacheUse = m_useCache->isChecked();
    s.DNSCacheTTL = m_ttl->value();
    s.UseSessionsLimits = m_useLimits->isChecked();
    s.UseLimitMessCount = m_limitCount->isChecked();
    s.UseLimitReceivedSize = m_limitSize->isChecked();
    s.UseLimitSessionTime = m_limitTime->isChecked();
    s.LimitNumMess = m_limitNumMess->value();
    s.LimitSize = m_limitSizeValue->value();
    // The index in the box is the stored unit, in the order given in buildConnector.
    s.LimitSizeUnit = m_sizeUnit->currentIndex();
    s.LimitTime = m_limitTimeValue->time();
    // Any value but 1 was shown as sequential by fill, so it comes back as 0.
    s.AccountsSessions = m_parallel->isChecked() ? 1 : 0;
}

// Collects the lists from the working copies: entries from the grids, servers from the check lists
// and zones from m_zones. It can be called without OK, as it changes nothing.
ConfigurationLists TFormConfig::lists() const
{
    ConfigurationLists out;
    // Gives the entries in the order shown, so a sorting chosen by the user is the order that is
    // saved.
    const auto rowsOf = [this](Page page) {
        QList<QStringList> rows;
        // Without this the empty row would be read as an entry with empty texts.
        if (!gridHasEntries(page))
            return rows;
        TVSortGridCells &cells = m_grids[page]->grid->cells();
        // Begins at 1 to leave out the titles. r counts shown rows, and DataRow finds the stored
        // row behind each.
        for (int r = 1; r < cells.GetRowCount(); ++r) {
            const int data = cells.DataRow(r);
            QStringList row;
            for (int c = 0; c < cells.GetColCount(); ++c)
                row.append(cells.GetCell(c, data));
            rows.append(row);
        }
        return rows;
    };
    for (Page page : {BlackEMailPage, WhiteEMailPage}) {
        QList<EMailInfo> &list = page == BlackEMailPage ? out.blackEMail : out.whiteEMail;
        for (const QStringList &row : rowsOf(page)) {
            EMailInfo e;
            e.Comment = toBytes(row[0]);
            e.Address = toBytes(row[1]);
            bool ok = false;
            // A position that is not a number becomes 0, the value the grid draws as "From".
            e.Position = row[2].toInt(&ok);
            if (!ok)
                e.Position = 0;
            list.append(e);
        }
    }
    for (Page page : {BlackIPPage, WhiteIPPage}) {
        // The comment is column 0 in the grid but goes second into the entry, after the address or
        // mask.
        QList<IPListEntry> &list = page == BlackIPPage ? out.blackIP : out.whiteIP;
        for (const QStringList &row : rowsOf(page))
            list.append({toBytes(row[1]), toBytes(row[0])});
    }
    const auto readChecks = [](const QListWidget *list) {
        QList<DnsServerEntry> servers;
        for (int i = 0; i < list->count(); ++i) {
            servers.append(
                {toBytes(list->item(i)->text()), list->item(i)->checkState() == Qt::Checked});
        }
        return servers;
    };
    out.userDns = readChecks(m_userList);
    out.systemDns = readChecks(m_windowsList);
    // Taken from m_zones and not from the list, so zones hidden by the filter are kept.
    out.zones = m_zones;
    out.storedSystemDns = m_storedSystemDns;
    return out;
}

// General --------------------------------------------------------------------

QString TFormConfig::sampleText(const QDateTime &now) const
{
    // The formats are read from the fields as they stand, so the user can try one before saving
    // it.
    ReceivedFormats formats;
    formats.dateFormatDefault = toBytes(m_dateDef->text());
    formats.dateFormatToday = toBytes(m_dateToday->text());
    formats.dateFormatWeek = toBytes(m_dateWeek->text());
    formats.useDateFormatToday = m_useToday->isChecked();
    formats.useDateFormatWeek = m_useWeek->isChecked();
    QString text;
    const QLocale locale;
    // Ten lines, from today back to nine days ago. That is more than a week, so dates outside the
    // current week appear too and the default format can be compared with the other two.
    for (int day = 0; day < 10; ++day) {
        const QDateTime t = now.addDays(-day);
        // The date in the system's short format comes first, so that the result after the dash can
        // be checked against it. The day of now is passed as today for every line.
        text += locale.toString(t, QLocale::ShortFormat) + QStringLiteral(" - ") +
                fromBytes(FormatReceived(t, formats, now.date())) + QLatin1Char('\n');
    }
    return text;
}

// Shows the text in a plain prompt without an icon; the answer does not matter.
void TFormConfig::showSample()
{
    PromptRequest r;
    r.caption = Tr(kArea, "Date/Time sample");
    r.text = sampleText(m_now());
    r.icon = PromptIcon::None;
    UserPrompt::question(r);
}

// DNS ------------------------------------------------------------------------

bool TFormConfig::isDnsServerEntry(const QString &text)
{
    // The text is split at the first colon, and without one there is no port to check. An IPv6
    // address fails here: "::1" gives the port ":1", which is not made of digits.
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    const QString address = colon < 0 ? text : text.left(colon);
    if (colon >= 0) {
        const QString port = text.mid(colon + 1);
        // Five digits at most, so the number fits an int; "53:" with nothing after the colon is
        // refused as well.
        if (port.isEmpty() || port.size() > 5)
            return false;
        // Tested by hand because toInt also takes a sign or spaces, as in "+53".
        for (QChar c : port) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
        const int p = port.toInt();
        // Port 0 and anything from 65536 up is refused.
        if (p < 1 || p > 65535)
            return false;
    }
    // An address needs four parts: "1.2.3" has three, and "1..2.3" has four of which one is empty,
    // so both fail.
    const QStringList parts = address.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return false;
        for (QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
        // The upper limit of one byte: 255 passes and 256 does not. A part is at most three
        // digits, so toInt cannot overflow.
        if (part.toInt() > 255)
            return false;
    }
    return true;
}

// An empty text hides the message. With a message, the focus goes to the field so that the entry
// can be corrected at once.
void TFormConfig::showUserDnsError(const QString &text)
{
    m_userError->setText(text);
    m_userError->setVisible(!text.isEmpty());
    if (!text.isEmpty())
        m_userEdit->setFocus();
}

// The field's text when it may be taken; false (with the reason shown beside
// the field) when it may not, or nothing when it is empty.
bool TFormConfig::takeUserDnsText(QString *text)
{
    *text = m_userEdit->text().trimmed();
    // An empty field is no error, so no message is shown for it.
    if (text->isEmpty())
        return false;
    if (!isDnsServerEntry(*text)) {
        showUserDnsError(Tr(kArea, "A DNS server is an IPv4 address, optionally followed by "
                                   "\":port\" (for example 192.0.2.53 or 127.0.0.1:5353)."));
        return false;
    }
    // Takes away the message of an earlier attempt.
    showUserDnsError(QString());
    return true;
}

void TFormConfig::userDnsAdd()
{
    QString text;
    if (!takeUserDnsText(&text))
        return;
    // A new server goes to the end of the list and is ticked, so it is in use without another
    // step.
    auto *item = new QListWidgetItem(text, m_userList);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Checked);
    // Making it current also puts its trimmed text back into the field, through the row handler
    // set in buildDns.
    m_userList->setCurrentItem(item);
}

void TFormConfig::userDnsChange()
{
    QListWidgetItem *item = m_userList->currentItem();
    QString text;
    // The item is tested first, so with no server selected the field is not checked and no message
    // appears.
    if (!item || !takeUserDnsText(&text))
        return;
    // Changes the text alone: the server keeps its place and its tick.
    item->setText(text);
}

void TFormConfig::userDnsDelete()
{
    const int row = m_userList->currentRow();
    if (row < 0)
        return;
    // takeItem hands the item over to the caller, so it has to be deleted here.
    delete m_userList->takeItem(row);
    // The next server takes the deleted one's place, or the new last one does: after row 2 of
    // three is deleted, two are left and row 1 is chosen.
    if (m_userList->count() > 0)
        m_userList->setCurrentRow(std::min(row, m_userList->count() - 1));
    else
        m_userEdit->clear();
}

// Moves the current server by the given distance and keeps it current, so the button can be
// pressed repeatedly.
void TFormConfig::userDnsMove(int by)
{
    const int row = m_userList->currentRow();
    const int to = row + by;
    // The first test is needed on its own: with no current row, row is -1, and moving down would
    // give 0, which looks like a valid target.
    if (row < 0 || to < 0 || to >= m_userList->count())
        return;
    // The item itself is moved and not copied, so its tick goes with it.
    QListWidgetItem *item = m_userList->takeItem(row);
    m_userList->insertItem(to, item);
    m_userList->setCurrentRow(to);
    m_userList->setFocus();
}

// Replaces the list of system servers with what m_rescan gives; their ticks come from that answer
// too. Without such a function the list stays as it is. m_storedSystemDns is not changed.
void TFormConfig::rescanDns()
{
    if (!m_rescan)
        return;
    m_windowsList->clear();
    for (const DnsServerEntry &e : m_rescan()) {
        auto *item = new QListWidgetItem(fromBytes(e.address), m_windowsList);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(e.enabled ? Qt::Checked : Qt::Unchecked);
    }
}

// Lists ----------------------------------------------------------------------

TVSortGrid *TFormConfig::grid(Page page) const
{
    // Null for a page without a list.
    return m_grids[page] ? m_grids[page]->grid : nullptr;
}

TVSortGridView *TFormConfig::gridView(Page page) const
{
    return m_grids[page] ? m_grids[page]->view : nullptr;
}

// Asks for a new entry and appends it. Without editors, or when the user cancels, the grid is not
// touched.
void TFormConfig::gridAdd(Page page)
{
    ListGrid *g = m_grids[page];
    if (!g || !m_editors)
        return;
    QList<QStringList> rows;
    if (isEMailPage(page)) {
        const QString caption = page == BlackEMailPage ? Tr(kArea, "E-Mail BlackList entry")
                                                       : Tr(kArea, "E-Mail WhiteList entry");
        // The null pointer says that there is no old entry to start from; gridEdit passes one in
        // the same call.
        const std::optional<EMailInfo> e = m_editors->editEMailEntry(this, caption, nullptr);
        if (!e)
            return;
        rows.append({fromBytes(e->Comment), fromBytes(e->Address), QString::number(e->Position)});
    } else {
        const std::optional<IPEntryEdit> e = m_editors->addIPEntry(this);
        if (!e)
            return;
        // One answer can hold several addresses; each gets a row of its own with the same comment.
        for (const QByteArray &entry : e->entries)
            rows.append({fromBytes(e->comment), fromBytes(entry)});
    }
    addGridRows(page, rows);
}

// Edits the selected entry in place, then finds it again, since a new text can move it in the
// sorted order.
void TFormConfig::gridEdit(Page page)
{
    ListGrid *g = m_grids[page];
    if (!g || !m_editors || !gridHasEntries(page))
        return;
    const int shownRow = g->view->selectedDisplayRow();
    // Row 0 is the titles, so only rows from 1 up can be edited; a lower number means that no
    // entry is selected.
    if (shownRow <= 0)
        return;
    TVSortGridCells &cells = g->grid->cells();
    // Sorting separates the shown order from the stored one. The cells are read and written by the
    // stored row, which stays the same while the entry is edited.
    const int row = cells.DataRow(shownRow);
    QStringList values;
    if (isEMailPage(page)) {
        EMailInfo old;
        old.Comment = toBytes(cells.GetCell(0, row));
        old.Address = toBytes(cells.GetCell(1, row));
        // Read from the cell's number, not from the word the delegate draws.
        old.Position = cells.GetCell(2, row).toInt();
        const QString caption = page == BlackEMailPage ? Tr(kArea, "E-Mail BlackList entry")
                                                       : Tr(kArea, "E-Mail WhiteList entry");
        const std::optional<EMailInfo> e = m_editors->editEMailEntry(this, caption, &old);
        if (!e)
            return;
        values = {fromBytes(e->Comment), fromBytes(e->Address), QString::number(e->Position)};
    } else {
        const std::optional<IPEntryEdit> e = m_editors->editIPEntry(
            this, toBytes(cells.GetCell(1, row)), toBytes(cells.GetCell(0, row)));
        // An edit concerns one row, so an answer without an address changes nothing, and from
        // several the first is used.
        if (!e || e->entries.isEmpty())
            return;
        values = {fromBytes(e->comment), fromBytes(e->entries.first())};
    }
    g->grid->BeginUpdate();
    for (int c = 0; c < values.size(); ++c)
        cells.SetCell(c, row, values[c]);
    cells.Resort();
    g->grid->EndUpdate();
    // Asked after Resort: the entry from shown row 2 may now be in shown row 4, while its stored
    // row is unchanged.
    g->view->SelectRow(cells.DisplayRow(row));
}

// Removes the selected entry and selects its neighbour, so the command can be repeated.
void TFormConfig::gridDelete(Page page)
{
    ListGrid *g = m_grids[page];
    if (!g || !gridHasEntries(page))
        return;
    const int shownRow = g->view->selectedDisplayRow();
    if (shownRow <= 0)
        return;
    TVSortGridCells &cells = g->grid->cells();
    const int row = cells.DataRow(shownRow);
    g->grid->BeginUpdate();
    // Two rows are the titles and one entry. Deleting that row would break the shape that
    // gridHasEntries and addGridRows expect, so its cells are emptied instead.
    if (cells.GetRowCount() <= 2) {
        // The only entry: the grid keeps one empty row.
        for (int c = 0; c < cells.GetColCount(); ++c)
            cells.SetCell(c, row, QString());
    } else {
        cells.DeleteRow(row);
    }
    cells.Resort();
    g->grid->EndUpdate();
    // Stays at the same shown row, or goes to the last one: with three entries, deleting shown row
    // 3 leaves a count of 3, and the smaller of 3 and 2 selects row 2.
    if (gridHasEntries(page))
        g->view->SelectRow(std::min(shownRow, cells.GetRowCount() - 1));
}

void TFormConfig::gridImport(Page page)
{
    // Import exists for the e-mail lists alone.
    if (!m_editors || !isEMailPage(page))
        return;
    QList<QStringList> rows;
    // The flag tells the importer which list it is for. If nothing is imported, no rows are
    // collected and the grid stays as it is.
    for (const EMailInfo &e : m_editors->importAddresses(this, page == BlackEMailPage))
        rows.append({fromBytes(e.Comment), fromBytes(e.Address), QString::number(e.Position)});
    addGridRows(page, rows);
}

// RBL ------------------------------------------------------------------------

void TFormConfig::fillZoneList()
{
    // Read before the list is cleared, which also clears the current row.
    const int row = m_zoneList->currentRow();
    // Setting up an item sends itemChanged, and it does so before the item has its index. A
    // missing index reads as 0, so without the flag zoneItemChanged would write to the first zone.
    m_filling = true;
    m_zoneList->clear();
    for (int i = 0; i < m_zones.size(); ++i) {
        if (m_hideDisabled->isChecked() && !m_zones[i].enabled)
            continue;
        auto *item = new QListWidgetItem(fromBytes(m_zones[i].name), m_zoneList);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(m_zones[i].enabled ? Qt::Checked : Qt::Unchecked);
        // With disabled zones hidden, rows and zones do not match: if zone 0 is hidden, zone 1 is
        // in row 0. The stored index leads back to the right one.
        item->setData(Qt::UserRole, i);
    }
    m_filling = false;
    // The same row is chosen again, not the same zone; if the list got shorter, the last row is
    // taken.
    if (row >= 0 && m_zoneList->count() > 0)
        m_zoneList->setCurrentRow(std::min(row, m_zoneList->count() - 1));
    updateMenus();
}

// Carries the user's tick over to m_zones. A zone that is unticked while disabled ones are hidden
// stays in view until the list is filled again.
void TFormConfig::zoneItemChanged(QListWidgetItem *item)
{
    if (m_filling)
        return;
    const int zone = item->data(Qt::UserRole).toInt();
    if (zone >= 0 && zone < m_zones.size())
        m_zones[zone].enabled = item->checkState() == Qt::Checked;
}

// Gives an index into m_zones, not a row, or -1 when nothing is selected.
int TFormConfig::selectedZone() const
{
    QListWidgetItem *item = m_zoneList->currentItem();
    if (!item || !item->isSelected())
        return -1;
    return item->data(Qt::UserRole).toInt();
}

// The servers offered to the zone editor: first the system's as they were given to fill, then the
// user's ticked ones as the list stands now. A server that is already there is not added twice.
QByteArrayList TFormConfig::zoneDnsServers() const
{
    QByteArrayList servers = m_storedSystemDns;
    for (int i = 0; i < m_userList->count(); ++i) {
        const QByteArray address = toBytes(m_userList->item(i)->text());
        if (m_userList->item(i)->checkState() == Qt::Checked && !servers.contains(address))
            servers.append(address);
    }
    return servers;
}

void TFormConfig::zoneAdd()
{
    if (!m_editors)
        return;
    const std::optional<RBLServerInfo> zone = m_editors->editZone(this, nullptr, zoneDnsServers());
    if (!zone)
        return;
    m_zones.append(*zone);
    fillZoneList();
    // Looks for the row that holds the new zone's index, the last in m_zones. A disabled zone may
    // be hidden and have no row, and the choice made by fillZoneList then stays.
    for (int r = 0; r < m_zoneList->count(); ++r) {
        if (m_zoneList->item(r)->data(Qt::UserRole).toInt() == m_zones.size() - 1)
            m_zoneList->setCurrentRow(r);
    }
}

// Replaces the selected zone at its old index, so the order of the zones is kept. On cancel
// nothing changes.
void TFormConfig::zoneEdit()
{
    const int zone = selectedZone();
    if (!m_editors || zone < 0 || zone >= m_zones.size())
        return;
    // The editor gets a pointer to the working copy, and its answer comes back as a separate value
    // that is put in place below.
    const std::optional<RBLServerInfo> edited =
        m_editors->editZone(this, &m_zones[zone], zoneDnsServers());
    if (!edited)
        return;
    m_zones[zone] = *edited;
    fillZoneList();
}

void TFormConfig::zoneDelete()
{
    const int zone = selectedZone();
    if (zone < 0 || zone >= m_zones.size())
        return;
    m_zones.removeAt(zone);
    // Filling again is needed for more than the looks: after zone 1 is removed, old zone 2 is zone
    // 1, and the indexes stored in the items would point one too far.
    fillZoneList();
}

// Keys of the lists: Ctrl alone with Insert, Delete or Enter.
bool TFormConfig::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    // Keys of the number pad carry an extra modifier. Without taking it off, Ctrl with the pad's
    // Enter would count as Ctrl with another modifier and be swallowed.
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    const int k = key->key();
    const bool ours =
        k == Qt::Key_Insert || k == Qt::Key_Delete || k == Qt::Key_Return || k == Qt::Key_Enter;
    // All other keys, and these keys without Ctrl, go on to the list as usual.
    if (!ours || !(mods & Qt::ControlModifier))
        return QDialog::eventFilter(watched, event);
    // Ctrl with any other modifier does nothing at all.
    if (mods != Qt::ControlModifier)
        return true;
    // Calls the same methods as the menu commands. They check the selection themselves, so it does
    // not matter whether the commands are enabled.
    if (watched == m_zoneList) {
        if (k == Qt::Key_Insert)
            zoneAdd();
        else if (k == Qt::Key_Delete)
            zoneDelete();
        else
            zoneEdit();
        // Ends the key here, so the list does not act on it as well and Enter does not reach the
        // dialog's OK button.
        return true;
    }
    // The filter is set on the views, so the view that sent the key tells which page's grid is
    // meant.
    for (int p = 0; p < PageCount; ++p) {
        if (m_grids[p] && watched == m_grids[p]->view) {
            if (k == Qt::Key_Insert)
                gridAdd(Page(p));
            else if (k == Qt::Key_Delete)
                gridDelete(Page(p));
            else
                gridEdit(Page(p));
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Sets which commands can be used now. It changes no data and can be called after any change.
void TFormConfig::updateMenus()
{
    for (int p = 0; p < PageCount; ++p) {
        if (!m_grids[p])
            continue;
        // For the grids it is enough that there are entries; gridEdit and gridDelete return by
        // themselves when none is selected.
        const bool entries = gridHasEntries(Page(p));
        m_grids[p]->del->setEnabled(entries);
        m_grids[p]->edit->setEnabled(entries);
    }
    const bool zone = selectedZone() >= 0;
    m_zoneDelete->setEnabled(zone);
    m_zoneEdit->setEnabled(zone);
    QListWidgetItem *plugin = m_pluginList->currentItem();
    // The same test as in buildPlugins, so the buttons are enabled exactly when a click would find
    // a plugin.
    const bool selected = plugin && plugin->isSelected();
    for (QObject *o : std::initializer_list<QObject *>{m_pluginAbout, m_pluginConfig})
        static_cast<QWidget *>(o)->setEnabled(selected);
    m_menuAbout->setEnabled(selected);
    m_menuConfig->setEnabled(selected);
}

// Plugins and language -------------------------------------------------------

void TFormConfig::fillPlugins()
{
    // Builds the list anew from the plugins given to fill.
    m_pluginList->clear();
    for (const PluginLine &p : std::as_const(m_plugins)) {
        // Captions can be menu texts with a shortcut mark, which a list would show as it is. "R&D
        // &Tools" becomes "RD &Tools".
        QString caption = fromBytes(p.caption);
        // Only the first "&" is a shortcut mark.
        if (const qsizetype amp = caption.indexOf(QLatin1Char('&')); amp >= 0)
            caption.remove(amp, 1);
        auto *item = new QListWidgetItem(caption, m_pluginList);
        // The plugin's own index is sent with the signals, so it need not match the row.
        item->setData(Qt::UserRole, p.index);
    }
    m_pluginList->setToolTip(Tr(kArea, "Plugins: ") + QString::number(m_plugins.size()));
    if (m_pluginList->count() > 0)
        m_pluginList->setCurrentRow(0);
    // Called for an empty list too, where no selection changes and the buttons would otherwise
    // keep their state.
    updateMenus();
}

// Row 0 is the built-in English, so the language at index i in m_languages is in row i + 1.
// showLanguageInfo and applyLanguage count the same way.
void TFormConfig::fillLanguageList()
{
    m_languageList->clear();
    m_languageList->addItem(Tr(kArea, "Internal (English)"));
    // The built-in language is chosen when no file is set or the set one is not among the
    // languages.
    int current = 0;
    for (int i = 0; i < m_languages.size(); ++i) {
        // A language pack that does not give its name is listed by its file name.
        m_languageList->addItem(m_languages[i].lang.isEmpty() ? m_languages[i].fileName
                                                              : m_languages[i].lang);
        // Letter case is ignored, so a stored name still finds its file when the two differ only
        // in case.
        if (!m_currentLanguage.isEmpty() &&
            m_languages[i].fileName.compare(m_currentLanguage, Qt::CaseInsensitive) == 0)
            current = i + 1;
    }
    m_languageList->setCurrentRow(current);
    // Lets applyLanguage see whether the built-in language is a new choice or was already in use.
    m_openingLanguage = current;
    // Called directly as well, because setCurrentRow sends no signal when the row was already
    // current.
    showLanguageInfo();
}

// Fills the details for the current row. With no current row, as while the list is being cleared,
// all texts stay empty and the labels are blanked.
void TFormConfig::showLanguageInfo()
{
    const int row = m_languageList->currentRow();
    QString name, author, date, version, misc;
    if (row == 0) {
        name = Tr(kArea, "Internal (English)");
        author = QLatin1String(kMakerName);
        date = Tr(kArea, "then building");
        version = QLatin1String(kProgramVersion);
        // The built-in language has no file to take its details from, so they are given here.
        misc = Tr(kArea, "This is internal language");
    } else if (row > 0 && row <= m_languages.size()) {
        // One less than the row, because of the built-in language in row 0.
        const LanguageChoice &l = m_languages[row - 1];
        const auto orUnknown = [](const QString &s) {
            return s.isEmpty() ? Tr(kArea, "unknown") : s;
        };
        name = orUnknown(l.lang);
        author = orUnknown(l.author);
        date = orUnknown(l.date);
        version = orUnknown(l.version);
        misc = l.misc.isEmpty() ? Tr(kArea, "none") : l.misc;
    }
    m_langName->setText(name);
    m_langAuthor->setText(author);
    m_langDate->setText(date);
    m_langVersion->setText(version);
    // Line ends are made uniform here too, since the text can come from a language file.
    m_langMisc->setPlainText(shown(misc));
}

// Reports the chosen language by languageChosen: a file name, or an empty string for the built-in
// one.
void TFormConfig::applyLanguage()
{
    const int row = m_languageList->currentRow();
    if (row == 0) {
        // Built-in before and after: no notice and no signal. A language with a file is reported
        // even when it was already in use.
        if (row == m_openingLanguage)
            return;
        PromptRequest r;
        r.caption = QStringLiteral("Information");
        r.text = QStringLiteral("You should restart application\nto apply internal language");
        r.icon = PromptIcon::Information;
        // The notice comes first; the signal follows whatever the answer is.
        UserPrompt::question(r);
        Q_EMIT languageChosen(QString());
    } else if (row > 0 && row <= m_languages.size()) {
        Q_EMIT languageChosen(m_languages[row - 1].fileName);
    }
}

// Pages and OK ---------------------------------------------------------------

void TFormConfig::showPage(int page)
{
    // Goes through the tree, so the marked item and the page shown stay together; the stack
    // follows by the connection made in the constructor. A number that no item has changes
    // nothing.
    QTreeWidgetItemIterator it(m_tree);
    for (; *it; ++it) {
        if ((*it)->data(0, Qt::UserRole).toInt() == page) {
            m_tree->setCurrentItem(*it);
            return;
        }
    }
}

int TFormConfig::currentPage() const
{
    return m_pages->currentIndex();
}

// Tells the user about the restart if the port was touched, even when it was set back to its old
// value. The answer is not asked for, and the dialog closes as accepted either way. Nothing is
// saved here: the values are there for store and lists to read.
void TFormConfig::accept()
{
    if (m_portChanged) {
        PromptRequest r;
        r.caption = Tr(kArea, "Notice");
        r.text = Tr(kArea, "Some changes will be applied\nonly after restart application");
        r.icon = PromptIcon::Information;
        UserPrompt::question(r);
    }
    QDialog::accept();
}
