// SPDX-License-Identifier: GPL-3.0-or-later
#include "TFormConfig.h"

#include "ConfigListPages.h"
#include "DialogParts.h"
#include "Translation.h"
#include "UserPrompt.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLayout>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Builds a settings dialog from a tree of captions beside a stack of pages, tied together by the
// page number. The constructor makes one tree item and one stacked widget for each number, and
// addPage records the pages that have settings in m_pageObjects. Filling, storing, translating and
// validating loop over that table and pass over the empty slots of inert pages. accept only
// validates, gives a restart notice and closes. The values leave the dialog when the owner calls
// store and lists, and a language choice is announced by applyLanguage.
constexpr const char *kArea = "FormConfig";
constexpr int kTreeWidth = 141;
// The size the dialog was laid out for; Linux fonts usually need more, and the
// dialog grows to what its pages ask.
constexpr QSize kBaseSize(579, 492);

// level is the depth in the tree, 0 for a top item. text is both the caption and the key for its
// translation, and a row with translated false shows it unchanged.
struct NodeText
{
    int level;
    const char *text;
    bool translated;
};
// The row number is the page number, so the rows must stay in the order of the Page enum. They
// must also list a parent before its children: the first "Black" belongs to "E-Mail Lists" and the
// second to "IP Lists" purely by position. Too many rows fail to compile, but a missing one leaves
// an empty row at the end.
const NodeText kNodes[TFormConfig::PageCount] = {
    {0, "General", true},      {1, "Language", false},      {1, "RegExp library", true},
    {0, "Connection", true},   {0, "Connector", true},      {1, "DNS", true},
    {1, "E-Mail Lists", true}, {2, "Black", true},          {2, "White", true},
    {1, "IP Lists", true},     {2, "Black", true},          {2, "White", true},
    {1, "RBL Checking", true}, {1, "System filters", true}, {1, "Learning", true},
    {0, "Server", true},       {0, "Plugins", true},
};

} // namespace

// A layout and the layouts inside it forget the sizes they measured.
static void InvalidateLayouts(QLayoutItem *item)
{
    // A widget without a layout passes null here, as the inert pages do.
    if (!item)
        return;
    item->invalidate();
    // Only items that are themselves layouts are entered. Layouts inside child widgets are not
    // reached this way, so showEvent calls this for each child widget as well.
    if (QLayout *layout = item->layout())
        for (int i = 0; i < layout->count(); ++i)
            InvalidateLayouts(layout->itemAt(i));
}

QWidget *TFormConfig::inertPage(const char *name)
{
    // Dial-up and system filters: nothing of them applies here.
    auto *page = new QWidget;
    // The page is not recorded in m_pageObjects, so no settings are filled, stored or validated
    // through it. It also serves the two list headings, whose black and white lists have pages of
    // their own.
    page->setObjectName(QLatin1String(name));
    page->setEnabled(false);
    return page;
}

