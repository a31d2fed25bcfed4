// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// When the RBL zones are tested: at start-up, when the machine comes online
// and once a day every enabled zone; every hour the suspended ones again. A
// test round runs on a thread of its own (DNS time-outs never hold up the main
// thread); a request during a round runs when it ends. With RBLHealthCheck off
// nothing is tested and every suspension is lifted.
#include "DnsShared.h"
#include "RblHealth.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <optional>
#include <thread>

class RblHealthMonitor : public QObject
{
    Q_OBJECT
public:
    // Every enabled zone is tested again after this long.
    static constexpr int kDailyMs = 24 * 60 * 60 * 1000;
    // A suspended zone is tested again after this long: zones come back.
    static constexpr int kRetestMs = 60 * 60 * 1000;

    // Tests dns's zones and keeps their states in its health table; every part
    // must outlive the monitor.
    explicit RblHealthMonitor(const DnsShared &dns, QObject *parent = nullptr);
    ~RblHealthMonitor() override;

    // The start-up test and the timers.
    void start();
    void onlineChanged(bool online);
    // Tests now (on the round's thread); what the timers call.
    void request(RblHealthCheck::Scope scope);
    bool isRunning() const { return m_thread.joinable(); }

Q_SIGNALS:
    void roundFinished();

private:
    void roundEnded();

    const DnsShared m_dns;
    QTimer m_daily;
    QTimer m_retest;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::optional<RblHealthCheck::Scope> m_pending;
};
