// SPDX-License-Identifier: GPL-3.0-or-later
// The connector session from the greeting to the login: USER/PASS, APOP, STLS.
#include "ConnectorSession.h"

#include "LoginGuard.h"

#include "ServerInfo.h"
#include "Translation.h"

#include <QCryptographicHash>

// Takes a session from the server's greeting to the first command after the login. Depending on
// the account's security, the greeting leads straight to logIn() or first through STLS and the
// handshake, after which encrypted() calls it. logIn() normally runs twice: it first asks for the
// server's capabilities, and onCapa() calls it again to send the credentials. A refusal becomes a
// wait kept in the account, a success clears the server box and asks for the mailbox state.
// m_check carries what this check has learned from step to step.
void ConnectorSession::onGreeting(const QByteArray &reply)
{
    m_check.greeting = reply.trimmed();
    const Security security = m_account.Settings.Security;
    if (security == Security::Tls && !m_check.encrypted) {
        // Only a socket that skipped the handshake gets here; never log in on it.
        closeWith(
            TrDataModule("TLS error: greeting received on a connection that is not encrypted"));
        return;
    }
    if (security == Security::Stls) {
        m_account.Status = "Start TLS";
        sendCommand(Phase::Stls, "STLS");
        return;
    }
    logIn();
}

void ConnectorSession::onStls(const QByteArray &reply, bool error)
{
    if (error) {
        // Falling back to a clear connection would give the password away.
        closeWith(TrDataModule("TLS error: server refuses STLS, not logging in: ") +
                  reply.trimmed());
        return;
    }
    if (!m_wire.in.isEmpty()) {
        // Bytes sent before the handshake would pass as encrypted replies.
        closeWith(TrDataModule("TLS error: server sent data after accepting STLS"));
        return;
    }
    // Set before the handshake starts, because encrypted() accepts one on an Stls account only in
    // this phase.
    m_phase = Phase::TlsHandshake;
    if (!m_env.startTls())
        closeWith(TrDataModule("TLS error: this connection can't start TLS"));
}

bool ConnectorSession::certificateErrors(const QByteArray &errors)
{
    // False leaves the errors standing, and the socket then ends the handshake.
    if (!handling())
        return false;
    if (m_account.Settings.VerifyCertificate) {
        closeWith(TrDataModule("TLS error: certificate not accepted: ") + errors);
        return false;
    }
    // Remembered so that encrypted() does not log the missing verification a second time.
    m_check.unverified = true;
    log(TrDataModule("Certificate not verified (verification is off): ") + errors);
    return true;
}

void ConnectorSession::encrypted(const QByteArray &cipher)
{
    if (!handling() || m_check.encrypted)
        return;
    const Security security = m_account.Settings.Security;
    // A plain account expects no handshake, and an Stls account only one that follows an accepted
    // STLS.
    if (security == Security::Plain ||
        (security == Security::Stls && m_phase != Phase::TlsHandshake)) {
        closeWith(TrDataModule("TLS error: handshake that was not asked for"));
        return;
    }
    m_check.encrypted = true;
    log(TrDataModule("TLS established: ") + cipher);
    // No error came up, but with verification off one would not have stopped the session, so the
    // log still says so.
    if (!m_account.Settings.VerifyCertificate && !m_check.unverified)
        log(TrDataModule("Certificate not verified (verification is off)"));
    // After STLS no second greeting comes, so the login goes on from here. With TLS from the start
    // the greeting is still to come, and onGreeting() logs in.
    if (m_phase == Phase::TlsHandshake)
        logIn();
}

void ConnectorSession::logIn()
{
    m_account.Status = "Authentification";
    const AccountSettings &s = m_account.Settings;
    // An unknown type skips CAPA and goes straight to the error at the end.
    const bool known =
        s.AuthType == AuthType::UserPass || s.AuthType == AuthType::Apop || IsOAuth(s.AuthType);
    // The server's extensions first (RFC 2449; after STLS, as the encrypted
    // connection's may differ): whether commands may be pipelined.
    if (known && !m_check.capaAsked && !m_capaUnanswered) {
        // Set before sending, so that the call from onCapa() gets past this block instead of
        // asking again.
        m_check.capaAsked = true;
        sendCommand(Phase::Capa, "CAPA");
        return;
    }
    if (s.AuthType == AuthType::UserPass) {
        // Only the name goes out here; loginSent stays false until sendPassword().
        sendCommand(Phase::User, "USER " + s.User);
    } else if (s.AuthType == AuthType::Apop) {
        const QByteArray &greeting = m_check.greeting;
        // The stamp is the last part in angle brackets, brackets included: "+OK hi <12.34@mail>"
        // gives "<12.34@mail>". Without a closing bracket it runs to the end of the greeting,
        // without an opening one it is the whole greeting.
        QByteArray stamp = greeting;
        const qsizetype open = greeting.lastIndexOf('<');
        if (open >= 0) {
            const qsizetype close = greeting.indexOf('>', open);
            stamp = close < 0 ? greeting.mid(open) : greeting.mid(open, close - open + 1);
        }
        // The MD5 of stamp and password joined, as 32 lowercase hex digits; the password itself is
        // not sent.
        const QByteArray digest =
            QCryptographicHash::hash(stamp + s.Password, QCryptographicHash::Md5).toHex();
        sendCommand(Phase::Apop, "APOP " + s.User + ' ' + digest);
        m_check.loginSent = true;
    } else if (IsOAuth(s.AuthType)) {
        askForToken(false);
    } else {
        // A line of its own, without the blank after the account's prefix.
        m_env.log({},
                  // "=" cannot stand in a language file's key: it stays outside.
                  prefix() + TrDataModule(" error: AuthType") + '=' +
                      QByteArray::number(int(s.AuthType)) + TrDataModule(" is unknown"),
                  false);
        logOut();
    }
}

