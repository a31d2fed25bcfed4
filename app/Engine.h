// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The process-wide parts, in one place: the settings, the logs, the lists, the
// filters, the DNS cache and zones, the accounts, the process state and the
// prompt. The runtime makes one and hands its parts down through constructors
// and the seams of the layers below (ProcessingShared, the connector's and the
// local server's environments), so that no deep layer reaches for a global.
// Parts not yet handed down everywhere are still also reachable through their
// instance(); the README's Layout section lists them.
#include "DnsShared.h"
#include "LocalServer.h"
#include "MessageProcessor.h"

#include <memory>
#include <mutex>

class Classifier;

class DNSCacheClass;
class DnsServerLists;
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

    // Each part is made when first asked for, as before the engine: their
    // order of making (and of ending at exit) stays the program's.
    GlobalSettings &settings() const;
    Logs &logs() const;
    WhiteBlackLists &lists() const;
    FiltersClass &filters() const;
    DNSCacheClass &dnsCache() const;
    RBLServersClass &zones() const;
    DnsServerLists &dnsServers() const;
    ZoneHealthTable &zoneHealth() const;
    ZoneSupportCache &zoneSupport() const;
    ExternalServersClass &accounts() const;
    ProcessState &state() const;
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
    // What the DNS and RBL part uses.
    DnsShared dns() const;

private:
    mutable std::once_flag m_classifierMade;
    mutable std::unique_ptr<Classifier> m_classifier;
};
