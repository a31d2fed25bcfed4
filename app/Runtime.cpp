// SPDX-License-Identifier: GPL-3.0-or-later
#include "Runtime.h"

#include "AccountPasswords.h"
#include "Charset.h"
#include "Connector.h"
#include "DesktopNotifier.h"
#include "DnsRuntime.h"
#include "ExternalServersClass.h"
#include "FilingJournal.h"
#include "FilterLists.h"
#include "FiltersClass.h"
#include "GlobalSettings.h"
#include "HeaderText.h"
#include "LanguageFile.h"
#include "LearnCommands.h"
#include "LocalServer.h"
#include "Logs.h"
#include "MailClientSetup.h"
#include "MailProviders.h"
#include "OAuthTokenSource.h"
#include "OnlineWatch.h"
#include "PluginActions.h"
#include "PluginStartup.h"
#include "ProcessState.h"
#include "ProcessingThreads.h"
#include "QUEUE_CLASS.h"
#include "RblHealthMonitor.h"
#include "RegExp.h"
#include "RuntimeConnectorStages.h"
#include "Scheduler.h"
#include "SingleInstance.h"
#include "StoreAccess.h"
#include "StoreRepair.h"
#include "StoredFiles.h"
#include "TVPlugin.h"
#include "Translation.h"
#include "UserPrompt.h"
#include "WhiteBlackLists.h"

#include <QDir>
#include <QFile>

namespace {
// The idle counter wraps after this many offline-and-idle refreshes.
constexpr qint64 kIdleTicksWrap = 3600000;
} // namespace

// Only ties the two timers to their steps. Folders, settings and the engine's parts wait for
// start(), which can fail and report it.
Runtime::Runtime(Options options, QObject *parent) : QObject(parent), m_options(std::move(options))
{
    m_startupTimer.setSingleShot(true);
    connect(&m_startupTimer, &QTimer::timeout, this, &Runtime::startupStep);
    connect(&m_globalTimer, &QTimer::timeout, this, &Runtime::globalTick);
}

// For an owner that never called shutdown(); after an earlier call m_shutDown makes this do
// nothing.
Runtime::~Runtime()
{
    shutdown();
}

// The order matters. The claim comes before any folder is touched, connectStages() needs the
// connector from createEngine(), and readSettings() hands on the token store made in
// connectStages(). The timers start last, when what their steps use exists. After false,
// m_secondInstance tells a failed claim from a refused settings file, which leaves its text in
// m_startError.
bool Runtime::start()
{
    m_engine.logs().setEchoToStderr(m_options.headless);
    if (!claimInstance() || !prepareFolders())
        return false;
    createEngine();
    connectStages();
    readSettings();
    m_globalTimer.start(kGlobalTickMs);
    m_startupTimer.start(m_options.startupDelayMs);
    return true;
}

bool Runtime::claimInstance()
{
    m_instance = new SingleInstance(this);
    if (!m_instance->claim(m_options.arguments)) {
        m_secondInstance = true;
        return false;
    }
    m_instance->setHandler([this](const QByteArrayList &a) { return handleArguments(a); });
    return true;
}

