// SPDX-License-Identifier: GPL-3.0-or-later
#include "TFormConfig.h"
#include "TFormConfigShared.h"

#include "Charset.h"
#include "ConfigEditors.h"
#include "ConfigPage.h"
#include "DateTimeFormat.h"
#include "DialogParts.h"
#include "LinkLabel.h"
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

constexpr const char *kArea = "FormConfig";
constexpr int kTreeWidth = 141;
// The size the dialog was laid out for; Linux fonts usually need more, and the
// dialog grows to what its pages ask.
constexpr QSize kBaseSize(579, 492);

struct NodeText
{
    int level;
    const char *text;
    bool translated;
};
const NodeText kNodes[TFormConfig::PageCount] = {
    {0, "General", true},      {1, "Language", false},      {1, "RegExp library", true},
    {0, "Connection", true},   {0, "Connector", true},      {1, "DNS", true},
    {1, "E-Mail Lists", true}, {2, "Black", true},          {2, "White", true},
    {1, "IP Lists", true},     {2, "Black", true},          {2, "White", true},
    {1, "RBL Checking", true}, {1, "System filters", true}, {1, "Learning", true},
    {0, "Server", true},       {0, "Plugins", true},
};

} // namespace

using namespace ConfigDialog;

void TFormConfig::hint(QWidget *w, const char *text)
{
    m_texts.hint(w, text);
}

QAction *TFormConfig::menuAction(QMenu *menu, const QByteArray &name, const char *text,
                                 QKeySequence key)
{
    auto *a = new QAction(menu);
    m_texts.named(a, name.constData(), text);
    if (!key.isEmpty()) {
        // Shown in the menu; the keys themselves are taken by the list (only
        // with Ctrl alone held).
        a->setShortcut(key);
        a->setShortcutContext(Qt::WidgetShortcut);
        a->setShortcutVisibleInContextMenu(true);
    }
    menu->addAction(a);
    return a;
}

// A layout and the layouts inside it forget the sizes they measured.
static void InvalidateLayouts(QLayoutItem *item)
{
    if (!item)
        return;
    item->invalidate();
    if (QLayout *layout = item->layout())
        for (int i = 0; i < layout->count(); ++i)
            InvalidateLayouts(layout->itemAt(i));
}

QWidget *TFormConfig::buildPage(Page page)
{
    QWidget *w = nullptr;
    switch (page) {
    case GeneralPage: {
        auto *general = new GeneralConfigPage(m_texts);
        general->setShowSample([this] { showSample(); });
        w = addPage(GeneralPage, general);
        break;
    }
    case LanguagePage:
        w = addPage(LanguagePage, new LanguageConfigPage(m_texts));
        break;
    case RegExpPage:
        w = addPage(RegExpPage, new RegExpConfigPage(m_texts));
        break;
    case ConnectionPage:
        w = inertPage("TSConnection");
        break;
    case ConnectorPage:
        w = addPage(ConnectorPage, new ConnectorConfigPage(m_texts));
        break;
    case DnsPage:
        w = buildDns();
        break;
    case EMailListsPage:
        w = inertPage("TSEMailLists");
        break;
    case IPListsPage:
        w = inertPage("TSIPLists");
        break;
    case BlackEMailPage:
    case WhiteEMailPage:
    case BlackIPPage:
    case WhiteIPPage:
        w = buildGrid(page);
        break;
    case RblPage:
        w = buildRbl();
        break;
    case SystemFiltersPage:
        w = inertPage("TSSystemFilters");
        break;
    case ServerPage:
        w = addPage(ServerPage, new ServerConfigPage(m_texts));
        break;
    case LearningPage:
        w = addPage(LearningPage, new LearningConfigPage(m_texts));
        break;
    case PluginsPage: {
        auto *plugins = new PluginsConfigPage(m_texts);
        plugins->setActions([this](int i) { Q_EMIT pluginAboutRequested(i); },
                            [this](int i) { Q_EMIT pluginConfigRequested(i); });
        w = addPage(PluginsPage, plugins);
        break;
    }
    case PageCount:
        break;
    }
    return w;
}

