// SPDX-License-Identifier: GPL-3.0-or-later
#include "SessionBreak.h"

#include "Charset.h"
#include "Connector.h"
#include "ExternalServersClass.h"
#include "Translation.h"
#include "UserPrompt.h"

// The connector decides whether there is anything to break and whether the user has a say; this
// function only turns the answer into a manner. With nothing to break it returns without calling
// BreakSession().
void BreakSessionAsking(Connector &connector, AccountId account)
{
    const ExternalServersClass &accounts = connector.accounts();
    const Connector::BreakNeeds needs = connector.breakNeeds(account);
    if (needs == Connector::BreakNeeds::Nothing)
        return;
    // Stays in force when a break is needed but no choice is offered: the user is not asked then.
    Connector::BreakManner manner = Connector::BreakManner::Immediately;
    if (needs == Connector::BreakNeeds::Choice) {
        PromptRequest r;
        r.caption = Tr("DataModule", "Break session: ") +
                    Charset::fromWin1251(accounts.find(account)->Settings.Name);
        r.text =
            Tr("DataModule", "Do you want to break connection immidiately?\n(if you say \"No\" "
                             "program will process\nto correct logging out)");
        r.icon = PromptIcon::Question;
        r.buttons = PromptButtons::YesNoCancel;
        r.preselected = PromptAnswer::Cancel;
        r.safeDefault = PromptAnswer::Cancel;
        const PromptAnswer a = UserPrompt::question(r);
        if (a == PromptAnswer::Cancel)
            return;
        // Cancel has already returned, so whatever is not Yes means logging out.
        if (a != PromptAnswer::Yes)
            manner = Connector::BreakManner::LogOut;
    }
    connector.BreakSession(account, manner);
}

void BreakAllSessionsAsking(Connector &connector)
{
    // The ids are collected before the first question because the account list may change while a
    // prompt is open and shift the indexes. Cancel spares only the account asked about; the loop
    // goes on to the next.
    QList<AccountId> ids;
    for (int i = 0; i < connector.accounts().Count(); ++i)
        ids.append(connector.accounts().idOf(i));
    for (AccountId id : ids)
        BreakSessionAsking(connector, id);
}