bool Runtime::prepareFolders()
{
    Logs &logs = m_engine.logs();
    m_paths.homeDir = AppPaths::findHomeDirectory(m_options.executableDir);
    const SettingsChoice choice =
        AppPaths::chooseSettingsFile(m_paths.homeDir, m_options.settingsArgument);
    // Tested before the folders below are made or closed to others, so a refused start changes
    // none of them. A missing file is no refusal: the start goes on with the defaults.
    if (m_options.refuseUnreadableSettings) {
        QFile file;
        QString why;
        if (StoredFiles::openForLoad(file, choice.settingsFile, kSettingsFileLimit, &why) ==
            StoredFiles::LoadStatus::Refused) {
            m_startError =
                QStringLiteral("can't read the settings file %1: %2").arg(choice.settingsFile, why);
            return false;
        }
    }
    makePrivateDir(m_paths.homeDir);
    makePrivateDir(m_paths.pluginsDir());
    logs.setWriteThroughDir(m_paths.homeDir);
    // The chosen language first, so that every text from here on is in it.
    LanguageState::instance().start(
        LanguageFiles::searchDirectories(m_paths.homeDir, m_options.executableDir), m_paths.homeDir,
        Charset::fromWin1251(SettingsManager::readLanguage(m_paths)));
    logs.write(LogKind::Connector, TrDataModule("Start in Offline mode"));
    StoredFiles::setReporter([&logs = m_engine.logs()](const QByteArray &line) {
        logs.write(LogKind::Connector, line);
    });

    if (!choice.missingFile.isEmpty()) {
        UserPrompt::error(
            Tr("FormMain", "Error open config file"),
            FillPlaceholders(Tr("FormMain", "File %1 not found!\nUsing default configuration."),
                             {choice.missingFile}));
    }
    m_paths.settingsFile = choice.settingsFile;
    m_paths.dataDir = choice.dataDir;
    // Unlike a refused settings file, a failure here is only logged and the start goes on.
    if (!m_paths.createDirectories()) {
        logs.write(LogKind::Connector, TrDataModule("Can't create the data folders in ") +
                                           QFile::encodeName(m_paths.dataDir));
    }
    tightenPermissions();
    // Assigned only now that the home folder, the settings file and the data folder are all known;
    // a later change to m_paths would have to be passed on again.
    m_engine.paths() = m_paths;
    DnsRuntime::loadAtStart(m_engine.dns(), m_paths);
    return true;
}

// Older versions left folders 0755 and files 0644: other local users could
// read the mail, the lists and which mail arrived. Done before anything is read.
void Runtime::tightenPermissions()
{
    int changed = makePrivateTree(m_paths.homeDir);
    // A settings file named elsewhere shares its folder with other things:
    // only what is ours there is closed.
    if (QDir(m_paths.dataDir) != QDir(m_paths.homeDir)) {
        changed += makePrivateTree(m_paths.dbDir());
        changed += makePrivateTree(m_paths.mailDataDir());
        changed += makePrivateTree(m_paths.settingsFile);
    }
    if (changed > 0)
        m_engine.logs().write(
            LogKind::Connector,
            FillPlaceholders(TrDataModule("Closed %1 files and folders under %2 to other users"),
                             {QByteArray::number(changed), QFile::encodeName(m_paths.homeDir)}));
}

// The queue, the connector, the scheduler and the local server, tied together.
void Runtime::createEngine()
{
    ExternalServersClass &accounts = m_engine.accounts();
    // Given as a function because the settings are read later, in readSettings(): a number taken
    // here would stay at its default.
    accounts.setEventLimit([&settings = m_engine.settings()] { return settings.logLimit(); });
    // Made in order of need: the connector takes the queue, and the scheduler takes both.
    m_queue = std::make_unique<QUEUE_CLASS>(accounts);
    m_connector = std::make_unique<Connector>(accounts, *m_queue, m_engine.connector());
    m_scheduler =
        std::make_unique<Scheduler>(accounts, *m_queue, *m_connector, m_engine.connector());
    m_localServer = std::make_unique<LocalServer>(
        accounts, m_engine.localServer(),
        LocalServer::Hooks{[this](AccountId a) { return m_queue->IsQueued(a); },
                           [this](AccountId a) { m_queue->Enqueue(a); }, AskRepair});
    connect(m_localServer.get(), &LocalServer::clientsChanged, this, [this] { refreshStatus(); });
    connect(m_localServer.get(), &LocalServer::queueChanged, m_scheduler.get(),
            &Scheduler::queueChanged);
    // Installed before readSettings() brings in the accounts, and ahead of the next register hook,
    // which works on loaded stores.
    StoreAccess::installAccountHooks(accounts, AskRepair);
    // With the stores loaded and before the local server can let a client at
    // the Inbox: a message a crash left both filed and in Processing would
    // otherwise be collected, then filed again.
    accounts.addRegisterHook([this](ServerInfo &a) { SettleFilingLeftovers(a, m_engine.logs()); });
    accounts.addReleaseHook([this](ServerInfo &a) { m_connector->releaseAccount(a); });

    if (m_options.onlineWatch) {
        // A watch given from outside is not owned here and must last as long as the global timer
        // ticks. The default one belongs to m_ownWatch.
        m_watch = m_options.onlineWatch;
    } else {
        m_ownWatch = std::make_unique<InterfaceOnlineWatch>();
        m_watch = m_ownWatch.get();
    }
}

