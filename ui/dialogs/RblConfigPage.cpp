// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConfigListPages.h"

#include "Charset.h"
#include "ConfigEditors.h"
#include "DialogParts.h"

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

// Edits the settings for checking mail against RBL zones, together with the list of zones. The
// plain controls are bound to fields of GlobalSettings, while the zones live in m_zones, and
// fillZoneList() shows them. Each row keeps its zone's index in m_zones, because with disabled
// zones hidden the row number and the index differ. Adding, editing and deleting change m_zones
// first and then rebuild the list; ticking a row writes straight to its zone. m_filling is set
// while the program itself fills controls, so that their signals are not taken for the user's.
RblConfigPage::RblConfigPage(ConfigTexts &texts) : ConfigPage(texts)
{
    using G = GlobalSettings;
    auto *v = new QVBoxLayout(this);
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
    m_settings.bind({every, provider}, &G::RBLRelays);
    rv->addWidget(every);
    rv->addWidget(provider);
    auto *trustedRow = new QHBoxLayout;
    auto *trustedLabel =
        named(PlainLabel(this, "LRBLTrustedHosts"), "LRBLTrustedHosts", "&Trusted hosts:");
    auto *trusted = named(new QLineEdit, "ERBLTrustedHosts");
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
    m_settings.bind(m_hideDisabled, &G::HideDisabledRBL);
    gv->addWidget(m_hideDisabled);
    v->addWidget(group, 1);
    m_zoneMenu = new QMenu(this);
    m_zoneAdd =
        menuAction(m_zoneMenu, "MenuRBLAdd", "&Add", QKeySequence(Qt::CTRL | Qt::Key_Insert));
    m_zoneDelete =
        menuAction(m_zoneMenu, "MenuRBLDelete", "&Delete", QKeySequence(Qt::CTRL | Qt::Key_Delete));
    m_zoneEdit =
        menuAction(m_zoneMenu, "MenuRBLEdit", "&Edit", QKeySequence(Qt::CTRL | Qt::Key_Return));
    connect(m_zoneAdd, &QAction::triggered, this, &RblConfigPage::zoneAdd);
    connect(m_zoneDelete, &QAction::triggered, this, &RblConfigPage::zoneDelete);
    connect(m_zoneEdit, &QAction::triggered, this, &RblConfigPage::zoneEdit);
    m_zoneList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_zoneList, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        updateMenus();
        m_zoneMenu->popup(m_zoneList->viewport()->mapToGlobal(at));
    });
    connect(m_zoneList, &QListWidget::itemChanged, this, &RblConfigPage::zoneItemChanged);
    connect(m_hideDisabled, &QCheckBox::toggled, this, [this] {
        // Filling the bound controls can toggle this box as well; the list is not rebuilt then.
        if (!m_filling)
            fillZoneList();
    });
    m_zoneList->installEventFilter(this);
}

void RblConfigPage::fill(const GlobalSettings &s)
{
    // The zones are listed when the dialog is shown, from the copy of then.
    m_filling = true;
    ConfigPage::fill(s);
    m_filling = false;
}

void RblConfigPage::fillZoneList()
{
    // Clearing the list loses the current row, so its number is kept to select a row near it
    // afterwards.
    const int row = m_zoneList->currentRow();
    m_filling = true;
    m_zoneList->clear();
    for (int i = 0; i < m_zones.size(); ++i) {
        // With zones 0 and 2 enabled and zone 1 hidden, rows 0 and 1 carry the indexes 0 and 2.
        if (m_hideDisabled->isChecked() && !m_zones[i].enabled)
            continue;
        // The item joins the list at once, so the calls below emit itemChanged; m_filling keeps
        // zoneItemChanged() from acting on half-made rows.
        auto *item = new QListWidgetItem(Charset::fromWin1251(m_zones[i].name), m_zoneList);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(m_zones[i].enabled ? Qt::Checked : Qt::Unchecked);
        item->setData(Qt::UserRole, i);
    }
    m_filling = false;
    // The old row may be gone: after deleting the last of five rows, row 4 becomes min(4, 3) = 3.
    // With no row current before, none is selected now.
    if (row >= 0 && m_zoneList->count() > 0)
        m_zoneList->setCurrentRow(std::min(row, m_zoneList->count() - 1));
    updateMenus();
}

void RblConfigPage::zoneItemChanged(QListWidgetItem *item)
{
    if (m_filling)
        return;
    // The index is checked against m_zones before the tick is stored. The row stays in place even
    // when disabled zones are hidden, until the next rebuild.
    const int zone = item->data(Qt::UserRole).toInt();
    if (zone >= 0 && zone < m_zones.size())
        m_zones[zone].enabled = item->checkState() == Qt::Checked;
}

// Gives an index into m_zones, not a row number, or -1 when no row is selected.
int RblConfigPage::selectedZone() const
{
    QListWidgetItem *item = m_zoneList->currentItem();
    if (!item || !item->isSelected())
        return -1;
    return item->data(Qt::UserRole).toInt();
}

void RblConfigPage::zoneAdd()
{
    if (!m_editors)
        return;
    // A null zone asks the editor for a new one. Without an m_servers callback the editor gets an
    // empty list of servers.
    const std::optional<RBLServerInfo> zone =
        m_editors->editZone(window(), nullptr, m_servers ? m_servers() : QByteArrayList());
    if (!zone)
        return;
    m_zones.append(*zone);
    fillZoneList();
    // The new zone is the last in m_zones, so its row is found by that index. A disabled zone has
    // no row while such zones are hidden, and the selection then stays where fillZoneList() put
    // it.
    for (int r = 0; r < m_zoneList->count(); ++r) {
        if (m_zoneList->item(r)->data(Qt::UserRole).toInt() == m_zones.size() - 1)
            m_zoneList->setCurrentRow(r);
    }
}

void RblConfigPage::zoneEdit()
{
    const int zone = selectedZone();
    if (!m_editors || zone < 0 || zone >= m_zones.size())
        return;
    // The editor returns the edited zone as a value, so m_zones changes only when there is a
    // result.
    const std::optional<RBLServerInfo> edited =
        m_editors->editZone(window(), &m_zones[zone], m_servers ? m_servers() : QByteArrayList());
    if (!edited)
        return;
    m_zones[zone] = *edited;
    fillZoneList();
}

void RblConfigPage::zoneDelete()
{
    const int zone = selectedZone();
    if (zone < 0 || zone >= m_zones.size())
        return;
    // Every later zone moves down by one, which makes the indexes kept in the rows wrong until the
    // list is rebuilt just below.
    m_zones.removeAt(zone);
    fillZoneList();
}

void RblConfigPage::updateMenus()
{
    // Adding needs no selected zone, so its action is left alone.
    const bool zone = selectedZone() >= 0;
    m_zoneDelete->setEnabled(zone);
    m_zoneEdit->setEnabled(zone);
}

bool RblConfigPage::eventFilter(QObject *watched, QEvent *event)
{
    // The handlers are passed in the order add, delete, edit. A key that one of them took goes no
    // further; other events go on to the base class.
    if (watched == m_zoneList && runListKey(event, {[this] { zoneAdd(); }, [this] { zoneDelete(); },
                                                    [this] { zoneEdit(); }}))
        return true;
    return ConfigPage::eventFilter(watched, event);
}