QWidget *TFormConfig::buildPage(Page page)
{
    QWidget *w = nullptr;
    // There is no default branch, so a compiler that checks enum switches can point out a page
    // that was forgotten here. PageCount is named for the same check and is not a page, so it
    // gives null.
    switch (page) {
    case GeneralPage: {
        auto *general = new GeneralConfigPage(m_texts);
        // The page asks for the sample, but the dialog shows it, because the clock m_now and the
        // prompt are here.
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
        w = addPage(DnsPage, new DnsConfigPage(m_texts));
        break;
    case EMailListsPage:
        w = inertPage("TSEMailLists");
        break;
    case IPListsPage:
        w = inertPage("TSIPLists");
        break;
    case BlackEMailPage:
        w = addPage(page, new ListConfigPage(m_texts, ListConfigPage::BlackEMail));
        break;
    case WhiteEMailPage:
        w = addPage(page, new ListConfigPage(m_texts, ListConfigPage::WhiteEMail));
        break;
    case BlackIPPage:
        w = addPage(page, new ListConfigPage(m_texts, ListConfigPage::BlackIP));
        break;
    case WhiteIPPage:
        w = addPage(page, new ListConfigPage(m_texts, ListConfigPage::WhiteIP));
        break;
    case RblPage: {
        auto *rbl = new RblConfigPage(m_texts);
        // The DNS page is looked up when the function is called, not when it is made. The RBL page
        // thus gets the servers as that page gives them at that moment, and the order in which the
        // two pages are built doesn't matter.
        rbl->setDnsServers([this] { return configPage<DnsConfigPage>(DnsPage)->zoneDnsServers(); });
        w = addPage(RblPage, rbl);
        break;
    }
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
        // The plugins page does nothing with these requests but report a number, which the dialog
        // passes on as signals for its owner to act on.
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
        // parents holds the path from the top item down to the last one made. Cutting it to the
        // new level leaves the parent at its end: after General and Language, RegExp library at
        // level 1 cuts the path to General alone and hangs there. A level may therefore rise by no
        // more than one from row to row.
        parents.resize(level);
        auto *item = level == 0 ? new QTreeWidgetItem(m_tree) : new QTreeWidgetItem(parents.last());
        // This number, not the item's position, links the tree to the stack. retranslate, showPage
        // and the selection handler all read it.
        item->setData(0, Qt::UserRole, i);
        parents.append(item);
    }
    m_pages = Named(new QStackedWidget(this), "PageControl");
    // Added in ascending order so that a page's index in the stack equals its Page value.
    // currentPage and the selection handler depend on that.
    for (int i = 0; i < PageCount; ++i)
        m_pages->addWidget(buildPage(Page(i)));
    // The single place where a choice in the tree switches the page, whether the user or showPage
    // made it. The item is null when nothing is current, and the page then stays. The language
    // page is told to refresh its information once it is in front.
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *item) {
        if (item)
            m_pages->setCurrentIndex(item->data(0, Qt::UserRole).toInt());
        if (item && item->data(0, Qt::UserRole).toInt() == LanguagePage)
            configPage<LanguageConfigPage>(LanguagePage)->showInfo();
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

    // Runs after the tree, pages and buttons exist and before the size is taken, because the
    // captions decide how much room is needed.
    retranslate();
    // Width and height are compared separately: a hint of 700 by 450 gives 700 by 492.
    resize(sizeHint().expandedTo(kBaseSize));
}

TFormConfig::~TFormConfig() = default;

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
        // Each level adds one indentation, and 30 pixels are spare. With an indentation of 20, a
        // level 2 caption 60 pixels wide needs 60 + 60 + 30 = 150 and the tree keeps its 171,
        // while one of 100 pixels needs 190. The count restarts from 171 each time, so shorter
        // captions let the tree shrink again.
        treeWidth =
            std::max(treeWidth, depth * m_tree->indentation() +
                                    m_tree->fontMetrics().horizontalAdvance((*it)->text(0)) + 30);
    }
    m_tree->setFixedWidth(treeWidth);
    // The pages are told after the shared texts have been renewed, so whatever they adjust here
    // builds on the new language.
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
    configPage<LanguageConfigPage>(LanguagePage)->setLanguages(languages, currentFileName);
}

void TFormConfig::setEditors(ConfigEditors *editors)
{
    for (ConfigPage *p : m_pageObjects) {
        if (p)
            p->setEditors(editors);
    }
}

void TFormConfig::setRescan(std::function<QList<DnsServerEntry>()> rescan)
{
    configPage<DnsConfigPage>(DnsPage)->setRescan(std::move(rescan));
}

// Filling and reading back ------------------------------------------------

void TFormConfig::fill(const GlobalSettings &s, const ConfigurationLists &lists,
                       const QList<PluginLine> &plugins)
{
    // Each page gets the settings first and the lists second. Plugins are not part of either and
    // go to their own page alone. store and lists are the way back.
    for (ConfigPage *p : m_pageObjects) {
        if (p) {
            p->fill(s);
            p->fillLists(lists);
        }
    }
    configPage<PluginsConfigPage>(PluginsPage)->setPlugins(plugins);
}

