// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The configuration dialog's entry, zone and import windows: each made on
// first use and reused, run modally over the caller's window.
#include "ConfigEditors.h"
#include "TFormMailListImport.h"

#include <QPointer>

#include <functional>

struct GlobalSettings;
class TFormEditIP;
class TFormEMailWhiteList;
class TFormServerInfo;

class ConfigEntryEditors : public ConfigEditors
{
public:
    // The IP editor's "&CIDR" box shows the setting each time it opens and
    // stores every tick or untick through these.
    ConfigEntryEditors(std::function<bool()> readUseCIDR, std::function<void(bool)> storeUseCIDR);
    // The same for the UseCIDR field of a settings record that outlives this.
    explicit ConfigEntryEditors(GlobalSettings &settings);
    ~ConfigEntryEditors() override;
    ConfigEntryEditors(const ConfigEntryEditors &) = delete;
    ConfigEntryEditors &operator=(const ConfigEntryEditors &) = delete;

    // How the import window asks for its file; the file dialog when unset.
    void setFileChooser(TFormMailListImport::FileChooser chooser);

    std::optional<IPEntryEdit> addIPEntry(QWidget *parent) override;
    std::optional<IPEntryEdit> editIPEntry(QWidget *parent, const QByteArray &entry,
                                           const QByteArray &comment) override;
    std::optional<EMailInfo> editEMailEntry(QWidget *parent, const QString &caption,
                                            const EMailInfo *existing) override;
    std::optional<RBLServerInfo> editZone(QWidget *parent, const RBLServerInfo *existing,
                                          const QByteArrayList &dnsServers) override;
    QList<EMailInfo> importAddresses(QWidget *parent, bool blackList) override;

private:
    TFormEditIP *ipWindow(QWidget *parent);
    std::optional<IPEntryEdit> runIP(TFormEditIP *window);

    std::function<bool()> m_readUseCIDR;
    std::function<void(bool)> m_storeUseCIDR;
    TFormMailListImport::FileChooser m_chooser;
    // A window goes with the window it was last opened over.
    QPointer<TFormEditIP> m_ip;
    QPointer<TFormEMailWhiteList> m_email;
    QPointer<TFormServerInfo> m_zone;
    QPointer<TFormMailListImport> m_import;
};
