// SPDX-License-Identifier: GPL-3.0-or-later
#include "MainWindowBinding.h"

#include "AccountsBinding.h"
#include "Charset.h"
#include "ConfigurationBinding.h"
#include "Connector.h"
#include "ExternalServersClass.h"
#include "FiltersBinding.h"
#include "GlobalSettings.h"
#include "HelpBinding.h"
#include "LanguageBinding.h"
#include "LearningBinding.h"
#include "LocalServer.h"
#include "LogWindowBinding.h"
#include "MainTray.h"
#include "PluginActions.h"
#include "ProcessState.h"
#include "ProcessingThreads.h"
#include "Runtime.h"
#include "Scheduler.h"
#include "TFormMain.h"
#include "TLangChanger.h"
#include "Translation.h"
#include "TreePictures.h"

#include <QDir>
#include <QGuiApplication>
#include <QPointer>
#include <array>

namespace {

// The window's view choices, kept in the settings for the next start.
void keepViewChoices(TFormMain &window, GlobalSettings &s)
{
    // The window is both sender and context in each of these connections, so they end with it. The
    // lambdas hold the settings by reference, so that record has to live as long as the window can
    // still emit.
    QObject::connect(&window, &TFormMain::shownChanged, &window, [&s](TreePosition shown) {
        s.ViewedBox = shown.account;
        // Nothing shown: the part chosen last stays for the next account.
        if (shown.account >= 0)
            s.ViewedPart = int(shown.part);
    });
    // The flags are stored by account row, and the list may be shorter than the row being changed.
    // The gap is filled with true, so rows not yet touched count as expanded. With one flag stored
    // and account 3 collapsed, three are appended and the last is overwritten: rows 1 and 2 are
    // true, row 3 is false.
    QObject::connect(&window, &TFormMain::accountExpanded, &window, [&s](int account, bool on) {
        QList<bool> &expanded = s.TreeExpanded;
        while (expanded.size() <= account)
            expanded.append(true);
        expanded[account] = on;
    });
    QObject::connect(&window, &TFormMain::sortChosen, &window, [&s](int column, bool descending) {
        s.SortColumn = column;
        s.SortDirection = descending ? 1 : 0;
    });
    QObject::connect(&window, &TFormMain::columnWidthsChanged, &window,
                     [&s](const QList<int> &widths) {
                         auto &stored = s.MainGridColumns;
                         // Only positions present in both lists are copied, so neither a shorter
                         // nor a longer list of widths can run past an end.
                         for (size_t i = 0; i < stored.size() && i < size_t(widths.size()); ++i) {
                             // A width of zero or less leaves the stored one alone. Stored 120 and
                             // 80 with incoming 0 and 95 become 120 and 95.
                             if (widths[qsizetype(i)] > 0)
                                 stored[i] = widths[qsizetype(i)];
                         }
                     });
    QObject::connect(&window, &TFormMain::tableEncodingChosen, &window,
                     [&s](int encoding) { s.TableEncoding = encoding; });
}

// Called by BindMainWindow once the settings are read: straight away if they already are,
// otherwise on settingsLoaded. It gives the window its engine and saved state first, then connects
// the engine's signals, and lastly runs the other binders.
void attachEngine(Runtime &runtime, TFormMain &window)
{
    // Connected before attach and restoreSettings, so a view change the window signals during
    // those steps is written to the settings too.
    keepViewChoices(window, runtime.engine().settings());
    MainWindowEngine engine;
    engine.accounts = &runtime.engine().accounts();
    engine.queue = &runtime.queue();
    engine.connector = &runtime.connector();
    engine.scheduler = &runtime.scheduler();
    engine.pluginActions = &runtime.pluginActions();
    // The struct is a local that only carries pointers; the objects it points to stay with the
    // runtime.
    window.attach(engine);
    TreePictures::loadSkin(QDir(runtime.paths().homeDir).filePath(QStringLiteral("Glyphs")));
    // Read after loadSkin, and index 0 is touched only when the list has pictures. Otherwise the
    // first page keeps the icon it has.
    if (!TreePictures::dockTabs().isEmpty())
        window.pages()->setTabIcon(0, TreePictures::dockTabs()[0]);
    window.restoreSettings(runtime.settingsManager().file());
    // The window's placement joins the settings file whenever it is written.
    QPointer<TFormMain> guarded(&window);
    // The hook is held by the settings manager and may be called after the window is gone. The
    // guarded pointer is null by then, and the hook adds nothing.
    runtime.settingsManager().hooks().writeExtra = [guarded](IniFile &ini) {
        if (guarded)
            guarded->saveSettings(ini);
    };

    // Each handler below looks the row up when its signal arrives rather than keeping it, because
    // an account's row can change while its id does not. With the window as context, a signal
    // emitted in another thread is delivered in the window's own.
    Connector &connector = runtime.connector();
    // The connector names accounts by id; the window by their row.
    ExternalServersClass &listed = runtime.engine().accounts();
    QObject::connect(&connector, &Connector::progressChanged, &window,
                     [&window, &listed](AccountId account) {
                         const int index = listed.indexOf(account);
                         // Both tests are needed: the shown account is negative when nothing is
                         // shown, so an unlisted account's negative index could otherwise match
                         // it.
                         if (index >= 0 && index == window.shown().account)
                             window.refreshSessionPanel();
                     });
    QObject::connect(&connector, &Connector::boxChanged, &window,
                     [&window, &listed](AccountId account, MailBox box) {
                         // The refresh is requested for that one box, whether or not the account
                         // is the one shown.
                         if (const int index = listed.indexOf(account); index >= 0)
                             window.requestRefresh(index, box);
                     });
    // Three sources report queue changes, and each of them leads to the same full refresh.
    const auto refreshQueue = [&window] { window.refreshQueue(); };
    QObject::connect(&connector, &Connector::queueChanged, &window, refreshQueue);
    QObject::connect(&runtime.scheduler(), &Scheduler::queueChanged, &window, refreshQueue);
    QObject::connect(&runtime.localServer(), &LocalServer::queueChanged, &window, refreshQueue);
    QObject::connect(&runtime.processing(), &ProcessingThreads::accountChanged, &window,
                     [&window, &listed](AccountId id) {
                         const int account = listed.indexOf(id);
                         if (account < 0)
                             return;
                         // No box is named here, so the whole account is refreshed. The session
                         // panel follows only when it belongs to the shown account.
                         window.requestRefresh(account);
                         if (account == window.shown().account)
                             window.refreshSessionPanel();
                     });
    QObject::connect(&runtime.localServer(), &LocalServer::accountChanged, &window,
                     [&window, &listed](AccountId id) {
                         if (const int account = listed.indexOf(id); account >= 0)
                             window.requestRefresh(account);
                     });
    ExternalServersClass &accounts = runtime.engine().accounts();
    QObject::connect(&accounts, &ExternalServersClass::accountsChanged, &window,
                     [&window] { window.rebuildTree(); });
    // The account arrives as the int the window takes, so no id is looked up here.
    QObject::connect(&accounts, &ExternalServersClass::eventAdded, &window,
                     [&window](int account, const QList<QByteArray> &pieces) {
                         window.appendEvent(account, pieces);
                     });
    PluginActions &actions = runtime.pluginActions();
    // Actions already present are added by this loop, later ones by the actionAdded connection.
    // Captions are Windows-1251 bytes on both ways in and have to be decoded in both.
    for (int tag = 0; tag < actions.count(); ++tag)
        window.addPluginAction(tag, Charset::fromWin1251(actions.caption(tag)), actions.icon(tag));
    QObject::connect(&actions, &PluginActions::actionAdded, &window,
                     [&window](int tag, const QByteArray &caption, const QString &icon) {
                         window.addPluginAction(tag, Charset::fromWin1251(caption), icon);
                     });
    QObject::connect(&actions, &PluginActions::messagesChanged, &window,
                     [&window](int account) { window.refreshMessageList(account); });
    // The runtime is the context here, so the lambda cannot run once the runtime is destroyed.
    QObject::connect(&window, &TFormMain::settingsChanged, &runtime,
                     [&runtime] { runtime.settingsManager().writeAll(); });
    // The connections above report changes only, so the queue's present content is fetched once by
    // hand.
    window.refreshQueue();
    // The binders come after attach and restoreSettings, so they work on a window that has its
    // engine and its restored state.
    BindLogWindow(runtime, window);
    BindAccountCommands(runtime, window);
    BindHelpCommands(runtime, window);
    BindConfiguration(runtime, window);
    BindFilterEditor(runtime, window);
    BindLanguage(runtime, window);
    BindLearningCommands(runtime, window);
}

// Reads the error and the port afresh at each call, so it can simply be repeated after a language
// switch. An error replaces both the status text and its hint and is shown as it stands. Without
// one, a LocalPort of 8110 gives "Mail clients: localhost, port 8110" before translation.
void showLocalServerState(Runtime &runtime, TFormMain &window)
{
    const QString &error = runtime.localServerError();
    if (error.isEmpty()) {
        window.setLocalServerStatus(
            Tr("FormMain", "Mail clients: localhost, port %1")
                .arg(runtime.engine().settings().LocalPort),
            Tr("FormMain", "Help, \"How to connect your mail client\" tells the rest"));
    } else {
        window.setLocalServerStatus(error, error);
    }
}

} // namespace

