// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The parts one running program shares, in one place: the settings, the logs,
// the lists, the filters, the DNS cache and zones, the accounts, the process
// state and the learning filter. The engine owns them; the runtime owns one
// engine and hands its parts down through constructors and the seams of the
// layers below (ProcessingShared, ConnectorShared, LocalServerShared,
// DnsShared), so that no layer reaches for a global and a test builds its own.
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
    AppPaths &paths() const { return *m_paths; }
    GlobalSettings &settings() const { return *m_settings; }
    Logs &logs() const { return *m_logs; }
    WhiteBlackLists &lists() const { return *m_lists; }
    FiltersClass &filters() const { return *m_filters; }
    // The filters being edited (the editor's filter file).
    EditFiltersClass &editFilters() const { return *m_editFilters; }
    DNSCacheClass &dnsCache() const { return *m_dnsCache; }
    RBLServersClass &zones() const { return *m_zones; }
    // The user's and the system's DNS servers.
    DnsServerLists &dnsServers() const { return *m_dnsServers; }
    ZoneHealthTable &zoneHealth() const { return *m_zoneHealth; }
    // What each zone answers (A, TXT), learnt by the lookups.
    ZoneSupportCache &zoneSupport() const { return *m_zoneSupport; }
    ExternalServersClass &accounts() const { return *m_accounts; }
    ProcessState &state() const { return *m_state; }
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
    // ends last; the accounts (whose release hooks log and write stores) end
    // before the lists, the logs and the settings.
    std::unique_ptr<AppPaths> m_paths;
    std::unique_ptr<Logs> m_logs;
    std::unique_ptr<GlobalSettings> m_settings;
    std::unique_ptr<ProcessState> m_state;
    std::unique_ptr<WhiteBlackLists> m_lists;
    std::unique_ptr<FiltersClass> m_filters;
    std::unique_ptr<EditFiltersClass> m_editFilters;
    std::unique_ptr<DnsServerLists> m_dnsServers;
    std::unique_ptr<DNSCacheClass> m_dnsCache;
    std::unique_ptr<RBLServersClass> m_zones;
    std::unique_ptr<ZoneHealthTable> m_zoneHealth;
    std::unique_ptr<ZoneSupportCache> m_zoneSupport;
    std::unique_ptr<ExternalServersClass> m_accounts;
    // Made on first use: it opens a store in the DB folder, known only once
    // the runtime chose the folders.
    mutable std::once_flag m_classifierMade;
    mutable std::unique_ptr<Classifier> m_classifier;
};
