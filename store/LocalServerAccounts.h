// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The local sessions' view of the real accounts: ExternalServersClass, the
// Inbox stores, the account flags, the settings and the Server log.
#include "LocalServerEnv.h"
#include "MessInfoClass.h"

#include <functional>

// Puts the interface that local sessions talk to on top of the program's account list, settings
// and log. It owns none of these, holding references to them, and sessions name an account by its
// index. Requests come down through the overrides, while news for the rest of the program goes up
// through the callbacks in Notify.
class ExternalServersClass;
struct LocalServerShared;
class ServerInfo;

class LocalServerAccounts final : public LocalServerEnv
{
public:
    // The first two callbacks are called without a check, and an empty std::function throws when
    // called, so both must be set. The repair decision is handed to the Inbox on reload.
    struct Notify
    {
        std::function<void(int)> queueCheck;
        std::function<void(int)> accountChanged;
        RepairDecision repair;
    };
    // Both references must outlive this object; the callbacks are moved in and owned here.
    LocalServerAccounts(ExternalServersClass &accounts, const LocalServerShared &shared,
                        Notify notify)
        : m_accounts(accounts), m_shared(shared), m_notify(std::move(notify))
    {
    }

    int accountCount() const override;
    QByteArray loginName(int account) const override;
    QByteArray password(int account) const override;
    QByteArray accountName(int account) const override;
    AccountId accountId(int account) const override;
    // A true result obliges the session to call unlockMailbox later, or the account stays locked
    // to other sessions.
    bool tryLockMailbox(int account) override;
    void unlockMailbox(int account) override;
    bool takeMailerStartedByUs(int account) override;
    bool mailOnMailer(int account) const override;
    void queueCheck(int account) override { m_notify.queueCheck(account); }
    void accountChanged(int account) override { m_notify.accountChanged(account); }
    bool noLocked() const override;
    int count(int account) const override;
    bool isMarked(int account, int position) const override;
    qint64 size(int account, int position) const override;
    QByteArray uniqueId(int account, int position) const override;
    void markDeleted(int account, int position) override;
    void unmark(int account, int position) override;
    // True also when the account has no Inbox, as there is nothing to write.
    bool commitAndSync(int account) override;
    void reload(int account) override;
    void messageRetrieved(int account, int position) override;
    std::unique_ptr<QIODevice> openMessage(int account, int position) override;
    void log(QByteArrayView prefix, QByteArrayView text) override;
    QByteArray translate(const char *text) const override;

private:
    static void forgetDeletedFetched(ServerInfo &account);

    ExternalServersClass &m_accounts;
    const LocalServerShared &m_shared; // the server's own copy, which outlives this
    Notify m_notify;
};
