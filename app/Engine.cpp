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

// Builds the shared parts and hands them out as bundles for the layers below. The initialisers
// follow the member order, so the logs exist before the DNS servers, cache and zones that take a
// reference to them. The classifier alone is left out here and made on first request.
Engine::Engine()
    : m_paths(std::make_unique<AppPaths>()), m_logs(std::make_unique<Logs>()),
      m_settings(std::make_unique<GlobalSettings>()), m_state(std::make_unique<ProcessState>()),
      m_lists(std::make_unique<WhiteBlackLists>()), m_filters(std::make_unique<FiltersClass>()),
      m_editFilters(std::make_unique<EditFiltersClass>()),
      m_dnsServers(std::make_unique<DnsServerLists>(*m_logs)),
      m_dnsCache(std::make_unique<DNSCacheClass>(*m_logs)),
      m_zones(std::make_unique<RBLServersClass>(*m_logs)),
      m_zoneHealth(std::make_unique<ZoneHealthTable>()),
      m_zoneSupport(std::make_unique<ZoneSupportCache>()),
      m_accounts(std::make_unique<ExternalServersClass>())
{
}

// The classifier first: it logs to the logs, which end with the other parts.
Engine::~Engine()
{
    m_classifier.reset();
}

UserPrompt &Engine::prompt() const
{
    return UserPrompt::instance();
}

Classifier &Engine::classifier() const
{
    // Threads arriving together wait until one of them has made the classifier. Should the
    // construction throw, the flag stays unset and the next call tries again.
    std::call_once(m_classifierMade, [this] {
        Classifier::Options o;
        // The folder is read once, at this moment: a later change of the paths does not move the
        // store.
        o.folder = m_paths->dbDir();
        o.log = [this](const QByteArray &line) { logs().write(LogKind::Connector, line); };
        m_classifier = std::make_unique<Classifier>(std::move(o));
    });
    return *m_classifier;
}

ProcessingShared Engine::processing() const
{
    // Asking for this bundle already makes the classifier, so the folders must be chosen before
    // the first call.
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
