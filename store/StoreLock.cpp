// SPDX-License-Identifier: GPL-3.0-or-later
#include "StoreLock.h"

#include <QtGlobal>
#include <mutex>

namespace {
std::mutex g_storeMutex;
thread_local bool t_held = false;
} // namespace

StoreLock::StoreLock()
{
    relock();
}

StoreLock::~StoreLock()
{
    if (m_held)
        unlock();
}

void StoreLock::unlock()
{
    Q_ASSERT(m_held);
    m_held = false;
    t_held = false;
    g_storeMutex.unlock();
}

void StoreLock::relock()
{
    Q_ASSERT(!m_held);
    // A second lock on this thread would deadlock silently; fail loudly instead.
    Q_ASSERT_X(!t_held, "StoreLock", "taken twice on one thread");
    g_storeMutex.lock();
    t_held = true;
    m_held = true;
}

bool StoreLock::heldByThisThread()
{
    return t_held;
}
