// SPDX-License-Identifier: GPL-3.0-or-later
#include "Engine.h"

#include "AppPaths.h"
#include "Classifier.h"
#include "DNSCacheClass.h"
#include "DnsServers.h"
#include "EditFiltersClass.h"
#include "ExternalServersClass.h"
#include "FiltersClass.h"
#include "GlobalSettings.h"
#include "Logs.h"
#include "ProcessState.h"
#include "RBLDNSThreadClass.h"
#include "RBLServersClass.h"
#include "RblHealth.h"
#include "UserPrompt.h"
#include "WhiteBlackLists.h"

// The DNS part's files report to the logs they are made with: until the engine
// holds its parts as members, the process-wide ones are made here, where the
// logs are at hand (dns/ reaches for none of them).
DNSCacheClass &DNSCacheClass::instance()
{
    static DNSCacheClass cache(Logs::instance());
    return cache;
}

RBLServersClass &RBLServersClass::instance()
{
    static RBLServersClass zones(Logs::instance());
    return zones;
}

DnsServerLists &DnsServerLists::instance()
{
    static DnsServerLists lists(Logs::instance());
    return lists;
}

ZoneHealthTable &ZoneHealthTable::instance()
{
    static ZoneHealthTable table;
    return table;
}

ZoneSupportCache &ZoneSupportCache::instance()
{
    static ZoneSupportCache cache;
    return cache;
}

Engine::Engine()
    : m_paths(AppPaths::instance()), m_logs(Logs::instance()),
      m_settings(GlobalSettings::instance()), m_state(ProcessState::instance()),
      m_lists(WhiteBlackLists::instance()), m_filters(FiltersClass::instance()),
      m_editFilters(EditFiltersClass::instance()), m_dnsServers(DnsServerLists::instance()),
      m_dnsCache(DNSCacheClass::instance()), m_zones(RBLServersClass::instance()),
      m_zoneHealth(ZoneHealthTable::instance()), m_zoneSupport(ZoneSupportCache::instance()),
      m_accounts(ExternalServersClass::instance())
{
}

Engine::~Engine() = default;

UserPrompt &Engine::prompt() const
{
    return UserPrompt::instance();
}

Classifier &Engine::classifier() const
{
    std::call_once(m_classifierMade, [this] {
        Classifier::Options o;
        o.folder = m_paths.dbDir();
        o.log = [this](const QByteArray &line) { logs().write(LogKind::Connector, line); };
        m_classifier = std::make_unique<Classifier>(std::move(o));
    });
    return *m_classifier;
}

ProcessingShared Engine::processing() const
{
    return ProcessingShared{settings(), lists(), logs(), settings().Stats, state(), &classifier()};
}

LocalServerShared Engine::localServer() const
{
    return LocalServerShared{settings(), logs(), settings().Stats, state()};
}

ConnectorShared Engine::connector() const
{
    return ConnectorShared{settings(), logs(), settings().Stats, state()};
}

DnsShared Engine::dns() const
{
    return DnsShared{settings(), logs(),       state(),      dnsCache(),
                     zones(),    dnsServers(), zoneHealth(), zoneSupport()};
}
