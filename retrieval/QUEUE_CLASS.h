// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The session queue: accounts waiting for a check or being checked, in the
// order they were queued. An account is at most once in it. Entries hold
// the account's id, not its index, so that deleting or reordering accounts
// never makes an entry name another account.
#include "AccountId.h"

#include <QByteArray>
#include <QList>
#include <functional>

class ExternalServersClass;

class QUEUE_CLASS
{
public:
    explicit QUEUE_CLASS(ExternalServersClass &accounts) : m_accounts(accounts) {}

    // Clears the account's break request and appends an awaiting entry.
    // An id of no (or a deleted) account is not queued.
    void Enqueue(AccountId account);
    bool IsQueued(AccountId account) const;
    bool IsActive(AccountId account) const;
    // Setting active also adds "---==< Start checking >==---" to the account's events.
    void SetActive(AccountId account, bool active);
    void Dequeue(AccountId account);
    // Run by Enqueue before appending: clears the account's break request.
    void setEnqueueHook(std::function<void(AccountId)> hook) { m_enqueueHook = std::move(hook); }
    // Removes the entry of an account that is going away.
    void forget(AccountId account);

    int Count() const { return int(m_entries.size()); }
    AccountId AccountAt(int i) const { return m_entries.at(i).account; }
    bool IsActiveAt(int i) const { return m_entries.at(i).active; }
    bool anyActive() const;

    // One line per entry: name, "active" or "awaiting", and "breaking" while
    // a break is requested.
    QList<QByteArray> displayLines(const std::function<bool(AccountId)> &breaking) const;

private:
    struct Entry
    {
        AccountId account;
        bool active;
    };
    int find(AccountId account) const;

    ExternalServersClass &m_accounts;
    QList<Entry> m_entries;
    std::function<void(AccountId)> m_enqueueHook;
};
