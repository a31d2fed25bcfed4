// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Questions and error boxes as modal message boxes. Callable from any thread:
// a worker waits while the main thread asks.
#include "UserPrompt.h"

class MessageBoxPrompt : public UserPrompt
{
public:
    // Made on the main thread.
    MessageBoxPrompt();
    PromptAnswer ask(const PromptRequest &request) override;
};
