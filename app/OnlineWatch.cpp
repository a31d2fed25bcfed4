// SPDX-License-Identifier: GPL-3.0-or-later
#include "OnlineWatch.h"

#include <QNetworkInterface>

// Judges by the local interfaces alone, so true means that one outside loopback is up, running and
// has an address, not that a server can be reached; the first match ends the search.
bool InterfaceOnlineWatch::isOnline()
{
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &i : interfaces) {
        const auto flags = i.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) ||
            (flags & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry &e : i.addressEntries()) {
            if (!e.ip().isLoopback() && !e.ip().isNull())
                return true;
        }
    }
    return false;
}
