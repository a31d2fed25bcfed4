#include "StoreAccess.h"

#include "AccountStores.h"
#include "ExternalServersClass.h"
#include "MessInfoClass.h"
#include "ServerInfo.h"

#include <QFile>
#include <QStorageInfo>

namespace StoreAccess {

int addFileToProcessing(ServerInfo &account, const QString &messageFile)
{
    MessInfoClass *box = account.Processing.get();
    QFile f(messageFile);
    if (!box || !f.open(QIODevice::ReadOnly))
        return -1;
    if (f.size() == 0)
        return box->AddMessage(QByteArrayView());
    // Mapped, not read: a large message is not copied onto the heap.
    const uchar *data = f.map(0, f.size());
    if (!data)
        return box->AddMessage(f.readAll());
    const int position =
        box->AddMessage(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(f.size())));
    f.unmap(const_cast<uchar *>(data));
    return position;
}

int addToServerBox(ServerInfo &account, const QByteArray &entry)
{
    return account.Server ? account.Server->AddMessage(entry) : -1;
}

void emptyServerBox(ServerInfo &account)
{
    MessInfoClass *box = account.Server.get();
    if (!box)
        return;
    for (int i = 0; i < box->Count(); ++i)
        box->MarkDeleted(i);
    box->Commit();
}

bool sync(ServerInfo &account)
{
    return SyncAccountStores(account);
}

int inboxCount(ServerInfo &account)
{
    return account.Inbox ? account.Inbox->Count() : 0;
}

int waitingCount(const ServerInfo &account)
{
    int n = 0;
    for (const auto *box : {account.Inbox.get(), account.Processing.get(), account.Server.get()})
        n += box ? box->Count() : 0;
    return n;
}

void installAccountHooks(ExternalServersClass &accounts)
{
    accounts.addRegisterHook(BindAccountStores);
}

qint64 freeSpace(const ServerInfo &account)
{
    const QStorageInfo storage(account.Settings.Directory);
    return storage.isValid() && storage.isReady() ? storage.bytesAvailable() : -1;
}

} // namespace StoreAccess
