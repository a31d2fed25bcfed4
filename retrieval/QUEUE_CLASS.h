// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The session queue: accounts waiting for a check or being checked, in the
// order they were queued. An account is at most once in it. Entries follow
// their account, not its index, so that deleting or reordering accounts never
// makes an entry name another account.
#include <QByteArray>
#include <QList>
#include <functional>

class ServerInfo;
class ExternalServersClass;

class QUEUE_CLASS
{
public:
    explicit QUEUE_CLASS(ExternalServersClass &accounts) : m_accounts(accounts) {}

    // Clears the account's break request and appends an awaiting entry.
    void Enqueue(int account);
    bool IsQueued(int account) const;
    bool IsActive(int account) const;
    // Setting active also adds "---==< Start checking >==---" to the account's events.
    void SetActive(int account, bool active);
    void Dequeue(int account);
    // Run by Enqueue before appending: clears the account's break request.
    void setEnqueueHook(std::function<void(int)> hook) { m_enqueueHook = std::move(hook); }
    // Removes the entry of an account that is going away.
    void forget(const ServerInfo *account);

    int Count() const { return int(m_entries.size()); }
    int AccountAt(int i) const; // -1 when the account no longer exists
    bool IsActiveAt(int i) const { return m_entries.at(i).active; }
    bool anyActive() const;

    // One line per entry: name, "active" or "awaiting", and "breaking" while
    // a break is requested.
    QList<QByteArray> displayLines(const std::function<bool(int)> &breaking) const;

private:
    struct Entry
    {
        const ServerInfo *account;
        bool active;
    };
    int find(int account) const;

    ExternalServersClass &m_accounts;
    QList<Entry> m_entries;
    std::function<void(int)> m_enqueueHook;
};
