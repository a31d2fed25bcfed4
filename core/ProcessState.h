// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Process state that many parts read: whether start-up is done, whether the
// machine is online, and how many sessions, clients and DNS questions run.
#include <atomic>

struct ProcessState
{
    std::atomic<bool> StartupDone{false};
    std::atomic<bool> Online{false};
    std::atomic<int> ActiveConnectorSessions{0};
    std::atomic<int> ActiveLocalClients{0};
    std::atomic<int> DnsQueriesInFlight{0};
};
