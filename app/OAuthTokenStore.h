// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the OAuth2 tokens are kept: the desktop keyring (QtKeychain), or,
// when no keyring answers, a file only its owner may read, with a log line
// saying so. Never Account.cfg, never a log. Main thread; answers may come
// later from the event loop.
#include "OAuthFlow.h"

#include <QString>
#include <functional>
#include <optional>

class Logs;

class OAuthTokenStore
{
public:
    // fallbackFile: the owner-only file; useKeyring false skips the keyring
    // (a machine known to have none). The move to the file is told in the
    // Connector log of logs.
    OAuthTokenStore(QString fallbackFile, Logs &logs, bool useKeyring = true);

    // The tokens stored under key, none when nothing is stored or the store
    // can't be read (then *problem says why, without any token).
    void read(const QString &key,
              std::function<void(const std::optional<OAuthTokens> &, const QString &problem)> done);
    void write(const QString &key, const OAuthTokens &tokens,
               std::function<void(bool ok, const QString &problem)> done);

    // Forgets the tokens stored under key (the account is gone); done(false)
    // when the store could not be changed.
    void remove(const QString &key, std::function<void(bool ok)> done);

    bool usesFile() const { return !m_useKeyring; }
    QString fallbackFile() const { return m_file; }

    // The file's own form, for the fallback and its tests.
    static QByteArray serialize(const OAuthTokens &tokens);
    static std::optional<OAuthTokens> parse(const QByteArray &bytes);

private:
    void fallBack(const QString &why);
    std::optional<OAuthTokens> readFile(const QString &key, QString *problem) const;
    bool writeFile(const QString &key, const OAuthTokens &tokens, QString *problem) const;
    bool removeFromFile(const QString &key) const;

    QString m_file;
    Logs &m_logs;
    bool m_useKeyring;
};
