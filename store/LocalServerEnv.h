// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a local POP3 session needs of the rest of the program: the accounts,
// their Inbox, their flags, the Server log. The session core talks only to
// this, so that tests and the fuzzer run it without sockets or account files.
#include "AccountId.h"

#include <QByteArray>
#include <QIODevice>
#include <memory>

class LocalServerEnv
{
public:
    virtual ~LocalServerEnv() = default;

    // Accounts, by their index in account order.
    virtual int accountCount() const = 0;
    // User + "@" + Server.
    virtual QByteArray loginName(int account) const = 0;
    virtual QByteArray password(int account) const = 0;
    virtual QByteArray accountName(int account) const = 0;
    // The account's id, so that a session finds it again after accounts were
    // reordered or deleted (indexes change then), and never takes another
    // account for it.
    virtual AccountId accountId(int account) const = 0;

    // MailboxLocked: sets it when clear; false when someone holds it.
    virtual bool tryLockMailbox(int account) = 0;
    virtual void unlockMailbox(int account) = 0;
    // MailerStartedByUs: returns it and clears it.
    virtual bool takeMailerStartedByUs(int account) = 0;
    virtual bool mailOnMailer(int account) const = 0;
    // Queues a check of the account unless queued, and redraws the queue.
    virtual void queueCheck(int account) = 0;
    // The account's message view needs redrawing.
    virtual void accountChanged(int account) = 0;
    virtual bool noLocked() const = 0;

    // The account's Inbox.
    virtual int count(int account) const = 0;
    virtual bool isMarked(int account, int position) const = 0;
    virtual qint64 size(int account, int position) const = 0;
    virtual QByteArray uniqueId(int account, int position) const = 0;
    virtual void markDeleted(int account, int position) = 0;
    virtual void unmark(int account, int position) = 0;
    // Commit, then make the result durable.
    virtual bool commitAndSync(int account) = 0;
    // LoadAndCheck: throws the session's marks away.
    virtual void reload(int account) = 0;
    // A client was sent the whole message (RETR): it is not rewritten after.
    virtual void messageRetrieved(int account, int position)
    {
        Q_UNUSED(account);
        Q_UNUSED(position);
    }
    // The message file opened for reading, or null.
    virtual std::unique_ptr<QIODevice> openMessage(int account, int position) = 0;

    // The Server log; fixed texts pass through translate() first.
    virtual void log(QByteArrayView prefix, QByteArrayView text) = 0;
    virtual QByteArray translate(const char *text) const { return QByteArray(text); }
};
