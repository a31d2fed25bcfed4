// SPDX-License-Identifier: GPL-3.0-or-later
#include "QUEUE_CLASS.h"

#include "ExternalServersClass.h"
#include "Translation.h"

int QUEUE_CLASS::find(int account) const
{
    if (!m_accounts.IsValidIndex(account))
        return -1;
    const ServerInfo *info = &m_accounts.At(account);
    for (int i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].account == info)
            return i;
    }
    return -1;
}

void QUEUE_CLASS::Enqueue(int account)
{
    if (!m_accounts.IsValidIndex(account) || find(account) >= 0)
        return;
    if (m_enqueueHook)
        m_enqueueHook(account);
    m_entries.append({&m_accounts.At(account), false});
}

bool QUEUE_CLASS::IsQueued(int account) const
{
    return find(account) >= 0;
}

bool QUEUE_CLASS::IsActive(int account) const
{
    const int i = find(account);
    return i >= 0 && m_entries[i].active;
}

void QUEUE_CLASS::SetActive(int account, bool active)
{
    const int i = find(account);
    if (i < 0)
        return;
    m_entries[i].active = active;
    if (active)
        m_accounts.AddEvent(account, "---==< " + TrDataModule("Start checking") + " >==---");
}

void QUEUE_CLASS::Dequeue(int account)
{
    const int i = find(account);
    if (i >= 0)
        m_entries.removeAt(i);
}

void QUEUE_CLASS::forget(const ServerInfo *account)
{
    m_entries.removeIf([account](const Entry &e) { return e.account == account; });
}

int QUEUE_CLASS::AccountAt(int i) const
{
    const ServerInfo *info = m_entries.at(i).account;
    for (int a = 0; a < m_accounts.Count(); ++a) {
        if (&m_accounts.At(a) == info)
            return a;
    }
    return -1;
}

bool QUEUE_CLASS::anyActive() const
{
    for (const Entry &e : m_entries) {
        if (e.active)
            return true;
    }
    return false;
}

QList<QByteArray> QUEUE_CLASS::displayLines(const std::function<bool(int)> &breaking) const
{
    QList<QByteArray> lines;
    for (int i = 0; i < Count(); ++i) {
        const int a = AccountAt(i);
        if (a < 0)
            continue;
        QByteArray line =
            m_accounts.At(a).Settings.Name + " : " +
            (m_entries[i].active ? TrBytes("FormMain", "active") : TrBytes("FormMain", "awaiting"));
        if (breaking && breaking(a))
            line += " : " + TrBytes("FormMain", "breaking");
        lines.append(line);
    }
    return lines;
}
