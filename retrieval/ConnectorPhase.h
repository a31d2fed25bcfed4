// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the POP3 client session waits for: the reply to the oldest command
// still unanswered, the greeting, the TLS handshake, or nothing.
enum class ConnectorPhase
{
    Idle,     // no connection: before the first check, after the end of one
    Greeting, // nothing sent yet
    Stls,
    TlsHandshake, // "+OK" to STLS taken; nothing may arrive until it ends
    Capa,
    User,
    Pass,
    Apop,
    Token,      // OAuth2: the token source has been asked; nothing is sent
    Auth,       // AUTH sent: "+OK", a challenge, or "-ERR"
    AuthFailed, // the server's error challenge acknowledged: its "-ERR" awaited
    Stat,
    Uidl,
    List,
    Top,
    Retr,    // the body streams into the temporary file
    Dele,    // a message of this session
    DeleOld, // logging out: a message handled in an earlier session
    Quit,
    Closing, // close asked: nothing more is handled until the end
};
