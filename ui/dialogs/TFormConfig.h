// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "Configuration": the global settings, the IP and e-mail lists, the DNS
// servers, the RBL zones, the loaded plug-ins and the language, each on a page
// chosen in the tree on the left. The dialog works on copies: nothing reaches
// the running program before OK, and the binding applies what it hands back.
#include "ConfigTexts.h"
#include "ConfigurationState.h"
#include "GlobalSettings.h"
#include "LanguageChoice.h"
#include "SettingBindings.h"

#include <QDateTime>
#include <QDialog>
#include <QMap>
#include <QPointer>
#include <array>
#include <functional>

class Classifier;
class ConfigEditors;
class ConfigPage;
class QAbstractButton;
class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class QTimeEdit;
class QTreeWidget;
class TVSortGrid;
class TVSortGridView;

class TFormConfig : public QDialog
{
    Q_OBJECT
public:
    // The tree's nodes in display order; each shows the page of its number.
    enum Page
    {
        GeneralPage,
        LanguagePage,
        RegExpPage,
        ConnectionPage,
        ConnectorPage,
        DnsPage,
        EMailListsPage,
        BlackEMailPage,
        WhiteEMailPage,
        IPListsPage,
        BlackIPPage,
        WhiteIPPage,
        RblPage,
        SystemFiltersPage,
        LearningPage,
        ServerPage,
        PluginsPage,
        PageCount
    };

    explicit TFormConfig(QWidget *parent = nullptr);
    ~TFormConfig() override;

    void retranslate();
    // The entry, zone and import windows; null: Add, Edit and Import do nothing.
    void setEditors(ConfigEditors *editors) { m_editors = editors; }
    // The language files found; the list shows "Internal (English)" first.
    void setLanguages(const QList<LanguageChoice> &languages, const QString &currentFileName);
    // What "R&escan" runs: the system's DNS servers with their stored flags.
    void setRescan(std::function<QList<DnsServerEntry>()> rescan) { m_rescan = std::move(rescan); }
    // The learning filter the "Learning" page shows and can reset.
    void setClassifier(std::function<Classifier *()> source);
    // The moment "&Show sample" starts from (tests fix it).
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }

    // Before showing: every control from the settings, the copies of the lists.
    void fill(const GlobalSettings &settings, const ConfigurationLists &lists,
              const QList<PluginLine> &plugins);
    // The dialog's values written into settings (the fields it has only).
    void store(GlobalSettings &settings) const;
    // The lists as the pages hold them (grids in display order).
    ConfigurationLists lists() const;
    // The local port was changed since the dialog was shown (even back again).
    bool localPortChanged() const;

    // The ten lines "&Show sample" shows, from now back nine days.
    QString sampleText(const QDateTime &now) const;
    // An entry of the user DNS list: an IPv4 address with an optional ":port".
    static bool isDnsServerEntry(const QString &text);

    // Applying, step 2: the restart notice for the built-in English, or the
    // chosen language file (languageChosen).
    void applyLanguage();

    void showPage(int page);
    int currentPage() const;

    // The commands of the list pages (menus, keys and tests).
    void gridAdd(Page page);
    void gridEdit(Page page);
    void gridDelete(Page page);
    void gridImport(Page page);
    TVSortGrid *grid(Page page) const;
    TVSortGridView *gridView(Page page) const;
    void zoneAdd();
    void zoneEdit();
    void zoneDelete();
    void userDnsAdd();
    void userDnsChange();
    void userDnsDelete();
    void userDnsMove(int by);
    void rescanDns();
    void showSample();

    // The working copy of the zones.
    const QList<RBLServerInfo> &zones() const { return m_zones; }

public Q_SLOTS:
    void accept() override;

Q_SIGNALS:
    // Applying step 2: a language file was chosen (even the one in use), or
    // empty for the built-in English when it differs from the opening one.
    void languageChosen(const QString &fileName);
    void pluginAboutRequested(int index);
    void pluginConfigRequested(int index);

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct ListGrid;

    QWidget *buildPage(Page page);
    QWidget *buildDns();
    QWidget *buildGrid(Page page);
    QWidget *buildRbl();
    QWidget *inertPage(const char *name);
    // A page of its own class: filled, stored and checked with the others.
    QWidget *addPage(Page page, ConfigPage *object);

    // Registers a control's fixed text (and hint) for retranslate().
    template <class W> W *named(W *w, const char *name, const char *text = nullptr);
    void hint(QWidget *w, const char *text);
    QAction *menuAction(QMenu *menu, const QByteArray &name, const char *text, QKeySequence key);

    void applyEnabling();
    void fillGrid(Page page);
    void setGridTitles(Page page);
    bool gridHasEntries(Page page) const;
    void addGridRows(Page page, const QList<QStringList> &rows);
    void fillZoneList();
    void zoneItemChanged(QListWidgetItem *item);
    int selectedZone() const;
    QByteArrayList zoneDnsServers() const;
    void showUserDnsError(const QString &text);
    bool takeUserDnsText(QString *text);
    void updateMenus();

    ConfigEditors *m_editors = nullptr;
    std::function<QList<DnsServerEntry>()> m_rescan;
    std::function<QDateTime()> m_now;
    QList<RBLServerInfo> m_zones;
    ConfigurationLists m_lists; // as filled; the grids and lists hold the edits
    QByteArrayList m_storedSystemDns;
    bool m_debugMode = false;
    bool m_filling = false;

    ConfigTexts m_texts;
    // The controls of the pages that are not classes of their own yet.
    SettingBindings m_settings;
    std::array<ConfigPage *, PageCount> m_pageObjects{};

    QTreeWidget *m_tree = nullptr;
    QStackedWidget *m_pages = nullptr;
    QPushButton *m_ok = nullptr;
    QPushButton *m_cancel = nullptr;
    std::array<ListGrid *, PageCount> m_grids{};

    // DNS
    QCheckBox *m_useWindows, *m_useUser, *m_useCache;
    QGroupBox *m_windowsGroup, *m_userGroup;
    QListWidget *m_windowsList, *m_userList;
    QPushButton *m_rescanButton;
    QLineEdit *m_userEdit;
    QLabel *m_userError;
    QRadioButton *m_userFirst, *m_windowsFirst;
    QSpinBox *m_ttl, *m_dnsTimeout, *m_dnsRetries;
    // RBL
    QCheckBox *m_rblUse, *m_hideDisabled;
    QListWidget *m_zoneList;
    QMenu *m_zoneMenu;
    QAction *m_zoneAdd, *m_zoneDelete, *m_zoneEdit;
};
