#pragma once
// The running process without its windows: chooses its folders and settings,
// loads the accounts, runs the ticks that check mail and follow the online
// state, and writes everything back at the end. The same runtime runs under
// windows and with --headless.
#include "AppPaths.h"
#include "SettingsManager.h"
#include "SingleInstance.h"
#include "StatusFigures.h"

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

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
    };

    static constexpr int kGlobalTickMs = 1000;
    // Exit code of "--get-mail NAME" when no account has that name (1 is "no
    // running copy", 2 a bad command line).
    static constexpr int kExitNoSuchAccount = 3;

    explicit Runtime(Options options, QObject *parent = nullptr);
    ~Runtime() override;

    // False when another copy is running: the arguments went to it and this
    // process ends without writing settings.
    bool start();
    // A normal close: sessions dropped without QUIT, settings written (unless a
    // second instance). Idempotent.
    void shutdown();

    const AppPaths &paths() const { return m_paths; }
    SettingsManager &settingsManager() { return *m_settings; }
    bool isSecondInstance() const { return m_secondInstance; }
    Connector &connector() { return *m_connector; }
    Scheduler &scheduler() { return *m_scheduler; }
    QUEUE_CLASS &queue() { return *m_queue; }
    LocalServer &localServer() { return *m_localServer; }
    TVPlugin &plugins() { return *m_plugins; }
    PluginActions &pluginActions() { return *m_pluginActions; }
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

Q_SIGNALS:
    // The running copy was started again (the new copy's command line).
    void activationRequested(const QByteArrayList &arguments);
    void statusRefreshed(const StatusFigures &figures);
    void onlineChanged(bool online);
    // The start-up step ran; localServerError() tells whether the server listens.
    void startupDone();
    // The settings were read: windows made before may now restore theirs.
    void settingsLoaded();

private:
    // The steps of start(), in order.
    bool claimInstance();
    void prepareFolders();
    void createEngine();
    void connectStages();
    void readSettings();

    void startupStep();
    void globalTick();
    void changeOnline(bool online);

    Options m_options;
    AppPaths m_paths;
    std::unique_ptr<SettingsManager> m_settings;
    std::unique_ptr<OnlineWatch> m_ownWatch;
    OnlineWatch *m_watch = nullptr;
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
    QTimer m_startupTimer;
    QTimer m_globalTimer;
    qint64 m_idleTicks = 0;
    bool m_tickBusy = false;
    bool m_secondInstance = false;
    bool m_shutDown = false;
};
