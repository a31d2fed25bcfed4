// SPDX-License-Identifier: GPL-3.0-or-later
#include "UserPrompt.h"

#include <atomic>

namespace {
// Has no sink, so it answers with the safe default and reports nothing.
SafeDefaultPrompt g_silent;
std::atomic<UserPrompt *> g_current{nullptr};
} // namespace

PromptAnswer SafeDefaultPrompt::ask(const PromptRequest &request)
{
    if (m_sink)
        m_sink(request, request.safeDefault);
    return request.safeDefault;
}

UserPrompt &UserPrompt::instance()
{
    UserPrompt *p = g_current.load();
    return p ? *p : g_silent;
}

void UserPrompt::install(UserPrompt *prompt)
{
    // Only the pointer is kept, without ownership: the prompt must outlive its use here.
    // Installing null brings back g_silent.
    g_current.store(prompt);
}

void UserPrompt::error(const QString &caption, const QString &text)
{
    PromptRequest r;
    r.caption = caption;
    r.text = text;
    // The answer is dropped; icon and buttons keep the PromptRequest defaults, Error and Ok.
    instance().ask(r);
}

PromptAnswer UserPrompt::question(const PromptRequest &request)
{
    return instance().ask(request);
}
