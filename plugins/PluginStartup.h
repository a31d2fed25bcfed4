// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The runtime's side of the plug-ins: the start-up step and the broadcasts
// that follow the account list and the online state. Main thread.
#include <QObject>
#include <QString>

class ExternalServersClass;
class Logs;
class PluginActions;
class TVPlugin;

namespace PluginStartup {

// Scans pluginsDir (may hold "%ProgramDir%"); when the scan succeeded loads
// every module and hands out the account list; then hands every plug-in the
// back interface. The number of initialised plug-ins.
int start(TVPlugin &plugins, PluginActions &actions, const ExternalServersClass &accounts,
          const QString &pluginsDir);

// SetAccounts broadcast whenever the account list or an account changes. The
// owner disconnects it before the accounts are released at exit: plug-ins are
// not to take the shut-down for the user deleting every account (and the
// account list outlives the manager).
QMetaObject::Connection followAccounts(TVPlugin &plugins, ExternalServersClass &accounts);

// The connector log line "PluginManager: SystemEvent for plugins" (in logs)
// and the SystemEvent broadcast; call when the online state changed.
void onlineChanged(TVPlugin &plugins, Logs &logs, bool online);

} // namespace PluginStartup