// Connects at once what can work before the settings are loaded, and leaves the accounts, queue
// and plug-in wiring to attachEngine. The runtime has to outlive the window's use of it, since the
// handlers hold it by reference.
void BindMainWindow(Runtime &runtime, TFormMain &window)
{
    // The program ends when the main window's close is confirmed, never
    // because the last window shown closed: with the monitor in the tray the
    // close question itself is that window, and its No must keep it running.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(&runtime, &Runtime::activationRequested, &window,
                     [&window] { window.showFromTray(); });
    QObject::connect(&runtime, &Runtime::monitorRequested, &window,
                     [&window] { window.showFromTray(); });
    // The status bar: "Online"/"Offline", "DNS" while questions run, the summary;
    // the tray picture; every second the session panel's clock and the commands.
    QObject::connect(
        &runtime, &Runtime::statusRefreshed, &window, [&runtime, &window](const StatusFigures &f) {
            // "Online"/"Offline" as written in every language.
            window.setStatusPanels(runtime.engine().state().Online ? QStringLiteral("Online")
                                                                   : QStringLiteral("Offline"),
                                   f.dns ? Tr("FormMain", "DNS") : QString());
            // The flashing figure is reduced to on or off: 0 is steady, 1 or more flashes.
            window.setTrayState(f.picture, f.flashing > 0);
            window.refreshCaptions();
            window.refreshSessionPanel();
            window.updateCommands();
        });
    // The local server's state is set before startupShow, so the status is in place when the
    // window first appears.
    QObject::connect(&runtime, &Runtime::startupDone, &window, [&runtime, &window] {
        showLocalServerState(runtime, window);
        // Set once here, so said again in the language chosen later.
        if (TLangChanger *changer = WindowTranslator(window))
            QObject::connect(changer, &TLangChanger::languageSwitched, &window,
                             [&runtime, &window] { showLocalServerState(runtime, window); });
        window.startupShow();
        window.refreshMessageList();
    });
    // The help is asked from the runtime at each request instead of being kept, so it matches the
    // state at that moment.
    QObject::connect(&window, &TFormMain::mailClientHelpRequested, &runtime,
                     [&runtime, &window] { window.showMailClientHelp(runtime.mailClientHelp()); });
    // The window may be made before or after the runtime read the settings.
    if (runtime.settingsReady())
        attachEngine(runtime, window);
    else
        QObject::connect(&runtime, &Runtime::settingsLoaded, &window,
                         [&runtime, &window] { attachEngine(runtime, window); });
}
