// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An in-memory stand-in for the accounts and Inbox stores behind a local POP3
// session: used by the session tests and the session fuzz target.
#include "LocalServerEnv.h"

#include <QBuffer>
#include <QList>

// Keeps accounts and messages in plain lists, so a session's calls change only memory and a test
// can read the outcome afterwards. An account is addressed by its index in accounts, a message by
// its position in messages, and its deletion flag sits at the same position in marked.
// markDeleted() and unmark() only set that flag; commitAndSync() removes the flagged messages,
// while reload() clears the flags. queued, changed, logLines and the two counters record calls for
// later checks.
struct FakeLocalEnv final : LocalServerEnv
{
    struct Account
    {
        QByteArray name, login, password;
        QList<QByteArray> messages;
        // Must stay as long as messages, because markDeleted(), unmark() and commitAndSync() index
        // it directly; a test that appends a message later has to append a flag too.
        QList<bool> marked;
        bool locked = false, mailOnMailer = false, mailerStartedByUs = false;
        int reloads = 0, commits = 0;
    };
    QList<Account> accounts;
    QList<QByteArray> logLines;
    QList<int> queued, changed;
    bool noLockedFlag = false;
    bool failOpen = false;

    // The reference points into accounts, so a later add() can reallocate the list and leave it
    // dangling.
    Account &add(const QByteArray &name, const QByteArray &login, const QByteArray &password,
                 QList<QByteArray> messages = {})
    {
        Account a{name, login, password, messages, QList<bool>(messages.size(), false)};
        accounts.append(a);
        return accounts.last();
    }

    int accountCount() const override { return int(accounts.size()); }
    QByteArray loginName(int i) const override { return accounts[i].login; }
    QByteArray password(int i) const override { return accounts[i].password; }
    QByteArray accountName(int i) const override { return accounts[i].name; }
    AccountId accountId(int i) const override { return AccountId(quint32(i + 1)); }
    // exchange() returns the old state: the first call gives true, a second gives false until
    // unlockMailbox().
    bool tryLockMailbox(int i) override { return !std::exchange(accounts[i].locked, true); }
    void unlockMailbox(int i) override { accounts[i].locked = false; }
    bool takeMailerStartedByUs(int i) override
    {
        return std::exchange(accounts[i].mailerStartedByUs, false);
    }
    bool mailOnMailer(int i) const override { return accounts[i].mailOnMailer; }
    void queueCheck(int i) override
    {
        if (!queued.contains(i))
            queued.append(i);
    }
    void accountChanged(int i) override { changed.append(i); }
    bool noLocked() const override { return noLockedFlag; }
    int count(int i) const override { return int(accounts[i].messages.size()); }
    bool isMarked(int i, int p) const override { return accounts[i].marked.value(p); }
    qint64 size(int i, int p) const override { return accounts[i].messages.value(p).size(); }
    QByteArray uniqueId(int i, int p) const override
    {
        // Built from positions, so message 2 of account 1 is "1u2" and becomes "1u1" once a commit
        // removes an earlier message.
        return QByteArray::number(i) + 'u' + QByteArray::number(p);
    }
    void markDeleted(int i, int p) override { accounts[i].marked[p] = true; }
    void unmark(int i, int p) override { accounts[i].marked[p] = false; }
    bool commitAndSync(int i) override
    {
        Account &a = accounts[i];
        // Runs from the end so that a removal does not shift positions still to be visited.
        for (qsizetype p = a.messages.size() - 1; p >= 0; --p) {
            if (a.marked[p]) {
                a.messages.removeAt(p);
                a.marked.removeAt(p);
            }
        }
        ++a.commits;
        return true;
    }
    void reload(int i) override
    {
        accounts[i].marked.fill(false);
        ++accounts[i].reloads;
    }
    std::unique_ptr<QIODevice> openMessage(int i, int p) override
    {
        if (failOpen)
            return nullptr;
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(accounts[i].messages.value(p));
        buffer->open(QIODevice::ReadOnly);
        return buffer;
    }
    void log(QByteArrayView prefix, QByteArrayView text) override
    {
        logLines.append(prefix.isEmpty() ? text.toByteArray()
                                         : prefix.toByteArray() + ' ' + text.toByteArray());
    }
};
