// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Breaking a session at the user's command: after the login the user chooses
// between dropping the connection and logging out; the connector only breaks.
#include "AccountId.h"

class Connector;

// Asks how when the connector needs a choice (Yes now, No by logging out,
// Cancel leaves the session alone), then breaks the account's session. The
// account is named by its id: the accounts may change while the user is asked.
void BreakSessionAsking(Connector &connector, AccountId account);
// The same for every account, in order.
void BreakAllSessionsAsking(Connector &connector);
