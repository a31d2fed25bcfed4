// SPDX-License-Identifier: GPL-3.0-or-later
#include "LocalServerAccounts.h"

#include "ExternalServersClass.h"
#include "GlobalSettings.h"
#include "LocalServer.h"
#include "Logs.h"
#include "MailClientSetup.h"
#include "MessInfoClass.h"
#include "Translation.h"

#include <QFile>

// Answers a local session's questions from the live account list. Each call looks the account up
// afresh by its index and caches nothing, so an index stays good only while the list keeps its
// order. A session takes the mailbox lock, reads and marks messages through the account's Inbox,
// commits, reloads and then unlocks. An account without an Inbox counts as empty, which keeps
// loops bounded by the count away from the calls that use the Inbox unchecked.
int LocalServerAccounts::accountCount() const
{
    return m_accounts.Count();
}

QByteArray LocalServerAccounts::loginName(int account) const
{
    return LocalLoginName(m_accounts.At(account).Settings);
}

QByteArray LocalServerAccounts::password(int account) const
{
    return m_accounts.At(account).Settings.Password;
}

QByteArray LocalServerAccounts::accountName(int account) const
{
    return m_accounts.At(account).Settings.Name;
}

AccountId LocalServerAccounts::accountId(int account) const
{
    return m_accounts.At(account).Id;
}

// Swaps the flag from false to true in one atomic step, so of two sessions trying at once one gets
// true. The loser gets false at once instead of waiting.
bool LocalServerAccounts::tryLockMailbox(int account)
{
    bool expected = false;
    return m_accounts.At(account).MailboxLocked.compare_exchange_strong(expected, true);
}

void LocalServerAccounts::unlockMailbox(int account)
{
    m_accounts.At(account).MailboxLocked = false;
}

// Reads and clears the flag together, so it holds back the queue check of one login and not of the
// next.
bool LocalServerAccounts::takeMailerStartedByUs(int account)
{
    ServerInfo &a = m_accounts.At(account);
    return std::exchange(a.MailerStartedByUs, false);
}

bool LocalServerAccounts::mailOnMailer(int account) const
{
    return m_accounts.At(account).Settings.MailOnMailer;
}

bool LocalServerAccounts::noLocked() const
{
    return m_shared.settings.NoLocked;
}

int LocalServerAccounts::count(int account) const
{
    const MessInfoClass *inbox = m_accounts.At(account).Inbox.get();
    return inbox ? inbox->Count() : 0;
}

// Needs an Inbox and a position below count(), as do the four calls that follow.
bool LocalServerAccounts::isMarked(int account, int position) const
{
    return m_accounts.At(account).Inbox->IsMarked(position);
}

qint64 LocalServerAccounts::size(int account, int position) const
{
    return m_accounts.At(account).Inbox->GetSize(position);
}

QByteArray LocalServerAccounts::uniqueId(int account, int position) const
{
    return m_accounts.At(account).Inbox->GetUniqueId(position);
}

void LocalServerAccounts::markDeleted(int account, int position)
{
    m_accounts.At(account).Inbox->MarkDeleted(position);
}

void LocalServerAccounts::unmark(int account, int position)
{
    m_accounts.At(account).Inbox->Unmark(position);
}

bool LocalServerAccounts::commitAndSync(int account)
{
    MessInfoClass *inbox = m_accounts.At(account).Inbox.get();
    if (!inbox)
        return true;
    // Without deletions the list would be rewritten as it is, and the client
    // would wait for two disk flushes at every QUIT; Sync still writes a list
    // that lags behind.
    const bool committed = inbox->CountUnmarked() == inbox->Count() || inbox->Commit();
    forgetDeletedFetched(m_accounts.At(account));
    // Sync stands first so that it runs even after a failed Commit; the result is true when both
    // succeeded.
    return inbox->Sync() && committed;
}

void LocalServerAccounts::forgetDeletedFetched(ServerInfo &a)
{
    // Only ids still in the Inbox are kept: a client that deletes what it
    // retrieves would otherwise grow the set for the life of the process.
    if (a.FetchedIds.isEmpty())
        return;
    QSet<QByteArray> listed;
    for (int p = 0; p < a.Inbox->Count(); ++p)
        listed.insert(a.Inbox->GetUniqueId(p));
    // Fetched ids {a, b, c} against an Inbox listing b and d leave {b}.
    a.FetchedIds.intersect(listed);
}

void LocalServerAccounts::reload(int account)
{
    if (MessInfoClass *inbox = m_accounts.At(account).Inbox.get())
        inbox->LoadAndCheck(m_notify.repair);
}

void LocalServerAccounts::messageRetrieved(int account, int position)
{
    ServerInfo &a = m_accounts.At(account);
    if (a.Inbox)
        a.FetchedIds.insert(a.Inbox->GetUniqueId(position));
}

// Null covers both a missing Inbox and a message that did not open; the handlers answer either
// with -ERR.
std::unique_ptr<QIODevice> LocalServerAccounts::openMessage(int account, int position)
{
    MessInfoClass *inbox = m_accounts.At(account).Inbox.get();
    if (!inbox)
        return nullptr;
    return inbox->OpenMessage(position);
}

void LocalServerAccounts::log(QByteArrayView prefix, QByteArrayView text)
{
    m_shared.logs.write(LogKind::Server, prefix, text);
}

QByteArray LocalServerAccounts::translate(const char *text) const
{
    return TrBytes("DataModule", text);
}
