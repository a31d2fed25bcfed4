// SPDX-License-Identifier: GPL-3.0-or-later
#include "QUEUE_CLASS.h"

#include "ExternalServersClass.h"
#include "Translation.h"

int QUEUE_CLASS::find(AccountId account) const
{
    if (!account.isValid())
        return -1;
    for (int i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].account == account)
            return i;
    }
    return -1;
}

void QUEUE_CLASS::Enqueue(AccountId account)
{
    // A second request for a queued account returns before the hook, so a break requested for its
    // running check stays in place.
    if (!m_accounts.find(account) || find(account) >= 0)
        return;
    if (m_enqueueHook)
        m_enqueueHook(account);
    m_entries.append({account, false});
}

bool QUEUE_CLASS::IsQueued(AccountId account) const
{
    return find(account) >= 0;
}

bool QUEUE_CLASS::IsActive(AccountId account) const
{
    const int i = find(account);
    return i >= 0 && m_entries[i].active;
}

void QUEUE_CLASS::SetActive(AccountId account, bool active)
{
    const int i = find(account);
    const int index = m_accounts.indexOf(account);
    if (i < 0 || index < 0)
        return;
    m_entries[i].active = active;
    // A call with true adds the line even if the entry was active already. AddEvent takes an
    // index, hence the lookup by indexOf.
    if (active)
        m_accounts.AddEvent(index, "---==< " + TrDataModule("Start checking") + " >==---");
}

// Later entries move down one place, so a caller that removes while walking by index goes from the
// end, as Scheduler::tick does.
void QUEUE_CLASS::Dequeue(AccountId account)
{
    const int i = find(account);
    if (i >= 0)
        m_entries.removeAt(i);
}

void QUEUE_CLASS::forget(AccountId account)
{
    m_entries.removeIf([account](const Entry &e) { return e.account == account; });
}

bool QUEUE_CLASS::anyActive() const
{
    for (const Entry &e : m_entries) {
        if (e.active)
            return true;
    }
    return false;
}

QList<QByteArray> QUEUE_CLASS::displayLines(const std::function<bool(AccountId)> &breaking) const
{
    QList<QByteArray> lines;
    for (const Entry &e : m_entries) {
        const ServerInfo *a = m_accounts.find(e.account);
        // An entry whose account is gone gives no line, so line i need not belong to entry i.
        if (!a)
            continue;
        QByteArray line =
            a->Settings.Name + " : " +
            (e.active ? TrBytes("FormMain", "active") : TrBytes("FormMain", "awaiting"));
        // An empty function is allowed and shows no breaks. Untranslated, a full line reads "Home
        // : active : breaking".
        if (breaking && breaking(e.account))
            line += " : " + TrBytes("FormMain", "breaking");
        lines.append(line);
    }
    return lines;
}
