// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConfigPage.h"

#include "Charset.h"
#include "DialogParts.h"
#include "LinkLabel.h"
#include "ProductSite.h"
#include "ProgramVersion.h"
#include "Translation.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

// Shows the plugins as a list and passes About or Config for the selected one to the m_onAbout or
// m_onConfig callback. The two buttons and the two context menu actions share the same handlers,
// and updateButtons() enables or disables all four together by the selection. setPlugins() just
// stores the plugins; opened() builds the rows from that copy, so setPlugins() has to come first.
// Each row carries the plugin's own index, and that index goes to the callbacks, not the row
// number.
PluginsConfigPage::PluginsConfigPage(ConfigTexts &texts) : ConfigPage(texts)
{
    auto *v = new QVBoxLayout(this);
    auto *api = named(PlainLabel(this, "LPluginAPI"), "LPluginAPI");
    api->setText(QStringLiteral("PluginAPI v1.05"));
    v->addWidget(api);
    m_list = named(new QListWidget, "PluginsList");
    v->addWidget(m_list, 1);
    auto *row = new QHBoxLayout;
    m_about = named(new QPushButton, "BtnPluginAbout", "&About");
    m_config = named(new QPushButton, "BtnPluginConfig", "&Config");
    row->addWidget(m_about);
    row->addWidget(m_config);
    row->addStretch();
    v->addLayout(row);
    auto *link = named(new LinkLabel(this), "LPluginsUrl", "Official plugins storage on the web");
    connect(link, &LinkLabel::activated, this, [] {
        openUrl(QUrl(QLatin1String(kWebSiteAddress) +
                     QStringLiteral("Plugins.php?From=Config;Ver=") +
                     QString::fromLatin1(kProgramVersion).remove(QLatin1Char(' '))));
    });
    v->addWidget(link);
    auto *menu = new QMenu(this);
    m_menuAbout = named(new QAction(menu), "MenuAbout", "&About");
    m_menuConfig = named(new QAction(menu), "MenuConfig", "&Config");
    menu->addAction(m_menuAbout);
    menu->addAction(m_menuConfig);
    const auto selected = [this] {
        // The current item can be one that is no longer selected, so both are checked; -1 stands
        // for no plugin.
        QListWidgetItem *item = m_list->currentItem();
        return item && item->isSelected() ? item->data(Qt::UserRole).toInt() : -1;
    };
    const auto about = [this, selected] {
        // A callback that was never set is skipped, and the click then does nothing.
        if (const int i = selected(); i >= 0 && m_onAbout)
            m_onAbout(i);
    };
    const auto config = [this, selected] {
        if (const int i = selected(); i >= 0 && m_onConfig)
            m_onConfig(i);
    };
    connect(m_about, &QPushButton::clicked, this, about);
    connect(m_menuAbout, &QAction::triggered, this, about);
    connect(m_config, &QPushButton::clicked, this, config);
    connect(m_menuConfig, &QAction::triggered, this, config);
    connect(m_list, &QListWidget::itemSelectionChanged, this, &PluginsConfigPage::updateButtons);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QWidget::customContextMenuRequested, this, [this, menu](const QPoint &at) {
        updateButtons();
        // The position arrives in the coordinates of the list's viewport, so it is the viewport
        // that maps it to the screen.
        menu->popup(m_list->viewport()->mapToGlobal(at));
    });
}

void PluginsConfigPage::setPlugins(const QList<PluginLine> &plugins)
{
    // Rows already on show stay as they are until opened() runs again.
    m_plugins = plugins;
}

void PluginsConfigPage::opened()
{
    m_list->clear();
    for (const PluginLine &p : std::as_const(m_plugins)) {
        // "A&B&C" is listed as "AB&C".
        QString caption = Charset::fromWin1251(p.caption);
        // Only the first "&" is a shortcut mark.
        if (const qsizetype amp = caption.indexOf(QLatin1Char('&')); amp >= 0)
            caption.remove(amp, 1);
        auto *item = new QListWidgetItem(caption, m_list);
        item->setData(Qt::UserRole, p.index);
    }
    retranslated();
    if (m_list->count() > 0)
        m_list->setCurrentRow(0);
    // With no plugins there is no row to select, so this call is what disables the buttons and
    // actions.
    updateButtons();
}

void PluginsConfigPage::retranslated()
{
    // The count comes from the stored plugins, so it is right before the rows are built too.
    m_list->setToolTip(Tr("FormConfig", "Plugins: ") + QString::number(m_plugins.size()));
}

void PluginsConfigPage::updateButtons()
{
    QListWidgetItem *plugin = m_list->currentItem();
    const bool selected = plugin && plugin->isSelected();
    for (QWidget *w : {static_cast<QWidget *>(m_about), static_cast<QWidget *>(m_config)})
        w->setEnabled(selected);
    m_menuAbout->setEnabled(selected);
    m_menuConfig->setEnabled(selected);
}
