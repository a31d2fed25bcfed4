// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one lock around every mailbox store operation of every account. It is not
// recursive: an operation that calls another releases it first and takes it
// again afterwards. Taking it twice on one thread is a bug and asserts.
class StoreLock
{
public:
    StoreLock();
    ~StoreLock();
    StoreLock(const StoreLock &) = delete;
    StoreLock &operator=(const StoreLock &) = delete;

    // For the nested calls: release, call, take again.
    void unlock();
    void relock();

    static bool heldByThisThread();

private:
    bool m_held = false;
};
