// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Account passwords (and APOP secrets) in the desktop keyring (QtKeychain),
// Account.cfg holding only a marker. A password reaches the keyring when its
// account is saved, and the marker replaces the scrambled form only after
// the keyring confirmed the write; where no keyring answers, the scrambled
// form stays, with one log line. At start the keyring's passwords are read
// into memory, with a bounded wait, so a first check finds them. Main thread.
#include <QHash>
#include <QObject>
#include <QString>

class ExternalServersClass;
class Logs;
class OAuthTokenStore;
struct AccountSettings;

class AccountPasswords : public QObject
{
    Q_OBJECT
public:
    // A keyring locked behind a prompt may take long: the start goes on after
    // this, and a late answer still fills the password in.
    static constexpr int kStartWaitMs = 15000;

    // useKeyring false: a machine known to have none (the scrambled form stays).
    // What the keyring did not do goes to the Connector log of logs.
    AccountPasswords(ExternalServersClass &accounts, Logs &logs, bool useKeyring = true,
                     QObject *parent = nullptr);

    // Reads the password of every account that has the marker; returns when
    // all answered or after waitMs. True when all answered.
    bool loadAll(int waitMs = kStartWaitMs);
    // Reads still outstanding.
    int pending() const { return int(m_reading.size()); }
    // False after the keyring failed once: no further writes are tried.
    bool keyringAnswers() const { return m_useKeyring; }

    // The keyring entry of an account: its directory, which stays while it is
    // renamed.
    static QString keyOf(const AccountSettings &account);
    // Where a deleted account's OAuth2 tokens go too (not owned).
    void setTokenStore(OAuthTokenStore *tokens) { m_tokens = tokens; }

Q_SIGNALS:
    // An account's password is now in the keyring and Account.cfg holds the marker.
    void moved(const QString &directory);
    // A read or write answered.
    void answered();

private:
    void read(const AccountSettings &account);
    void store(int index);
    void forget(const AccountSettings &account);
    void forgetTokens(const AccountSettings &account);
    void fallBack(const QString &why);
    int indexOf(const QString &directory) const;

    ExternalServersClass &m_accounts;
    Logs &m_logs;
    bool m_useKeyring;
    OAuthTokenStore *m_tokens = nullptr;
    // Directory -> the password being written, until the keyring answers.
    QHash<QString, QByteArray> m_writing;
    QHash<QString, int> m_reading;
};
