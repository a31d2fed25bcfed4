// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The process-wide parts, in one place: the settings, the logs, the lists, the
// filters, the DNS cache and zones, the accounts, the process state and the
// prompt. The runtime makes one and hands its parts down through constructors
// and the seams of the layers below (ProcessingShared, the connector's and the
// local server's environments), so that no deep layer reaches for a global.
// Parts not yet handed down everywhere are still also reachable through their
// instance(); the README's Layout section lists them.
#include "ConnectorEnvironment.h"
#include "DnsShared.h"
#include "LocalServer.h"
#include "MessageProcessor.h"

#include <memory>
#include <mutex>

class Classifier;
struct AppPaths;

class DNSCacheClass;
class DnsServerLists;
class EditFiltersClass;
class ExternalServersClass;
class FiltersClass;
class Logs;
class RBLServersClass;
class UserPrompt;
class WhiteBlackLists;
class ZoneHealthTable;
class ZoneSupportCache;
struct GlobalSettings;
struct ProcessState;

class Engine
{
public:
    Engine();
    ~Engine();
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    // The parts are made with the engine, in the order of the members below.
    AppPaths &paths() const { return m_paths; }
    GlobalSettings &settings() const { return m_settings; }
    Logs &logs() const { return m_logs; }
    WhiteBlackLists &lists() const { return m_lists; }
    FiltersClass &filters() const { return m_filters; }
    // The filters being edited (the editor's filter file).
    EditFiltersClass &editFilters() const { return m_editFilters; }
    DNSCacheClass &dnsCache() const { return m_dnsCache; }
    RBLServersClass &zones() const { return m_zones; }
    // The user's and the system's DNS servers.
    DnsServerLists &dnsServers() const { return m_dnsServers; }
    ZoneHealthTable &zoneHealth() const { return m_zoneHealth; }
    // What each zone answers (A, TXT), learnt by the lookups.
    ZoneSupportCache &zoneSupport() const { return m_zoneSupport; }
    ExternalServersClass &accounts() const { return m_accounts; }
    ProcessState &state() const { return m_state; }
    // The prompt installed now (a dialog, or the safe default without windows).
    UserPrompt &prompt() const;
    // The learning filter, its store in the home directory's DB folder,
    // opened when first asked for (from any thread). A store that cannot be
    // used leaves it unavailable, with one Connector log line.
    Classifier &classifier() const;
    // What the processing threads use.
    ProcessingShared processing() const;
    // What the local server uses.
    LocalServerShared localServer() const;
    // What the connector and the scheduler use.
    ConnectorShared connector() const;
    // What the DNS and RBL part uses.
    DnsShared dns() const;

private:
    // In the order of making: what others log to or read first, so that it
    // ends last. Each still is the process-wide object its instance() gives,
    // until every folder takes it from here; then these become the objects
    // themselves, in this order, and the accounts (whose release hooks log and
    // write stores) end before the lists, the logs and the settings.
    AppPaths &m_paths;
    Logs &m_logs;
    GlobalSettings &m_settings;
    ProcessState &m_state;
    WhiteBlackLists &m_lists;
    FiltersClass &m_filters;
    EditFiltersClass &m_editFilters;
    DnsServerLists &m_dnsServers;
    DNSCacheClass &m_dnsCache;
    RBLServersClass &m_zones;
    ZoneHealthTable &m_zoneHealth;
    ZoneSupportCache &m_zoneSupport;
    ExternalServersClass &m_accounts;
    // Made on first use: it opens a store in the DB folder, known only once
    // the runtime chose the folders.
    mutable std::once_flag m_classifierMade;
    mutable std::unique_ptr<Classifier> m_classifier;
};
