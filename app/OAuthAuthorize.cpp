// SPDX-License-Identifier: GPL-3.0-or-later
#include "OAuthAuthorize.h"

#include "MailProviders.h"
#include "OAuthFlow.h"
#include "OAuthProviders.h"
#include "OAuthTokenSource.h"
#include "OAuthTokenStore.h"

#include "AccountConfig.h"
#include "AppPaths.h"
#include "Charset.h"
#include "IniFile.h"
#include "Logs.h"

#include <QEventLoop>
#include <QFile>
#include <QUrl>
#include <optional>

namespace {

// Written in the encoding of the user's locale. The flush matters when the output is a pipe: the
// sign-in address would otherwise sit in the buffer while the program waits for the browser.
void say(std::FILE *to, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
    std::fflush(to);
}

// The account of that name (case as the account list ignores it) among those
// the settings file lists.
std::optional<AccountSettings> findAccount(const QString &settingsFile, const QString &name,
                                           QStringList *known)
{
    const IniFile ini(settingsFile);
    // Accounts are the keys 0, 1, 2 and so on; the first one missing or empty ends the list, so
    // entries after a gap are not seen.
    for (int n = 0;; ++n) {
        const QByteArray dir = ini.readString("Accounts", QByteArray::number(n));
        if (dir.isEmpty())
            break;
        const AccountSettings s = LoadAccountConfig(QFile::decodeName(dir)).settings;
        // The settings hold the name in Windows-1251; it has to be decoded before it can be
        // compared with what the user typed.
        const QString accountName = Charset::fromWin1251(s.Name);
        if (accountName.compare(name, Qt::CaseInsensitive) == 0)
            return s;
        // Complete only when no account matches, which is the one case where run() prints it.
        known->append(accountName);
    }
    return std::nullopt;
}

} // namespace

// Checks the account, its sign-in type and its provider first, each with its own message and
// kBadRequest, before anything is sent to the provider. After that the result is kDone or kFailed.
int OAuthAuthorize::run(const QString &accountName, const QString &executableDir, std::FILE *out,
                        std::FILE *err)
{
    const QString home = AppPaths::findHomeDirectory(executableDir);
    const SettingsChoice choice = AppPaths::chooseSettingsFile(home, {});
    QStringList known;
    const auto account = findAccount(choice.settingsFile, accountName, &known);
    if (!account) {
        say(err, QStringLiteral("quorvel: no account named \"%1\"; %2")
                     .arg(accountName, known.isEmpty() ? QStringLiteral("there are no accounts")
                                                       : QStringLiteral("known accounts: ") +
                                                             known.join(QStringLiteral(", "))));
        return kBadRequest;
    }
    // The name as the settings spell it, which may differ in case from accountName.
    const QString name = Charset::fromWin1251(account->Name);
    if (!IsOAuth(account->AuthType)) {
        say(err, QStringLiteral("quorvel: account \"%1\" does not sign in with OAuth2 (its "
                                "AuthType is not XOAUTH2 or OAUTHBEARER)")
                     .arg(name));
        return kBadRequest;
    }
    QString problem;
    const auto provider = OAuthProviders::find(MailProviders::files(home, executableDir),
                                               QString::fromUtf8(account->OAuthProvider), &problem);
    if (!provider) {
        say(err, QStringLiteral("quorvel: account \"%1\": %2").arg(name, problem));
        return kBadRequest;
    }

    // This run writes no log files: what the user must know goes to out and err.
    Logs log;
    OAuthTokenStore store(home + QStringLiteral("/OAuth2Tokens.json"), log);
    OAuthFlow flow(*provider);
    QEventLoop loop;
    // Only a successful store changes this, so a refused sign-in and tokens that could not be
    // stored both end as kFailed.
    int rc = kFailed;
    QObject::connect(&flow, &OAuthFlow::finished, &loop, [&](const OAuthTokens &tokens) {
        // The loop is left from the callback and not after write() returns, so the program does
        // not end before the store has answered. The lambdas refer to locals of run(), which live
        // until exec() has returned.
        store.write(OAuthTokenSource::storeKey(*account), tokens, [&](bool ok, const QString &why) {
            if (ok) {
                say(out, QStringLiteral("Account \"%1\" is signed in with %2; "
                                        "its tokens are stored%3.")
                             .arg(name, provider->name,
                                  store.usesFile() ? QStringLiteral(" in ") + store.fallbackFile()
                                                   : QStringLiteral(" in the keyring")));
                rc = kDone;
            } else {
                say(err, QStringLiteral("quorvel: the tokens could not be stored: ") + why);
            }
            loop.quit();
        });
    });
    QObject::connect(&flow, &OAuthFlow::failed, &loop, [&](const QString &reason) {
        say(err, QStringLiteral("quorvel: sign-in failed: ") + reason);
        loop.quit();
    });
    // Started after both signals are connected. A failure inside this call is still reported,
    // because OAuthFlow queues failed() until exec() runs; a quit() before exec() would have no
    // effect.
    flow.authorize([&](const QUrl &url) {
        say(out,
            QStringLiteral("To sign in account \"%1\", open this address in a browser:").arg(name));
        // Fully encoded, so the address holds no spaces or other raw characters that would break
        // it when copied from a terminal.
        say(out, url.toString(QUrl::FullyEncoded));
        say(out, QStringLiteral("Waiting for the provider to send the browser back..."));
    });
    loop.exec();
    return rc;
}
