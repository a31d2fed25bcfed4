// SPDX-License-Identifier: GPL-3.0-or-later
#include "InboxRewrite.h"

#include "MessInfoClass.h"
#include "ServerInfo.h"

// Replaces the text of one Inbox message found by its unique id, while holding the account's
// mailbox flag. The position is looked up only once the flag is held, and the same position serves
// both the read and the replacement.
int PositionOfId(const MessInfoClass &box, const QByteArray &uniqueId)
{
    if (uniqueId.isEmpty())
        return -1;
    for (int p = 0; p < box.Count(); ++p) {
        if (box.GetUniqueId(p) == uniqueId)
            return p;
    }
    return -1;
}

InboxRewrite RewriteInboxMessage(ServerInfo &account, const QByteArray &uniqueId,
                                 const std::function<QByteArray(const QByteArray &)> &rewrite)
{
    MessInfoClass *inbox = account.Inbox.get();
    if (!inbox)
        return InboxRewrite::Gone;
    if (account.FetchedIds.contains(uniqueId))
        return InboxRewrite::Fetched;
    // Held like a session holds it, so that no client logs in to a box whose
    // message changes under it, and no check files into it meanwhile.
    bool expected = false;
    // The exchange succeeds only from false. When it fails the flag belongs to another holder, so
    // this path must return without clearing it.
    if (!account.MailboxLocked.compare_exchange_strong(expected, true))
        return InboxRewrite::Locked;
    InboxRewrite outcome = InboxRewrite::Gone;
    const int position = PositionOfId(*inbox, uniqueId);
    if (position >= 0) {
        const QByteArray text = inbox->ReadMessage(position);
        // An empty read counts as a failure below, so rewrite is not called with an empty text.
        const QByteArray changed = text.isEmpty() ? text : rewrite(text);
        if (text.isEmpty())
            outcome = InboxRewrite::Failed;
        else if (changed == text)
            outcome = InboxRewrite::Unchanged;
        else if (inbox->ReplaceMessage(position, changed) && inbox->SyncMessages())
            outcome = InboxRewrite::Rewritten;
        else
            outcome = InboxRewrite::Failed;
    }
    // A return added between the exchange and this line would leave the mailbox locked.
    account.MailboxLocked = false;
    return outcome;
}