// What the connector asks of the filters, the processing threads (with their
// RBL lookups) and the plug-ins.
void Runtime::connectStages()
{
    ExternalServersClass &accounts = m_engine.accounts();
    LoadEditFilters(m_engine.editFilters(), m_paths);
    InstallFilterRenameListener(accounts, m_engine.filters(), m_engine.editFilters(), m_paths);
    FilterEnvironment filterEnv;
    filterEnv.log = [&logs = m_engine.logs()](const QByteArray &prefix, const QByteArray &line) {
        logs.write(LogKind::Connector, prefix, line);
    };
    filterEnv.listFileDirs = DefaultListFileDirs(m_paths);
    // Filled step by step through this pointer and handed to the connector once complete. The move
    // at the hand-over leaves it empty, so nothing can be set through it afterwards.
    auto stages = std::make_shared<RuntimeConnectorStages>(accounts);
    stages->setFilters(MakeFilterEvaluator(m_engine.filters(), accounts, std::move(filterEnv)));
    m_processing = std::make_unique<ProcessingThreads>(accounts, m_engine.processing());
    stages->setProcessing(m_processing.get());
    // The refresh is queued to this object's thread, whichever thread the lookup reports from:
    // refreshStatus() changes m_idleTicks and the session counters without a lock.
    m_processing->setRblLookup(DnsRuntime::makeRblLookup(m_engine.dns(), [this] {
        QMetaObject::invokeMethod(
            this, [this] { refreshStatus(); }, Qt::QueuedConnection);
    }));
    stages->setDnsRefresh([this] { DnsRuntime::rescanSystemServers(m_engine.dns(), m_paths); });
    m_rblHealth = DnsRuntime::makeHealthMonitor(m_engine.dns());
    // The plug-in actions and the processing stage are both built on *m_plugins, so it has to be
    // the last of them to go; shutdown() keeps to that order.
    m_plugins = std::make_unique<TVPlugin>(m_engine.logs(), m_paths.homeDir);
    m_pluginActions = std::make_unique<PluginActions>(*m_plugins);
    m_processing->setPlugins(std::make_shared<PluginProcessingStage>(*m_plugins));
    stages->setPlugins(m_plugins.get());
    m_processing->setEndOfCheckAction([this](AccountId a) { m_connector->runEndOfCheckAction(a); });
    accounts.addReleaseHook([this](ServerInfo &a) { m_processing->ReleaseAccount(a); });
    m_connector->setStages(std::move(stages));
    // OAuth2 accounts: providers from OAuth2.ini, tokens in the keyring (or
    // the owner-only file beside it when no keyring answers).
    m_tokenStore = std::make_unique<OAuthTokenStore>(
        m_paths.homeDir + QStringLiteral("/OAuth2Tokens.json"), m_engine.logs());
    // The source holds a reference to the store, so m_tokenStore must last as long as the source
    // is in use. AccountPasswords gets the same store in readSettings().
    m_connector->setTokenSource(std::make_shared<OAuthTokenSource>(
        MailProviders::files(m_paths.homeDir, m_options.executableDir), *m_tokenStore));
    if (!m_options.headless) {
        m_notifier = std::make_unique<DesktopNotifier>();
        connect(m_notifier.get(), &DesktopNotifier::activated, this, &Runtime::monitorRequested);
        // The signal carries an account id, while tellNewMail() wants an index. It is looked up
        // when the check ends, because the place in the list may have changed since the check
        // began.
        connect(m_connector.get(), &Connector::checkEnded, this,
                [this](AccountId account) { tellNewMail(m_engine.accounts().indexOf(account)); });
    }
    m_engine.lists().load(m_paths.dbDir());
}

