// SPDX-License-Identifier: GPL-3.0-or-later
#include "StoreAccess.h"

#include "AccountStores.h"
#include "ExternalServersClass.h"
#include "MessInfoClass.h"
#include "ServerInfo.h"

#include <QFile>

#include <cerrno>
#include <sys/statvfs.h>

namespace StoreAccess {

namespace {
constexpr qint64 kReadUpTo = 1024 * 1024;
} // namespace

int addFileToProcessing(ServerInfo &account, const QString &messageFile)
{
    MessInfoClass *box = account.Processing.get();
    QFile f(messageFile);
    if (!box || !f.open(QIODevice::ReadOnly))
        return -1;
    if (f.size() == 0)
        return box->AddMessage(QByteArrayView());
    // A small message is read: mapping and unmapping a file costs more than
    // copying a few pages.
    if (f.size() <= kReadUpTo)
        return box->AddMessage(f.readAll());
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

void installAccountHooks(ExternalServersClass &accounts, RepairDecision decide)
{
    accounts.addRegisterHook(
        [decide = std::move(decide)](ServerInfo &a) { BindAccountStoresWith(a, decide); });
}

qint64 freeSpace(const ServerInfo &account)
{
    // Asked before every download: statvfs on the folder itself, not
    // QStorageInfo, which reads the whole mount table each time.
    const QByteArray folder = QFile::encodeName(account.Settings.Directory);
    if (folder.isEmpty())
        return -1;
    struct statvfs fs
    {
    };
    int r;
    do {
        r = ::statvfs(folder.constData(), &fs);
    } while (r != 0 && errno == EINTR);
    return r == 0 ? qint64(fs.f_bavail) * qint64(fs.f_frsize) : -1;
}

} // namespace StoreAccess
