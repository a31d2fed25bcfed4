// SPDX-License-Identifier: GPL-3.0-or-later
#include "TFormConfig.h"
#include "TFormConfigShared.h"

#include "Charset.h"
#include "ConfigEditors.h"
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
// Shown as the maker of the built-in English texts.
constexpr const char *kMakerName = "Quorvel developers";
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
    {1, "RBL Checking", true}, {1, "System filters", true}, {0, "Server", true},
    {0, "Plugins", true},
};

} // namespace

using namespace ConfigDialog;

void TFormConfig::hint(QWidget *w, const char *text)
{
    m_texts.append({w, text, true});
}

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
        a->setShortcutContext(Qt::WidgetShortcut);
        a->setShortcutVisibleInContextMenu(true);
    }
    menu->addAction(a);
    return a;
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
        case PageCount:
            break;
        }
        m_pages->addWidget(page);
    }
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *item) {
        if (item)
            m_pages->setCurrentIndex(item->data(0, Qt::UserRole).toInt());
        if (item && item->data(0, Qt::UserRole).toInt() == LanguagePage)
            showLanguageInfo();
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
    for (const Text &t : std::as_const(m_texts)) {
        if (!t.object)
            continue;
        const QString text = shown(Tr(kArea, t.text));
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
    m_pluginApi->setText(QStringLiteral("PluginAPI v1.05"));
    for (int p : {BlackEMailPage, WhiteEMailPage, BlackIPPage, WhiteIPPage})
        setGridTitles(Page(p));
    m_pluginList->setToolTip(Tr(kArea, "Plugins: ") + QString::number(m_plugins.size()));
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
    m_languages.clear();
    for (const LanguageChoice &l : languages) {
        if (!l.fileName.isEmpty())
            m_languages.append(l);
    }
    m_currentLanguage = currentFileName;
}

// Filling -----------------------------------------------------------------

void TFormConfig::fill(const GlobalSettings &s, const ConfigurationLists &lists,
                       const QList<PluginLine> &plugins)
{
    m_filling = true;
    m_confClose->setChecked(s.ConfClose);
    m_hide->setChecked(s.HideOnStartup);
    m_saveLast->setChecked(s.SaveLastEnabled);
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
    m_plugins = plugins;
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
        m_portChanged = false;
        m_portNote->setVisible(m_localPort->value() < 1024);
        applyEnabling();
        QListWidgetItem *user = m_userList->currentItem();
        m_userEdit->setText(user && user->isSelected() ? user->text() : QString());
        m_userError->hide();
        for (int p : {BlackEMailPage, WhiteEMailPage, BlackIPPage, WhiteIPPage})
            setGridTitles(Page(p));
        m_filling = false;
        fillZoneList();
        fillPlugins();
        fillLanguageList();
        updateMenus();
        // Each opening starts at the page tree, not at the control last used.
        m_tree->setFocus();
    }
    QDialog::showEvent(event);
}

void TFormConfig::applyEnabling()
{
    m_saveLastNum->setEnabled(m_saveLast->isChecked());
    m_dateToday->setEnabled(m_useToday->isChecked());
    m_dateWeek->setEnabled(m_useWeek->isChecked());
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
    s.TableEncoding = m_koi->isChecked() ? 0 : 1;
    s.Notify = m_notify->isChecked();
    s.NoLocked = m_noLocked->isChecked();
    s.ServerTimeout = m_servTimeout->value();
    s.ConnectorTimeout = m_connTimeout->value();
    s.DNSTimeout = m_dnsTimeout->value();
    s.DNSRetries = m_dnsRetries->value();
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
    s.LimitSizeUnit = m_sizeUnit->currentIndex();
    s.LimitTime = m_limitTimeValue->time();
    s.AccountsSessions = m_parallel->isChecked() ? 1 : 0;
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
    ReceivedFormats formats;
    formats.dateFormatDefault = toBytes(m_dateDef->text());
    formats.dateFormatToday = toBytes(m_dateToday->text());
    formats.dateFormatWeek = toBytes(m_dateWeek->text());
    formats.useDateFormatToday = m_useToday->isChecked();
    formats.useDateFormatWeek = m_useWeek->isChecked();
    QString text;
    const QLocale locale;
    for (int day = 0; day < 10; ++day) {
        const QDateTime t = now.addDays(-day);
        text += locale.toString(t, QLocale::ShortFormat) + QStringLiteral(" - ") +
                fromBytes(FormatReceived(t, formats, now.date())) + QLatin1Char('\n');
    }
    return text;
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

void TFormConfig::fillPlugins()
{
    m_pluginList->clear();
    for (const PluginLine &p : std::as_const(m_plugins)) {
        QString caption = fromBytes(p.caption);
        // Only the first "&" is a shortcut mark.
        if (const qsizetype amp = caption.indexOf(QLatin1Char('&')); amp >= 0)
            caption.remove(amp, 1);
        auto *item = new QListWidgetItem(caption, m_pluginList);
        item->setData(Qt::UserRole, p.index);
    }
    m_pluginList->setToolTip(Tr(kArea, "Plugins: ") + QString::number(m_plugins.size()));
    if (m_pluginList->count() > 0)
        m_pluginList->setCurrentRow(0);
    updateMenus();
}

void TFormConfig::fillLanguageList()
{
    m_languageList->clear();
    m_languageList->addItem(Tr(kArea, "Internal (English)"));
    int current = 0;
    for (int i = 0; i < m_languages.size(); ++i) {
        m_languageList->addItem(m_languages[i].lang.isEmpty() ? m_languages[i].fileName
                                                              : m_languages[i].lang);
        if (!m_currentLanguage.isEmpty() &&
            m_languages[i].fileName.compare(m_currentLanguage, Qt::CaseInsensitive) == 0)
            current = i + 1;
    }
    m_languageList->setCurrentRow(current);
    m_openingLanguage = current;
    showLanguageInfo();
}

void TFormConfig::showLanguageInfo()
{
    const int row = m_languageList->currentRow();
    QString name, author, date, version, misc;
    if (row == 0) {
        name = Tr(kArea, "Internal (English)");
        author = QLatin1String(kMakerName);
        date = Tr(kArea, "then building");
        version = QLatin1String(kProgramVersion);
        misc = Tr(kArea, "This is internal language");
    } else if (row > 0 && row <= m_languages.size()) {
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
    m_langMisc->setPlainText(shown(misc));
}

void TFormConfig::applyLanguage()
{
    const int row = m_languageList->currentRow();
    if (row == 0) {
        if (row == m_openingLanguage)
            return;
        PromptRequest r;
        r.caption = QStringLiteral("Information");
        r.text = QStringLiteral("You should restart application\nto apply internal language");
        r.icon = PromptIcon::Information;
        UserPrompt::question(r);
        Q_EMIT languageChosen(QString());
    } else if (row > 0 && row <= m_languages.size()) {
        Q_EMIT languageChosen(m_languages[row - 1].fileName);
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
