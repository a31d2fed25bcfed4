// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The running process without its windows: chooses its folders and settings,
// loads the accounts, runs the ticks that check mail and follow the online
// state, and writes everything back at the end. The same runtime runs under
// windows and with --headless.
#include "AppPaths.h"
#include "ConfigurationState.h"
#include "Engine.h"
#include "SettingsManager.h"
#include "SingleInstance.h"
#include "StatusFigures.h"

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

class AccountPasswords;
class DesktopNotifier;
class OAuthTokenStore;
class RblHealthMonitor;
class Connector;
class LocalServer;
class PluginActions;
class ProcessingThreads;
class TVPlugin;
class OnlineWatch;
class QUEUE_CLASS;
class Scheduler;

class Runtime : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        bool headless = false;
        QString settingsArgument;
        QString executableDir;
        QByteArrayList arguments;
        // Replaces the machine's online state (tests).
        OnlineWatch *onlineWatch = nullptr;
        // Delay of the start-up step after the settings are read.
        int startupDelayMs = 100;
        // A settings file that exists but cannot be read ends the start
        // (kExitBadSettings) instead of running on the defaults: without
        // windows nobody would see that the accounts are missing.
        bool refuseUnreadableSettings = false;
        // Account passwords through the desktop keyring; off keeps them
        // scrambled in Account.cfg (tests that must not touch a keyring).
        bool useKeyring = true;
    };

    static constexpr int kGlobalTickMs = 1000;
    // Exit code of "--get-mail NAME" when no account has that name (1 is "no
    // running copy", 2 a bad command line).
    static constexpr int kExitNoSuchAccount = 3;
    // Exit code when the settings file cannot be read and
    // refuseUnreadableSettings is set; a service manager should not restart
    // the program for it, as the next start would fail the same way.
    static constexpr int kExitBadSettings = 4;

    explicit Runtime(Options options, QObject *parent = nullptr);
    ~Runtime() override;

    // False when another copy is running (the arguments went to it) or the
    // settings file was refused (startError() says why): this process ends
    // without writing settings.
    bool start();
    // Why start() refused to go on; empty when it did not.
    const QString &startError() const { return m_startError; }
    // A normal close: sessions dropped without QUIT, settings written (unless a
    // second instance). Idempotent.
    void shutdown();

    const AppPaths &paths() const { return m_paths; }
    Engine &engine() { return m_engine; }
    SettingsManager &settingsManager() { return *m_settings; }
    bool isSecondInstance() const { return m_secondInstance; }
    Connector &connector() { return *m_connector; }
    Scheduler &scheduler() { return *m_scheduler; }
    QUEUE_CLASS &queue() { return *m_queue; }
    LocalServer &localServer() { return *m_localServer; }
    TVPlugin &plugins() { return *m_plugins; }
    PluginActions &pluginActions() { return *m_pluginActions; }
    AccountPasswords &passwords() { return *m_passwords; }
    ProcessingThreads &processing() { return *m_processing; }
    // The settings file has been read (start() got that far).
    bool settingsReady() const { return m_settings && m_settings->restored(); }

    StatusFigures refreshStatus();
    // Handles a command line handed over by a second copy; the answer goes back
    // to it.
    HandOverReply handleArguments(const QByteArrayList &arguments);

    // Why the local server did not start at the start-up step; empty while it
    // listens (or before the step).
    const QString &localServerError() const { return m_localServerError; }
    // How to point a mail client at the local server, with the real port and
    // login names.
    QString mailClientHelp() const;

    // The configuration dialog's operations (main thread).
    // Copies of the lists, DNS servers and zones in use.
    ConfigurationLists configurationLists() const;
    // Rescans the system's DNS servers; their flags come from WinDNS.db.
    QList<DnsServerEntry> rescanSystemDns();
    // Replaces the four lists and the two DNS server lists and writes them:
    // EMailBlackList.db, EMailWhiteList.db, WhiteList.db, BlackList.db,
    // UserDNS.db and the flags of WinDNS.db. False with the failures in *error.
    bool replaceLists(const ConfigurationLists &lists, QString *error = nullptr);
    // The zone list in use becomes a copy of zones (saved with the settings).
    void replaceZones(const QList<RBLServerInfo> &zones);
    // Empties the DNS cache and deletes DNSCache.db.
    bool clearDnsCache();
    // Every account's Last box down to SaveLastNum copies, none when it is off;
    // the oldest go first.
    void trimLastBoxes();
    // The RegExp settings become the engine's default modifiers (X off).
    void applyRegExpDefaults();
    // The loaded plug-ins in load order.
    QList<PluginLine> pluginLines() const;

Q_SIGNALS:
    // The running copy was started again (the new copy's command line).
    void activationRequested(const QByteArrayList &arguments);
    void statusRefreshed(const StatusFigures &figures);
    void onlineChanged(bool online);
    // The start-up step ran; localServerError() tells whether the server listens.
    void startupDone();
    // The settings were read: windows made before may now restore theirs.
    void settingsLoaded();
    // The user clicked a desktop notification: the monitor is wanted.
    void monitorRequested();

private:
    // The steps of start(), in order.
    bool claimInstance();
    bool prepareFolders();
    void tightenPermissions();
    void createEngine();
    void connectStages();
    void readSettings();

    void startupStep();
    void globalTick();
    void changeOnline(bool online);
    void tellNewMail(int account);

    Options m_options;
    Engine m_engine;
    AppPaths m_paths;
    std::unique_ptr<SettingsManager> m_settings;
    std::unique_ptr<OnlineWatch> m_ownWatch;
    OnlineWatch *m_watch = nullptr;
    std::unique_ptr<OAuthTokenStore> m_tokenStore; // outlives the connector's token source
    std::unique_ptr<AccountPasswords> m_passwords;
    std::unique_ptr<DesktopNotifier> m_notifier; // none with --headless
    std::unique_ptr<QUEUE_CLASS> m_queue;
    std::unique_ptr<Connector> m_connector;
    std::unique_ptr<Scheduler> m_scheduler;
    std::unique_ptr<LocalServer> m_localServer;
    std::unique_ptr<ProcessingThreads> m_processing;
    std::unique_ptr<RblHealthMonitor> m_rblHealth;
    std::unique_ptr<TVPlugin> m_plugins;
    QMetaObject::Connection m_pluginAccountsLink;
    std::unique_ptr<PluginActions> m_pluginActions;
    SingleInstance *m_instance = nullptr;
    QString m_localServerError;
    QString m_startError;
    QTimer m_startupTimer;
    QTimer m_globalTimer;
    qint64 m_idleTicks = 0;
    bool m_tickBusy = false;
    bool m_secondInstance = false;
    bool m_shutDown = false;
};
