// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the DNS and RBL part takes from the engine: the settings it reads, the
// log it writes, the online state, and its own lists, cache and zone states.
// Made by app/ and passed to the lookups, the zone tests and the runtime hooks.
struct GlobalSettings;
struct ProcessState;
class DNSCacheClass;
class DnsServerLists;
class Logs;
class RBLServersClass;
class ZoneHealthTable;
class ZoneSupportCache;

struct DnsShared
{
    const GlobalSettings &settings;
    Logs &logs;
    ProcessState &state;
    DNSCacheClass &cache;
    RBLServersClass &zones;
    DnsServerLists &servers;
    ZoneHealthTable &health;
    ZoneSupportCache &support;
};