void ConnectorSession::onCapa(bool error)
{
    if (error) {
        // Not a failure: the login goes on without pipelining being turned on here.
        log(TrDataModule("CAPA unavailable"));
    } else {
        log(TrDataModule("CAPA received"));
        // -1 stands for no stated limit. Reset first, so that a limit the server no longer
        // announces does not linger.
        m_account.ServerExpireDays = -1;
        // RFC 2449 section 5: each line starts with a capability name.
        for (const QByteArray &line : m_wire.replyBuffer.split('\n')) {
            // simplified() removes the line's trailing CR and doubled blanks. "EXPIRE 7" gives 7;
            // "EXPIRE NEVER" has no number and leaves -1. A missing second word reads as empty, so
            // number stays false.
            const QList<QByteArray> words = line.simplified().split(' ');
            const QByteArray name = words.value(0);
            bool number = false;
            const int value = words.value(1).toInt(&number);
            if (name.compare("PIPELINING", Qt::CaseInsensitive) == 0) {
                m_check.window.setPipelining(true);
            } else if (name.compare("LOGIN-DELAY", Qt::CaseInsensitive) == 0 && number &&
                       value >= 0) {
                // Section 6.5: the least seconds between logins.
                m_account.Wait.loginDelaySecs = value;
            } else if (name.compare("EXPIRE", Qt::CaseInsensitive) == 0 && number && value >= 0) {
                // Section 6.7: days a retrieved message stays; "NEVER" keeps it.
                m_account.ServerExpireDays = value;
            }
        }
        noteExpire();
    }
    // Emptied before logIn() sends the next command, so that this list does not mix with a later
    // reply.
    m_wire.replyBuffer.clear();
    if (m_check.window.pipelining())
        log(FillPlaceholders(TrDataModule("Pipelining commands: up to %1 in flight"),
                             {QByteArray::number(PipelineWindow::kMaxInFlight)}));
    logIn();
}

void ConnectorSession::sendPassword()
{
    m_account.Status = "Send password";
    sendCommand(Phase::Pass, "PASS " + m_account.Settings.Password);
    m_check.loginSent = true;
}

// A server that deletes kept mail sooner than the account keeps it: said
// once, until what it says changes.
void ConnectorSession::noteExpire()
{
    const AccountSettings &a = m_account.Settings;
    const int expire = m_account.ServerExpireDays;
    // With MessOnServer at 1 any stated limit counts as shorter. Otherwise the days are compared:
    // with LeaveDays at 14, a limit of 7 is reported and one of 14 is not.
    const bool shorter =
        keepsMail() && expire >= 0 && (a.MessOnServer == 1 || expire < a.LeaveDays);
    if (!shorter || m_account.ExpireLogged == expire)
        return;
    // Keeps the value, not just a flag: 7 is logged once, and a later change to 5 is logged again.
    m_account.ExpireLogged = expire;
    log(FillPlaceholders(TrDataModule("The server deletes retrieved messages after %1 days "
                                      "(EXPIRE), sooner than this account keeps them"),
                         {QByteArray::number(expire)}));
}

void ConnectorSession::onLoginRefused(const QByteArray &reply)
{
    const LoginGuard::Code code = LoginGuard::parseCode(reply);
    LoginWait &wait = m_account.Wait;
    // Updates the account's wait in place, so the reason read below already includes this refusal.
    LoginGuard::refused(wait, code, m_env.now(), !m_check.byUser);
    QByteArray line;
    switch (wait.reason) {
    case LoginWait::Reason::Refused:
        line = TrDataModule("Login refused: automatic checks wait until the password or sign-in "
                            "changes or mail is checked by hand");
        break;
    case LoginWait::Reason::Permanent:
        line = TrDataModule("The server refuses the login for a lasting reason: automatic "
                            "checks wait until mail is checked by hand");
        break;
    case LoginWait::Reason::Later:
        line = FillPlaceholders(
            TrDataModule("The server asks to wait: no automatic login before %1"),
            {wait.until.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLatin1()});
        break;
    case LoginWait::Reason::None:
        // No wait came of it, so neither the log nor the event list gets a line.
        return;
    }
    log(line);
    event(line);
}

void ConnectorSession::onLoggedIn()
{
    // Tells the guard of the success, so that the account's wait state is brought up to date.
    LoginGuard::loggedIn(m_account.Wait, m_env.now());
    // The box is emptied before its change is announced, so that the windows do not redraw the
    // last check's entries.
    m_env.emptyServerBox();
    m_env.boxChanged(MailBox::Server);
    if (m_env.pluginCount() > 0) {
        log(TrDataModule("Notifying plugins about start checking mail"));
        // The plug-ins hear of the check before STAT goes out, ahead of anything the mailbox reply
        // sets off.
        for (int i = 0; i < m_env.pluginCount(); ++i)
            m_env.pluginBeginCheck(i);
    }
    m_account.Status = "Get mailbox info";
    sendCommand(Phase::Stat, "STAT");
}