TFormConfig::TFormConfig(QWidget *parent) : QDialog(parent)
{
    setObjectName(QLatin1String(kArea));
    setModal(true);
    setSizeGripEnabled(true);
    m_now = [] { return QDateTime::currentDateTime(); };

    m_tree = named(new QTreeWidget(this), "Tree");
    m_tree->setHeaderHidden(true);
    m_tree->setFixedWidth(kTreeWidth + 30);
    m_tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QList<QTreeWidgetItem *> parents;
    for (int i = 0; i < PageCount; ++i) {
        const int level = kNodes[i].level;
        parents.resize(level);
        auto *item = level == 0 ? new QTreeWidgetItem(m_tree) : new QTreeWidgetItem(parents.last());
        item->setData(0, Qt::UserRole, i);
        parents.append(item);
    }
    m_pages = Named(new QStackedWidget(this), "PageControl");
    for (int i = 0; i < PageCount; ++i)
        m_pages->addWidget(buildPage(Page(i)));
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *item) {
        if (item)
            m_pages->setCurrentIndex(item->data(0, Qt::UserRole).toInt());
        if (item && item->data(0, Qt::UserRole).toInt() == LanguagePage)
            static_cast<LanguageConfigPage *>(m_pageObjects[LanguagePage])->showInfo();
    });
    // "Server" has no pages under it.
    m_tree->topLevelItem(3)->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);

    auto *buttons = new QDialogButtonBox(this);
    // Buttons of our own: the box would put a standard button's text back at
    // every language change.
    m_ok = named(buttons->addButton(QString(), QDialogButtonBox::AcceptRole), "BtnOk", "OK");
    m_cancel =
        named(buttons->addButton(QString(), QDialogButtonBox::RejectRole), "BtnCancel", "Cancel");
    m_ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &TFormConfig::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TFormConfig::reject);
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

    retranslate();
    applyEnabling();
    resize(sizeHint().expandedTo(kBaseSize));
}

TFormConfig::~TFormConfig()
{
    for (ListGrid *g : m_grids)
        delete g;
}

void TFormConfig::retranslate()
{
    setWindowTitle(Tr(kArea, "Configuration"));
    m_texts.retranslate(kArea);
    QTreeWidgetItemIterator it(m_tree);
    // The tree grows with longer captions, so that none is cut short.
    int treeWidth = kTreeWidth + 30;
    for (; *it; ++it) {
        const int page = (*it)->data(0, Qt::UserRole).toInt();
        const QString text = QString::fromLatin1(kNodes[page].text);
        (*it)->setText(0, kNodes[page].translated ? Tr(kArea, kNodes[page].text) : text);
        const int depth = kNodes[page].level + 1;
        treeWidth =
            std::max(treeWidth, depth * m_tree->indentation() +
                                    m_tree->fontMetrics().horizontalAdvance((*it)->text(0)) + 30);
    }
    m_tree->setFixedWidth(treeWidth);
    for (int p : {BlackEMailPage, WhiteEMailPage, BlackIPPage, WhiteIPPage})
        setGridTitles(Page(p));
    for (ConfigPage *p : m_pageObjects) {
        if (p)
            p->retranslated();
    }
}

void TFormConfig::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QDialog::changeEvent(event);
}

void TFormConfig::setLanguages(const QList<LanguageChoice> &languages,
                               const QString &currentFileName)
{
    static_cast<LanguageConfigPage *>(m_pageObjects[LanguagePage])
        ->setLanguages(languages, currentFileName);
}

// Filling -----------------------------------------------------------------

void TFormConfig::fill(const GlobalSettings &s, const ConfigurationLists &lists,
                       const QList<PluginLine> &plugins)
{
    m_filling = true;
    m_settings.fill(s);
    m_debugMode = s.DebugMode;
    for (ConfigPage *p : m_pageObjects) {
        if (p)
            p->fill(s);
    }

    m_lists = lists;
    m_storedSystemDns = lists.storedSystemDns;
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
    m_zones = lists.zones;
    for (int p : {BlackEMailPage, WhiteEMailPage, BlackIPPage, WhiteIPPage})
        fillGrid(Page(p));
    static_cast<PluginsConfigPage *>(m_pageObjects[PluginsPage])->setPlugins(plugins);
    m_filling = false;
}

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
    g->grid->BeginUpdate();
    g->grid->cells().SetRowCount(2);
    for (int c = 0; c < g->grid->cells().GetColCount(); ++c)
        g->grid->cells().SetCell(c, 1, QString());
    g->grid->EndUpdate();
    addGridRows(page, rows);
}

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
    g->grid->cells().Resort();
    g->grid->EndUpdate();
}

bool TFormConfig::gridHasEntries(Page page) const
{
    const TVSortGridCells &cells = m_grids[page]->grid->cells();
    return !cells.GetCell(m_grids[page]->keyColumn, cells.GetRowCount() - 1).isEmpty();
}

