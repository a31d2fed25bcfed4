// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The connector's use of an account's boxes.
#include "MessInfoClass.h"

#include <QByteArray>
#include <QString>

class ExternalServersClass;
class ServerInfo;

namespace StoreAccess {

// Files the message held in a file into Processing; the position or -1.
int addFileToProcessing(ServerInfo &account, const QString &messageFile);
int addToServerBox(ServerInfo &account, const QByteArray &entry);
void emptyServerBox(ServerInfo &account);
// Every message filed so far, and the lists naming them, made durable.
bool sync(ServerInfo &account);
int inboxCount(ServerInfo &account);
// Bytes available to us on the file system of the account's folder; -1 when
// it cannot be told.
qint64 freeSpace(const ServerInfo &account);
// Messages waiting in Inbox, Processing and Server (the status bar's summary).
int waitingCount(const ServerInfo &account);
// Binds every account's boxes when it is registered; decide answers a box
// that needs repairing.
void installAccountHooks(ExternalServersClass &accounts, RepairDecision decide);

} // namespace StoreAccess
