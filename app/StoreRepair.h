// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The question put to the user when a store's list and folder disagree; the
// store only reports what it found.
#include "MessInfoClass.h"

struct PromptRequest;

// "Mailbox corruption detected", with the folder and what was lost.
PromptRequest RepairQuestion(const RepairNeeded &needed);
// Asks it through the installed prompt; true for Yes. Without windows the
// safe default (Yes) answers and the question is logged.
bool AskRepair(const RepairNeeded &needed);