void TFormConfig::addGridRows(Page page, const QList<QStringList> &rows)
{
    if (rows.isEmpty())
        return;
    ListGrid *g = m_grids[page];
    TVSortGridCells &cells = g->grid->cells();
    g->grid->BeginUpdate();
    for (const QStringList &row : rows) {
        // The first entry goes into the single empty row.
        int at = cells.GetRowCount() - 1;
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
    if (!event->spontaneous()) {
        m_filling = true;
        m_tree->collapseAll();
        m_tree->setCurrentItem(m_tree->topLevelItem(0));
        m_pages->setCurrentIndex(GeneralPage);
        for (ConfigPage *p : m_pageObjects) {
            if (p)
                p->opened();
        }
        applyEnabling();
        QListWidgetItem *user = m_userList->currentItem();
        m_userEdit->setText(user && user->isSelected() ? user->text() : QString());
        m_userError->hide();
        for (int p : {BlackEMailPage, WhiteEMailPage, BlackIPPage, WhiteIPPage})
            setGridTitles(Page(p));
        m_filling = false;
        fillZoneList();
        updateMenus();
        // Each opening starts at the page tree, not at the control last used.
        m_tree->setFocus();
        // One width for every page, the widest page's with the texts of now.
        // A hidden page's layouts keep the sizes of its old texts until it is
        // shown (and would widen the dialog then): they are measured afresh.
        int widest = 0;
        for (int i = 0; i < m_pages->count(); ++i) {
            QWidget *page = m_pages->widget(i);
            for (QWidget *w : page->findChildren<QWidget *>()) {
                w->updateGeometry();
                if (w->layout())
                    InvalidateLayouts(w->layout());
            }
            InvalidateLayouts(page->layout());
            widest = std::max(widest, page->minimumSizeHint().width());
        }
        m_pages->setMinimumWidth(widest);
        // The window takes that width before it is seen (texts of another
        // language may need more than it had), not when a page is shown.
        if (layout())
            layout()->activate();
        if (width() < minimumSizeHint().width())
            resize(minimumSizeHint().width(), height());
    }
    QDialog::showEvent(event);
}

void TFormConfig::applyEnabling()
{
    m_windowsGroup->setEnabled(m_useWindows->isChecked());
    m_rescanButton->setEnabled(m_useWindows->isChecked());
    m_userGroup->setEnabled(m_useUser->isChecked());
}

// Reading back ---------------------------------------------------------------

void TFormConfig::store(GlobalSettings &s) const
{
    // The hidden debug box keeps what the file said.
    s.DebugMode = m_debugMode;
    m_settings.store(s);
    for (const ConfigPage *p : m_pageObjects) {
        if (p)
            p->store(s);
    }
}

ConfigurationLists TFormConfig::lists() const
{
    ConfigurationLists out;
    const auto rowsOf = [this](Page page) {
        QList<QStringList> rows;
        if (!gridHasEntries(page))
            return rows;
        TVSortGridCells &cells = m_grids[page]->grid->cells();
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
            e.Position = row[2].toInt(&ok);
            if (!ok)
                e.Position = 0;
            list.append(e);
        }
    }
    for (Page page : {BlackIPPage, WhiteIPPage}) {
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
    out.zones = m_zones;
    out.storedSystemDns = m_storedSystemDns;
    return out;
}

// General --------------------------------------------------------------------

QString TFormConfig::sampleText(const QDateTime &now) const
{
    return static_cast<const GeneralConfigPage *>(m_pageObjects[GeneralPage])->sampleText(now);
}

void TFormConfig::showSample()
{
    PromptRequest r;
    r.caption = Tr(kArea, "Date/Time sample");
    r.text = sampleText(m_now());
    r.icon = PromptIcon::None;
    UserPrompt::question(r);
}

// DNS ------------------------------------------------------------------------

void TFormConfig::applyLanguage()
{
    const auto *page = static_cast<const LanguageConfigPage *>(m_pageObjects[LanguagePage]);
    const std::optional<QString> file = page->chosenFile();
    if (file && file->isEmpty()) {
        if (page->chosenAtOpening())
            return;
        PromptRequest r;
        r.caption = QStringLiteral("Information");
        r.text = QStringLiteral("You should restart application\nto apply internal language");
        r.icon = PromptIcon::Information;
        UserPrompt::question(r);
        Q_EMIT languageChosen(QString());
    } else if (file) {
        Q_EMIT languageChosen(*file);
    }
}

// Pages and OK ---------------------------------------------------------------

void TFormConfig::showPage(int page)
{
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

QWidget *TFormConfig::addPage(Page page, ConfigPage *object)
{
    m_pageObjects[page] = object;
    return object;
}

bool TFormConfig::localPortChanged() const
{
    const auto *server = static_cast<const ServerConfigPage *>(m_pageObjects[ServerPage]);
    return server->portChanged();
}

void TFormConfig::setClassifier(std::function<Classifier *()> source)
{
    static_cast<LearningConfigPage *>(m_pageObjects[LearningPage])
        ->setClassifier(std::move(source));
}

void TFormConfig::accept()
{
    for (int page = 0; page < PageCount; ++page) {
        if (!m_pageObjects[page])
            continue;
        if (const QString problem = m_pageObjects[page]->validate(); !problem.isEmpty()) {
            showPage(page);
            UserPrompt::error(Tr(kArea, "Error"), problem);
            return;
        }
    }
    if (localPortChanged()) {
        PromptRequest r;
        r.caption = Tr(kArea, "Notice");
        r.text = Tr(kArea, "Some changes will be applied\nonly after restart application");
        r.icon = PromptIcon::Information;
        UserPrompt::question(r);
    }
    QDialog::accept();
}