// Config.ini with the filters and the accounts; then what follows from it.
void Runtime::readSettings()
{
    Logs &logs = m_engine.logs();
    GlobalSettings &settings = m_engine.settings();
    m_settings = std::make_unique<SettingsManager>(m_paths, settings, m_engine.accounts());
    m_passwords =
        std::make_unique<AccountPasswords>(m_engine.accounts(), logs, m_options.useKeyring);
    m_passwords->setTokenStore(m_tokenStore.get());
    // The hooks have to be in place before readAll(); set after it, they would miss that read.
    DnsRuntime::installSettingsHooks(m_engine.dns(), m_settings->hooks());
    m_settings->hooks().loadFilters = [this] { LoadFilters(m_engine.filters(), m_paths); };
    if (!m_settings->readAll()) {
        logs.write(LogKind::Connector,
                   FillPlaceholders(TrDataModule("Can't read %1, using default configuration"),
                                    {QFile::encodeName(m_paths.settingsFile)}));
    }
    // Before the first check can start: it needs the passwords.
    m_passwords->loadAll();
    // Applied only after the read, so lines logged up to here followed the limits the log had
    // before.
    logs.setLimit(settings.logLimit());
    logs.setWriteThrough(settings.AutoSaveLogs);
    logs.setDebugMode(settings.DebugMode);
    // Header text without a charset is read in the encoding the user chose.
    SetTableEncoding(settings.TableEncoding);
    // Goes out while start() is still running: a listener must be connected before start() is
    // called. The scheduler and the local server are not running yet.
    Q_EMIT settingsLoaded();
}

// Runs once, startupDelayMs after start(). A local server that can't start doesn't hold up the
// rest: the plug-ins start and startupDone goes out, and only then is the error shown, since a box
// may wait for the user.
void Runtime::startupStep()
{
    applyRegExpDefaults();
    DnsRuntime::expireCache(m_engine.dns());
    m_rblHealth->start();
    // Set before the scheduler starts, so that whatever it sets off finds the flag in place.
    m_engine.state().StartupDone = true;
    m_scheduler->start();
    refreshStatus();
    // Started only now, with the accounts loaded and the leftovers of a crash settled by the
    // register hook.
    const bool listening = m_localServer->Start(m_engine.settings().LocalPort);
    // Kept for mailClientHelp() as well; empty while the server listens.
    m_localServerError = listening ? QString() : Charset::fromWin1251(m_localServer->startError());
    ExternalServersClass &accounts = m_engine.accounts();
    PluginStartup::start(*m_plugins, *m_pluginActions, accounts, m_paths.pluginsDir());
    m_pluginAccountsLink = PluginStartup::followAccounts(*m_plugins, accounts);
    Q_EMIT startupDone();
    if (!listening) {
        // Without the server the mail client has nothing to collect from: say
        // it once, in a box (the log, without windows) and in the status bar.
        UserPrompt::error(Tr("FormMain", "Local server"), m_localServerError);
    }
}

QString Runtime::mailClientHelp() const
{
    return MailClientSetupText(m_engine.settings().LocalPort, m_localServerError,
                               MailClientLogins(m_engine.accounts()));
}

