// SPDX-License-Identifier: GPL-3.0-or-later
#include "Engine.h"

#include "AppPaths.h"
#include "Classifier.h"
#include "DNSCacheClass.h"
#include "DnsServers.h"
#include "ExternalServersClass.h"
#include "FiltersClass.h"
#include "GlobalSettings.h"
#include "Logs.h"
#include "ProcessState.h"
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

Engine::Engine() = default;
Engine::~Engine() = default;

GlobalSettings &Engine::settings() const
{
    return GlobalSettings::instance();
}

Logs &Engine::logs() const
{
    return Logs::instance();
}

WhiteBlackLists &Engine::lists() const
{
    return WhiteBlackLists::instance();
}

FiltersClass &Engine::filters() const
{
    return FiltersClass::instance();
}

DNSCacheClass &Engine::dnsCache() const
{
    return DNSCacheClass::instance();
}

RBLServersClass &Engine::zones() const
{
    return RBLServersClass::instance();
}

DnsServerLists &Engine::dnsServers() const
{
    return DnsServerLists::instance();
}

ZoneHealthTable &Engine::zoneHealth() const
{
    return ZoneHealthTable::instance();
}

ZoneSupportCache &Engine::zoneSupport() const
{
    return ZoneSupportCache::instance();
}

ExternalServersClass &Engine::accounts() const
{
    return ExternalServersClass::instance();
}

ProcessState &Engine::state() const
{
    return ProcessState::instance();
}

UserPrompt &Engine::prompt() const
{
    return UserPrompt::instance();
}

Classifier &Engine::classifier() const
{
    std::call_once(m_classifierMade, [this] {
        Classifier::Options o;
        o.folder = AppPaths::instance().dbDir();
        o.log = [this](const QByteArray &line) { logs().write(LogKind::Connector, line); };
        m_classifier = std::make_unique<Classifier>(std::move(o));
    });
    return *m_classifier;
}

ProcessingShared Engine::processing() const
{
    return ProcessingShared{lists(), logs(), settings().Stats, state(), &classifier()};
}

LocalServerShared Engine::localServer() const
{
    return LocalServerShared{settings(), logs(), settings().Stats, state()};
}

DnsShared Engine::dns() const
{
    return DnsShared{settings(), logs(),       state(),      dnsCache(),
                     zones(),    dnsServers(), zoneHealth(), zoneSupport()};
}
