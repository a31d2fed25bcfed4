// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The DNS part's pieces made for one test: its own settings, RBL log, online
// state, cache, zones, servers and zone states, never the process's.
#include "DNSCacheClass.h"
#include "DnsServers.h"
#include "DnsShared.h"
#include "GlobalSettings.h"
#include "Logs.h"
#include "ProcessState.h"
#include "RBLDNSThreadClass.h"
#include "RBLServersClass.h"
#include "RblHealth.h"

struct DnsParts
{
    DnsParts() { logs.setLimit(std::nullopt); }

    GlobalSettings settings;
    Logs logs;
    ProcessState state;
    DNSCacheClass cache{logs};
    RBLServersClass zones{logs};
    DnsServerLists servers{logs};
    ZoneHealthTable health;
    ZoneSupportCache support;

    DnsShared shared() { return shared(zones); }
    // The same with another list of zones in use.
    DnsShared shared(RBLServersClass &inUse)
    {
        return {settings, logs, state, cache, inUse, servers, health, support};
    }
};
