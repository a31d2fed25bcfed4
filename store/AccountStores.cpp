// SPDX-License-Identifier: GPL-3.0-or-later
#include "AccountStores.h"

#include "MessInfoClass.h"
#include "ServerInfo.h"

#include <QList>

// Maps each mailbox kind to its folder name and to the pointer the account owns for it, then runs
// the account-wide steps over those pointers. Binding has to come first: it fills the pointers,
// and until then AccountBox gives null and SyncAccountStores passes the box by. Trimming and
// filing work on a store the caller already has.
QString BoxFolderName(MailBox box)
{
    switch (box) {
    case MailBox::Inbox:
        return QStringLiteral("Inbox");
    case MailBox::Processing:
        return QStringLiteral("Processing");
    case MailBox::Server:
        return QStringLiteral("Server");
    case MailBox::Last:
        return QStringLiteral("Last");
    }
    return {};
}

static StorePtr &slot(ServerInfo &account, MailBox box)
{
    switch (box) {
    case MailBox::Inbox:
        return account.Inbox;
    case MailBox::Processing:
        return account.Processing;
    case MailBox::Server:
        return account.Server;
    case MailBox::Last:
        break;
    }
    return account.Last;
}

MessInfoClass *AccountBox(ServerInfo &account, MailBox box)
{
    return slot(account, box).get();
}

void BindAccountStoresWith(ServerInfo &account, const RepairDecision &decide)
{
    for (MailBox box : kAllBoxes) {
        auto &store = slot(account, box);
        // Binding a second time keeps the store object, so pointers handed out by AccountBox stay
        // valid.
        if (!store)
            store = std::make_unique<MessInfoClass>();
        store->SetFolder(account.Settings.Directory + QLatin1Char('/') + BoxFolderName(box));
    }
    for (MailBox box : kAllBoxes)
        slot(account, box)->LoadAndCheck(decide);
    for (MailBox box : kAllBoxes)
        slot(account, box)->Commit();
}

bool SyncAccountStores(ServerInfo &account)
{
    bool ok = true;
    // Sync stands left of the && so that a failure in one box does not keep the later ones from
    // being synced.
    for (MailBox box : kAllBoxes) {
        if (MessInfoClass *store = AccountBox(account, box))
            ok = store->Sync() && ok;
    }
    return ok;
}

void TrimBox(MessInfoClass &box, int keep)
{
    // AddToLast with saveLastNum 0 passes -1 here, which counts as 0 and empties the box before
    // the new copy goes in.
    keep = std::max(keep, 0);
    // All the oldest at once: one list rewrite however many go.
    const int excess = box.Count() - keep;
    // Holds only the marks set by this call, so that a failed Commit does not lift marks that were
    // there before.
    QList<int> marked;
    for (int i = 0; i < excess; ++i) {
        if (!box.IsMarked(i)) {
            box.MarkDeleted(i);
            marked.append(i);
        }
    }
    if (excess > 0 && !box.Commit()) {
        for (int i : std::as_const(marked))
            box.Unmark(i); // nothing could be removed: the box stays as it was
    }
}

int AddToLast(MessInfoClass &last, QByteArrayView text, int saveLastNum)
{
    TrimBox(last, saveLastNum - 1);
    return last.AddMessage(text);
}
