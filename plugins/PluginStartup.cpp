// SPDX-License-Identifier: GPL-3.0-or-later
#include "PluginStartup.h"

#include "ExternalServersClass.h"
#include "Logs.h"
#include "PluginActions.h"
#include "TVPlugin.h"
#include "Translation.h"

namespace PluginStartup {

int start(TVPlugin &plugins, PluginActions &actions, const ExternalServersClass &accounts,
          const QString &pluginsDir)
{
    int loaded = 0;
    // A failed scan skips loading and the account list, but the back interface is still offered to
    // whatever modules are listed.
    if (plugins.ScanDirectory(pluginsDir)) {
        loaded = plugins.loadAll();
        plugins.broadcastAccounts(accounts);
    }
    plugins.broadcastBackInterface(actions.function());
    return loaded;
}

QMetaObject::Connection followAccounts(TVPlugin &plugins, ExternalServersClass &accounts)
{
    // accounts is also the context object, so the connection ends with it. plugins is captured by
    // reference and must stay alive until the connection is cut.
    return QObject::connect(&accounts, &ExternalServersClass::accountsChanged, &accounts,
                            [&plugins, &accounts] { plugins.broadcastAccounts(accounts); });
}

void onlineChanged(TVPlugin &plugins, Logs &logs, bool online)
{
    // Nobody to tell: no line about telling.
    bool loaded = false;
    // Listed modules that failed to initialise do not count, so the log line appears only when at
    // least one plug-in is initialised.
    for (int i = 0; i < plugins.count(); ++i)
        loaded = loaded || plugins.isInitialised(i);
    if (!loaded)
        return;
    logs.write(LogKind::Connector, "PluginManager:", TrDataModule("SystemEvent for plugins"));
    plugins.broadcastSystemEvent(online);
}

} // namespace PluginStartup
