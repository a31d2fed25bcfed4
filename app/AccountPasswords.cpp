// SPDX-License-Identifier: GPL-3.0-or-later
#include "AccountPasswords.h"

#include "AccountConfig.h"
#include "ExternalServersClass.h"
#include "Logs.h"
#include "OAuthTokenSource.h"
#include "Translation.h"

#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace {
// Moves account passwords between the account records in memory, Account.cfg and the desktop
// keyring. loadAll reads them at start, saving an account leads to store and deleting one to
// forget. Keyring jobs answer later through the event loop, so the handlers of reads and writes
// look the account up again by its directory instead of keeping an index. Between start and
// answer, m_reading and m_writing hold what is outstanding. The first failed write clears
// m_useKeyring, after which store starts no more writes.
const QString kService = QStringLiteral("Quorvel");
} // namespace

AccountPasswords::AccountPasswords(ExternalServersClass &accounts, Logs &logs, bool useKeyring,
                                   QObject *parent)
    : QObject(parent), m_accounts(accounts), m_logs(logs), m_useKeyring(useKeyring)
{
    connect(&accounts, &ExternalServersClass::accountSaved, this, &AccountPasswords::store);
    connect(&accounts, &ExternalServersClass::accountDeleted, this, &AccountPasswords::forget);
}

QString AccountPasswords::keyOf(const AccountSettings &account)
{
    return account.Directory;
}

int AccountPasswords::indexOf(const QString &directory) const
{
    for (int i = 0; i < m_accounts.Count(); ++i) {
        if (m_accounts.At(i).Settings.Directory == directory)
            return i;
    }
    return -1;
}

bool AccountPasswords::loadAll(int waitMs)
{
    for (int i = 0; i < m_accounts.Count(); ++i) {
        if (m_accounts.At(i).Settings.PasswordInKeyring)
            read(m_accounts.At(i).Settings);
    }
    if (m_reading.isEmpty())
        return true;
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Writes and deletions emit answered too, so the loop ends when m_reading is empty, not after
    // a number of signals. With the loop as context object, the connection ends when loadAll
    // returns, and a late answer cannot reach the destroyed loop.
    connect(this, &AccountPasswords::answered, &loop, [this, &loop] {
        if (m_reading.isEmpty())
            loop.quit();
    });
    limit.start(waitMs);
    loop.exec();
    if (m_reading.isEmpty())
        return true;
    // The outstanding reads are not cancelled: their handlers belong to this object and still fill
    // in the passwords after the return.
    m_logs.write(LogKind::Connector,
                 FillPlaceholders(TrDataModule("The keyring has not answered yet: %1 "
                                               "account password(s) still missing"),
                                  {QByteArray::number(m_reading.size())}));
    return false;
}

void AccountPasswords::read(const AccountSettings &account)
{
    // Key and name are copied for the handler, since the record behind the reference may be gone
    // when the keyring answers.
    const QString key = keyOf(account);
    const QByteArray name = account.Name;
    // Reads of one folder can overlap, for example at start and again on a save: the count goes 1,
    // 2, 1 and the entry is removed at 0. The size of m_reading is therefore a number of folders,
    // not of jobs.
    ++m_reading[key];
    auto *job = new QKeychain::ReadPasswordJob(kService);
    job->setKey(key);
    connect(job, &QKeychain::Job::finished, this, [this, key, name](QKeychain::Job *j) {
        // This has to come before answered is emitted, because loadAll tests m_reading in response
        // to that signal.
        if (--m_reading[key] <= 0)
            m_reading.remove(key);
        auto *r = static_cast<QKeychain::ReadPasswordJob *>(j);
        const int index = indexOf(key);
        if (r->error() == QKeychain::NoError) {
            // A password typed in meanwhile is newer than the keyring's.
            if (index >= 0 && m_accounts.At(index).Settings.PasswordInKeyring)
                m_accounts.At(index).Settings.Password = r->binaryData();
        } else {
            m_logs.write(
                LogKind::Connector,
                FillPlaceholders(TrDataModule("Password of account \"%1\" not read from the "
                                              "keyring (%2); re-enter it in the account settings"),
                                 {name, r->errorString().toUtf8()}));
        }
        Q_EMIT answered();
    });
    job->start();
}

