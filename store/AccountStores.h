// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The four stores of an account: binding at registration, the durability step
// of a mail check, and the trimming of the Last box.
#include "MessInfoClass.h"

#include <QByteArrayView>
#include <QString>

class ServerInfo;

enum class MailBox
{
    Inbox,
    Processing,
    Server,
    Last,
};
inline constexpr MailBox kAllBoxes[] = {MailBox::Inbox, MailBox::Processing, MailBox::Server,
                                        MailBox::Last};

// "Inbox", "Processing", "Server", "Last": the folder below the account directory.
QString BoxFolderName(MailBox box);
// The account's store for box; null before binding.
MessInfoClass *AccountBox(ServerInfo &account, MailBox box);

// The account list's registration hook: creates the stores, binds each to its
// folder under the account directory, then loads and checks each, then
// commits each, always in the order Inbox, Processing, Server, Last. decide
// answers a store that needs repairing (none: it is repaired).
void BindAccountStoresWith(ServerInfo &account, const RepairDecision &decide);
inline void BindAccountStores(ServerInfo &account)
{
    BindAccountStoresWith(account, {});
}

// Makes everything filed into or deleted from the account's stores so far
// durable, lists included. The connector calls it before QUIT.
bool SyncAccountStores(ServerInfo &account);

// Deletes the oldest messages so that at most keep remain, with one Commit.
void TrimBox(MessInfoClass &box, int keep);
// Files a copy into the Last box keeping fewer than saveLastNum before it:
// the oldest go first. The new position, or -1.
int AddToLast(MessInfoClass &last, QByteArrayView text, int saveLastNum);
