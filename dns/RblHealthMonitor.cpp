// SPDX-License-Identifier: GPL-3.0-or-later
#include "RblHealthMonitor.h"

#include "GlobalSettings.h"
#include "ProcessState.h"
#include "RblChecker.h"

RblHealthMonitor::RblHealthMonitor(RBLServersClass &zones, DnsServerLists &servers,
                                   DNSCacheClass &cache, ZoneSupportCache &support,
                                   ZoneHealthTable &health, QObject *parent)
    : QObject(parent), m_zones(zones), m_servers(servers), m_cache(cache), m_support(support),
      m_health(health)
{
    m_daily.setInterval(kDailyMs);
    m_retest.setInterval(kRetestMs);
    connect(&m_daily, &QTimer::timeout, this,
            [this] { request(RblHealthCheck::Scope::AllEnabled); });
    connect(&m_retest, &QTimer::timeout, this,
            [this] { request(RblHealthCheck::Scope::SuspendedOnly); });
}

RblHealthMonitor::~RblHealthMonitor()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

void RblHealthMonitor::start()
{
    m_daily.start();
    m_retest.start();
    request(RblHealthCheck::Scope::AllEnabled);
}

void RblHealthMonitor::onlineChanged(bool online)
{
    if (online)
        request(RblHealthCheck::Scope::AllEnabled);
}

void RblHealthMonitor::request(RblHealthCheck::Scope scope)
{
    const GlobalSettings &g = GlobalSettings::instance();
    if (!g.RBLHealthCheck) {
        m_health.clear();
        return;
    }
    if (!ProcessState::instance().Online)
        return; // coming online asks for a round
    if (m_thread.joinable()) {
        if (!m_pending || scope == RblHealthCheck::Scope::AllEnabled)
            m_pending = scope;
        return;
    }
    // The settings are read here, on the main thread, never by the round.
    const RblWorkerEnvironment env =
        RblChecker::environmentFromSettings(m_servers, m_cache, m_support);
    m_thread = std::thread([this, env, scope] {
        RblHealthCheck(m_zones, m_health).run(env, scope, &m_stop);
        QMetaObject::invokeMethod(this, &RblHealthMonitor::roundEnded, Qt::QueuedConnection);
    });
}

void RblHealthMonitor::roundEnded()
{
    if (m_thread.joinable())
        m_thread.join();
    Q_EMIT roundFinished();
    if (const auto next = std::exchange(m_pending, std::nullopt))
        request(*next);
}
