// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A question interface for tests: records every request and gives a chosen answer.
#include "UserPrompt.h"

#include <QList>

class RecordingPrompt : public UserPrompt
{
public:
    RecordingPrompt() { UserPrompt::install(this); }
    ~RecordingPrompt() override { UserPrompt::install(nullptr); }

    PromptAnswer ask(const PromptRequest &request) override
    {
        requests.append(request);
        return answer.value_or(request.safeDefault);
    }

    QList<PromptRequest> requests;
    std::optional<PromptAnswer> answer;
};
