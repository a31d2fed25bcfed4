// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Breaking a session at the user's command: after the login the user chooses
// between dropping the connection and logging out; the connector only breaks.
class Connector;

// Asks how when the connector needs a choice (Yes now, No by logging out,
// Cancel leaves the session alone), then breaks the account's session.
void BreakSessionAsking(Connector &connector, int account);
// The same for every account, in order.
void BreakAllSessionsAsking(Connector &connector);
