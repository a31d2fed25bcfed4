// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Rewrites one Inbox message in place (its unique id stays), for a new
// verdict on it. Only while nobody holds the mailbox: a mail client in
// session has listed its sizes, and a mail check files into the box. A
// message a client has retrieved is left as it is.
#include <QByteArray>
#include <functional>

class MessInfoClass;
class ServerInfo;

// The position of the message with this unique id in box; -1 when none.
int PositionOfId(const MessInfoClass &box, const QByteArray &uniqueId);

enum class InboxRewrite
{
    Rewritten,
    Unchanged, // the rewrite gave the same text
    Fetched,   // a mail client has retrieved it
    Locked,    // a client session or a mail check holds the mailbox
    Gone,      // no longer in the Inbox
    Failed,    // the new text could not be written; the old one stays
};

// rewrite gets the stored text and returns the new one. The new file is
// written beside the old one and renamed over it, then flushed: a crash
// leaves either the old message or the new one, never half of either.
InboxRewrite RewriteInboxMessage(ServerInfo &account, const QByteArray &uniqueId,
                                 const std::function<QByteArray(const QByteArray &)> &rewrite);