void Runtime::tellNewMail(int account)
{
    ExternalServersClass &accounts = m_engine.accounts();
    // m_notifier is null without windows, and the account may have left the list by the time its
    // check ended.
    if (!m_notifier || !m_engine.settings().DesktopNotifications || !accounts.IsValidIndex(account))
        return;
    const ServerInfo &a = accounts.At(account);
    // With CheckFiled 3 and CheckSpam 2 both numbers go into the text; with CheckFiled 0 no notice
    // comes, whatever CheckSpam holds.
    if (a.CheckFiled <= 0)
        return;
    m_notifier->notify(DesktopNotifier::summaryText(),
                       DesktopNotifier::bodyText(a.Settings.Name, a.CheckFiled, a.CheckSpam));
}

void Runtime::globalTick()
{
    // If a step below runs an event loop of its own, the timer can fire again inside it. Such a
    // tick is dropped, not made up for later.
    if (m_tickBusy)
        return;
    m_tickBusy = true;
    const bool online = m_watch->isOnline();
    // Acts on a change only: from an offline state, the readings false, true, true call
    // changeOnline() once.
    if (online != m_engine.state().Online)
        changeOnline(online);
    refreshStatus();
    m_tickBusy = false;
}

void Runtime::changeOnline(bool online)
{
    // Set first, because refreshStatus() takes the tray picture from it and the next tick compares
    // with it.
    m_engine.state().Online = online;
    DnsRuntime::rescanSystemServers(m_engine.dns(), m_paths);
    // As written in every language: scripts watching the log look for these.
    m_engine.logs().write(LogKind::Connector, online ? "Online" : "Offline");
    refreshStatus();
    PluginStartup::onlineChanged(*m_plugins, m_engine.logs(), online);
    m_rblHealth->onlineChanged(online);
    Q_EMIT onlineChanged(online);
    // Accounts checked "at startup/connect" are queued at every change.
    ExternalServersClass &accounts = m_engine.accounts();
    for (int i = 0; i < accounts.Count(); ++i) {
        ServerInfo &a = accounts.At(i);
        if (!a.Settings.Startup)
            continue;
        // The epoch makes the last check look long past. An account already waiting keeps its
        // place and is not queued a second time.
        a.LastCheck = QDateTime::fromMSecsSinceEpoch(0);
        if (!m_queue->IsQueued(a.Id))
            m_queue->Enqueue(a.Id);
    }
}

// Counts the waiting mail, works out the tray picture and sends both to the listeners. With 3
// messages waiting in one account and 2 in another, and TrayFlash on only in the second, total is
// 5 and flashing is 2. It also moves the idle counter, so calls from outside the timer count there
// too.
StatusFigures Runtime::refreshStatus()
{
    ProcessState &state = m_engine.state();
    StatusFigures f;
    const ExternalServersClass &accounts = m_engine.accounts();
    for (int i = 0; i < accounts.Count(); ++i) {
        const int n = StoreAccess::waitingCount(accounts.At(i));
        f.total += n;
        if (accounts.At(i).Settings.TrayFlash)
            f.flashing += n;
    }
    f.dns = state.DnsQueriesInFlight > 0;
    // Corrected in the shared state itself, not just for the picture: from -1, the next session
    // would bring the counter to 0 and go unseen.
    if (state.ActiveConnectorSessions < 0)
        state.ActiveConnectorSessions = 0;
    if (state.ActiveLocalClients < 0)
        state.ActiveLocalClients = 0;
    const bool connectors = state.ActiveConnectorSessions > 0;
    const bool clients = state.ActiveLocalClients > 0;
    f.picture = TrayPicture(connectors, clients, state.Online, f.dns);
    // The && stops at the first false part, so m_idleTicks grows only on refreshes that find the
    // machine offline with no session and no client. Other refreshes leave it where it is instead
    // of starting it over. At the limit it returns to 0 and the DNS cache is expired.
    if (!connectors && !clients && !state.Online && ++m_idleTicks >= kIdleTicksWrap) {
        m_idleTicks = 0;
        DnsRuntime::expireCache(m_engine.dns());
    }
    Q_EMIT statusRefreshed(f);
    return f;
}

