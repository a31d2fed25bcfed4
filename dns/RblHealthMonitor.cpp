// SPDX-License-Identifier: GPL-3.0-or-later
#include "RblHealthMonitor.h"

#include "GlobalSettings.h"
#include "ProcessState.h"
#include "RblChecker.h"

// Runs RBL test rounds one at a time on a worker thread, with at most one further request waiting.
// The timers, start and onlineChanged all go through request, which starts the thread or records
// the scope; the queued call to roundEnded then joins the thread and starts what was recorded. A
// joinable m_thread marks a round as under way, so request and roundEnded must run on this
// object's thread.
RblHealthMonitor::RblHealthMonitor(const DnsShared &dns, QObject *parent)
    : QObject(parent), m_dns(dns)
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
    // Set before the join, so a round that looks at the flag can end early; destroying a thread
    // that is still joinable would terminate the program.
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
    const GlobalSettings &g = m_dns.settings;
    if (!g.RBLHealthCheck) {
        m_dns.health.clear();
        return;
    }
    if (!m_dns.state.Online)
        return; // coming online asks for a round
    if (m_thread.joinable()) {
        // AllEnabled replaces a waiting SuspendedOnly, but not the reverse, so the wider round is
        // kept.
        if (!m_pending || scope == RblHealthCheck::Scope::AllEnabled)
            m_pending = scope;
        return;
    }
    // The settings are read here, on the main thread, never by the round.
    const RblWorkerEnvironment env = RblChecker::environmentFromSettings(m_dns);
    m_thread = std::thread([this, env, scope] {
        RblHealthCheck(m_dns.zones, m_dns.health).run(env, scope, &m_stop);
        // Queued, so that the join happens on this object's thread: a thread cannot join itself.
        QMetaObject::invokeMethod(this, &RblHealthMonitor::roundEnded, Qt::QueuedConnection);
    });
}

void RblHealthMonitor::roundEnded()
{
    if (m_thread.joinable())
        m_thread.join();
    Q_EMIT roundFinished();
    // m_pending is emptied first; a request that is then turned down, for example while offline,
    // is dropped and not kept for later.
    if (const auto next = std::exchange(m_pending, std::nullopt))
        request(*next);
}