void AccountPasswords::store(int index)
{
    if (!m_accounts.IsValidIndex(index))
        return;
    const AccountSettings &a = m_accounts.At(index).Settings;
    // An account made again on a folder whose password is in the keyring.
    if (a.PasswordInKeyring && a.Password.isEmpty()) {
        read(a);
        return;
    }
    if (!m_useKeyring)
        return;
    // Nothing to move: an empty password stays as it is stored.
    if (a.PasswordInKeyring || a.Password.isEmpty())
        return;
    const QString key = keyOf(a);
    // Saving again while the same password is on its way starts no second job; a different
    // password does, and takes over the entry.
    if (m_writing.value(key) == a.Password && m_writing.contains(key))
        return;
    m_writing.insert(key, a.Password);
    auto *job = new QKeychain::WritePasswordJob(kService);
    job->setKey(key);
    job->setBinaryData(a.Password);
    const QByteArray written = a.Password;
    connect(job, &QKeychain::Job::finished, this, [this, key, written](QKeychain::Job *j) {
        // If "A" and then "B" are saved, the entry holds "B": the answer for "A" leaves it alone
        // and the answer for "B" removes it.
        if (m_writing.value(key) == written)
            m_writing.remove(key);
        if (j->error() != QKeychain::NoError) {
            fallBack(j->errorString());
            Q_EMIT answered();
            return;
        }
        const int i = indexOf(key);
        // Changed again meanwhile: that password's own write decides.
        if (i >= 0 && m_accounts.At(i).Settings.Password == written &&
            !m_accounts.At(i).Settings.PasswordInKeyring) {
            AccountSettings &s = m_accounts.At(i).Settings;
            // The marker is set before saving because the file is written from this record. The
            // password itself stays in memory.
            s.PasswordInKeyring = true;
            if (SaveAccountConfig(s)) {
                Q_EMIT moved(key);
            } else {
                // The scrambled form stays in the file; it still works.
                s.PasswordInKeyring = false;
            }
        }
        Q_EMIT answered();
    });
    job->start();
}

// Relies on the deleted account having left the list already; otherwise indexOf would find the
// account itself and the keyring entry would stay.
void AccountPasswords::forget(const AccountSettings &account)
{
    // Done before the early returns below, which concern only the password: tokens go even when
    // the keyring entry is kept.
    forgetTokens(account);
    // Another account in the same folder shares Account.cfg and the entry.
    if ((!m_useKeyring && !account.PasswordInKeyring) || indexOf(keyOf(account)) >= 0)
        return;
    // Files kept (the account may be added again from its folder): the kept
    // Account.cfg gets the scrambled form back, as it had before the keyring.
    if (account.PasswordInKeyring && !account.Password.isEmpty() &&
        QFile::exists(AccountConfigPath(account.Directory))) {
        AccountSettings kept = account;
        kept.PasswordInKeyring = false;
        if (!SaveAccountConfig(kept))
            return; // the entry stays: it is the only copy
    }
    auto *job = new QKeychain::DeletePasswordJob(kService);
    job->setKey(keyOf(account));
    connect(job, &QKeychain::Job::finished, this, [this](QKeychain::Job *) { Q_EMIT answered(); });
    job->start();
}

void AccountPasswords::forgetTokens(const AccountSettings &account)
{
    if (!m_tokens || account.OAuthProvider.isEmpty())
        return;
    const QString key = OAuthTokenSource::storeKey(account);
    // Another account signs in as the same user of the same provider.
    for (int i = 0; i < m_accounts.Count(); ++i) {
        if (OAuthTokenSource::storeKey(m_accounts.At(i).Settings) == key)
            return;
    }
    m_tokens->remove(key, [](bool) {});
}

void AccountPasswords::fallBack(const QString &why)
{
    // Several writes may be outstanding when the first one fails; this check keeps the log to one
    // line.
    if (!m_useKeyring)
        return;
    m_useKeyring = false;
    m_logs.write(LogKind::Connector,
                 FillPlaceholders(TrDataModule("No keyring answers (%1): account passwords stay "
                                               "scrambled in Account.cfg"),
                                  {why.toUtf8()}));
}