void TFormConfig::showEvent(QShowEvent *event)
{
    // Only a real opening resets the dialog. When the window system shows it again, for example
    // after minimizing, the user stays on the page in use.
    if (!event->spontaneous()) {
        m_tree->collapseAll();
        m_tree->setCurrentItem(m_tree->topLevelItem(0));
        // Set directly because the tree sends no change signal if its first item is already
        // current.
        m_pages->setCurrentIndex(GeneralPage);
        // Comes before the measuring below, so texts or controls that a page changes on opening
        // count towards the width.
        for (ConfigPage *p : m_pageObjects) {
            if (p)
                p->opened();
        }
        // Each opening starts at the page tree, not at the control last used.
        m_tree->setFocus();
        // One width for every page, the widest page's with the texts of now.
        // A hidden page's layouts keep the sizes of its old texts until it is
        // shown (and would widen the dialog then): they are measured afresh.
        int widest = 0;
        for (int i = 0; i < m_pages->count(); ++i) {
            QWidget *page = m_pages->widget(i);
            // The search goes through all depths of the page, since a nested group with an old
            // size would pass that on to the layouts around it.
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
        // The window is only widened, never narrowed, and its height stays: 579 wide with a
        // minimum of 640 becomes 640, while 800 remains 800.
        if (width() < minimumSizeHint().width())
            resize(minimumSizeHint().width(), height());
    }
    QDialog::showEvent(event);
}

void TFormConfig::store(GlobalSettings &s) const
{
    // The settings are handed on as they came and not reset first, so what no page writes keeps
    // the caller's value.
    for (const ConfigPage *p : m_pageObjects) {
        if (p)
            p->store(s);
    }
}

ConfigurationLists TFormConfig::lists() const
{
    // Unlike store, this starts from empty lists, so the result holds just what the pages put in.
    ConfigurationLists out;
    for (const ConfigPage *p : m_pageObjects) {
        if (p)
            p->storeLists(out);
    }
    return out;
}

// General --------------------------------------------------------------------

QString TFormConfig::sampleText(const QDateTime &now) const
{
    return configPage<GeneralConfigPage>(GeneralPage)->sampleText(now);
}

void TFormConfig::showSample()
{
    PromptRequest r;
    r.caption = Tr(kArea, "Date/Time sample");
    // The time is asked for at each request, so a repeated sample moves with the clock.
    r.text = sampleText(m_now());
    r.icon = PromptIcon::None;
    UserPrompt::question(r);
}

// Language -------------------------------------------------------------------

void TFormConfig::applyLanguage()
{
    const auto *language = configPage<LanguageConfigPage>(LanguagePage);
    const std::optional<QString> file = language->chosenFile();
    // There are three outcomes. No value means there is nothing to apply and no signal is sent. An
    // empty name stands for the internal language, which gets a notice and then a signal with an
    // empty string. Any other name is passed on as the language file.
    if (file && file->isEmpty()) {
        // If the internal language was already the choice when the dialog opened, both the restart
        // notice and the signal are skipped.
        if (language->chosenAtOpening())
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
            // Making the item current switches the stack through the handler set up in the
            // constructor, so tree and page stay together. A number that no item carries changes
            // nothing.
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
    // Only pages recorded here take part in the loops over m_pageObjects. The same object is
    // returned as a plain widget so that buildPage can hand it to the stack.
    m_pageObjects[page] = object;
    return object;
}

bool TFormConfig::localPortChanged() const
{
    return configPage<ServerConfigPage>(ServerPage)->portChanged();
}

void TFormConfig::setClassifier(std::function<Classifier *()> source)
{
    configPage<LearningConfigPage>(LearningPage)->setClassifier(std::move(source));
}

void TFormConfig::accept()
{
    // Pages are checked in page order and the first problem ends the attempt. Its page is brought
    // forward before the message appears, and the return leaves the dialog open with all entries
    // kept.
    for (int page = 0; page < PageCount; ++page) {
        if (!m_pageObjects[page])
            continue;
        if (const QString problem = m_pageObjects[page]->validate(); !problem.isEmpty()) {
            showPage(page);
            UserPrompt::error(Tr(kArea, "Error"), problem);
            return;
        }
    }
    // Asked after all pages have passed, so the notice appears only when the dialog is about to
    // close with its values accepted.
    if (localPortChanged()) {
        PromptRequest r;
        r.caption = Tr(kArea, "Notice");
        r.text = Tr(kArea, "Some changes will be applied\nonly after restart application");
        r.icon = PromptIcon::Information;
        UserPrompt::question(r);
    }
    QDialog::accept();
}
