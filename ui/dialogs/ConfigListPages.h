// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The configuration pages that edit lists besides settings: the DNS servers,
// the four e-mail and IP lists, and the RBL zones. Each works on the copies
// the dialog was filled with; nothing reaches the running program before OK.
#include "ConfigPage.h"

#include <QByteArrayList>
#include <QKeySequence>

class QListWidgetItem;
class QMenu;
class QRadioButton;
class TVSortGrid;
class TVSortGridView;

// "DNS": the system's and the user's servers, their order, the cache and the
// requests' time-out and retries.
class DnsConfigPage : public ConfigPage
{
public:
    explicit DnsConfigPage(ConfigTexts &texts);
    void fillLists(const ConfigurationLists &lists) override;
    void storeLists(ConfigurationLists &lists) const override;
    void opened() override;

    // What "R&escan" runs: the system's DNS servers with their stored flags.
    void setRescan(std::function<QList<DnsServerEntry>()> rescan) { m_rescan = std::move(rescan); }
    // An entry of the user DNS list: an IPv4 address with an optional ":port".
    static bool isDnsServerEntry(const QString &text);
    // The servers a zone may be told to skip: the stored system servers, then
    // the ticked user servers not yet among them.
    QByteArrayList zoneDnsServers() const;

    void userDnsAdd();
    void userDnsChange();
    void userDnsDelete();
    void userDnsMove(int by);
    void rescanDns();

private:
    void buildSystemServers(QVBoxLayout *left);
    void buildUserServers(QVBoxLayout *left);
    void buildRequestOptions(QVBoxLayout *right);
    void applyEnabling();
    void showUserDnsError(const QString &text);
    bool takeUserDnsText(QString *text);

    std::function<QList<DnsServerEntry>()> m_rescan;
    QByteArrayList m_storedSystemDns;
    QCheckBox *m_useWindows, *m_useUser, *m_useCache;
    QGroupBox *m_windowsGroup, *m_userGroup;
    QListWidget *m_windowsList, *m_userList;
    QPushButton *m_rescanButton;
    QLineEdit *m_userEdit;
    QLabel *m_userError;
    QRadioButton *m_userFirst, *m_windowsFirst;
    QSpinBox *m_ttl, *m_dnsTimeout, *m_dnsRetries;
};

// One of the four list pages: a sorted grid with Add, Delete, Edit (and
// Import for the e-mail lists) in its menu and on Ctrl with Insert, Delete
// and Enter.
class ListConfigPage : public ConfigPage
{
public:
    enum Kind
    {
        BlackEMail,
        WhiteEMail,
        BlackIP,
        WhiteIP
    };
    ListConfigPage(ConfigTexts &texts, Kind kind);
    void fillLists(const ConfigurationLists &lists) override;
    void storeLists(ConfigurationLists &lists) const override;
    void opened() override;
    void retranslated() override { setTitles(); }

    void add();
    void edit();
    void remove();
    void import();
    TVSortGrid *grid() const { return m_grid; }
    TVSortGridView *view() const { return m_view; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool isEMail() const { return m_kind == BlackEMail || m_kind == WhiteEMail; }
    bool isBlack() const { return m_kind == BlackEMail || m_kind == BlackIP; }
    QString entryCaption() const;
    void setTitles();
    bool hasEntries() const;
    void addRows(const QList<QStringList> &rows);
    QList<QStringList> rows() const;
    void updateMenus();

    const Kind m_kind;
    TVSortGrid *m_grid = nullptr;
    TVSortGridView *m_view = nullptr;
    QMenu *m_menu = nullptr;
    QAction *m_add = nullptr, *m_del = nullptr, *m_edit = nullptr, *m_import = nullptr;
    // The column that is empty exactly in the empty row: "String" or "IP/Mask".
    static constexpr int kKeyColumn = 1;
};

// "RBL Checking": the switch, the relays looked up, the DMARC verdict and the
// zones with their menu and keys.
class RblConfigPage : public ConfigPage
{
public:
    explicit RblConfigPage(ConfigTexts &texts);
    void fill(const GlobalSettings &s) override;
    void fillLists(const ConfigurationLists &lists) override { m_zones = lists.zones; }
    void storeLists(ConfigurationLists &lists) const override { lists.zones = m_zones; }
    void opened() override { fillZoneList(); }

    // The servers the zone window offers to skip (the DNS page's).
    void setDnsServers(std::function<QByteArrayList()> servers) { m_servers = std::move(servers); }
    // The working copy of the zones.
    const QList<RBLServerInfo> &zones() const { return m_zones; }
    void zoneAdd();
    void zoneEdit();
    void zoneDelete();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fillZoneList();
    void zoneItemChanged(QListWidgetItem *item);
    int selectedZone() const;
    void updateMenus();

    std::function<QByteArrayList()> m_servers;
    QList<RBLServerInfo> m_zones;
    bool m_filling = false;
    QCheckBox *m_rblUse, *m_hideDisabled;
    QListWidget *m_zoneList;
    QMenu *m_zoneMenu;
    QAction *m_zoneAdd, *m_zoneDelete, *m_zoneEdit;
};