// Answers the arguments that another copy hands over. Batch learning is tried first, then
// --get-mail; anything else goes out as activationRequested, for the windows to act on.
HandOverReply Runtime::handleArguments(const QByteArrayList &arguments)
{
    if (LearnCommands::isBatch(arguments)) {
        const GlobalSettings &s = m_engine.settings();
        return LearnCommands::answer(m_engine.classifier(),
                                     Thresholds{s.LearningUnsure, s.LearningSpam}, arguments);
    }
    const qsizetype at = arguments.indexOf("--get-mail");
    if (at < 0) {
        Q_EMIT activationRequested(arguments);
        return {};
    }
    // --get-mail at the end of the line, or with an empty name after it, stands for all accounts;
    // --get-mail Work asks for that one alone.
    const QByteArray name = at + 1 < arguments.size() ? arguments[at + 1] : QByteArray();
    if (name.isEmpty()) {
        m_scheduler->getMailForAll();
        return {};
    }
    const ExternalServersClass &accounts = m_engine.accounts();
    const int index = accounts.IndexOf(name);
    if (index < 0) {
        QByteArray known;
        for (int i = 0; i < accounts.Count(); ++i)
            known += (i ? ", " : "") + accounts.At(i).Settings.Name;
        // The text is made twice: the reply to the other copy stays in English, while the log line
        // below goes through TrDataModule.
        const QByteArray rest =
            known.isEmpty() ? QByteArray("; there are no accounts") : "; known accounts: " + known;
        m_engine.logs().write(LogKind::Connector,
                              TrDataModule("Get mail: no account named ") + name + "; " +
                                  (known.isEmpty() ? TrDataModule("there are no accounts")
                                                   : TrDataModule("known accounts: ") + known));
        // The name comes from the other copy's command line, the rest from the
        // account list.
        return {kExitNoSuchAccount, QStringLiteral("no account named ") +
                                        QString::fromLocal8Bit(name) + Charset::fromWin1251(rest)};
    }
    m_scheduler->getMail(m_engine.accounts().idOf(index));
    return {};
}

// Stops what could begin new work, then saves, then takes the parts down, users before what they
// use. m_shutDown is set at once, so a second call does nothing. It may follow a start() that gave
// up early, which is why the pointers are tested.
void Runtime::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    m_globalTimer.stop();
    m_startupTimer.stop();
    if (m_scheduler)
        m_scheduler->stop();
    m_rblHealth.reset(); // a test round in progress gives up
    // Without m_settings the settings were never read, and saving would put defaults in their
    // place. A copy whose claim failed leaves the files to the one that is running.
    if (m_secondInstance || !m_settings)
        return;
    if (m_localServer)
        m_localServer->Stop();
    // The DNS cache first, then the settings: the order of a normal close.
    DnsRuntime::writeCacheAtExit(m_engine.dns());
    // A settings file unread at start was reported then, and is left alone.
    if (!m_settings->writeAll() && !StoredFiles::isUnreadable(m_paths.settingsFile)) {
        m_engine.logs().write(LogKind::Connector, TrDataModule("Can't write ") +
                                                      QFile::encodeName(m_paths.settingsFile));
    }
    // Every account is released; running sessions end without QUIT.
    ExternalServersClass &accounts = m_engine.accounts();
    // Cut before the accounts go, or the plug-ins would follow each removal during the close.
    QObject::disconnect(m_pluginAccountsLink);
    // The release hooks call m_connector and m_processing, so both must still exist here. Clearing
    // the hooks comes next, before either is reset, so that none is left pointing at a part that
    // is gone.
    accounts.RemoveAll();
    accounts.clearHooks();
    m_connector.reset();
    m_localServer.reset();
    // The threads are gone; then what points into the plug-in modules, then the modules.
    m_processing.reset();
    m_pluginActions.reset();
    m_plugins.reset();
}
