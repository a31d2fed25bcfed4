// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Questions and error boxes that the program puts to the user. With windows a
// dialog answers; without windows the safe default answers (the choice that
// deletes and changes nothing) and the question is logged.
#include <QString>
#include <functional>

enum class PromptIcon
{
    Error,
    Warning,
    Information,
    Question,
    None // a plain box, as for a sample to look at
};
enum class PromptAnswer
{
    Ok,
    Yes,
    No,
    Cancel
};
enum class PromptButtons
{
    Ok,
    YesNo,
    YesNoCancel
};

struct PromptRequest
{
    QString caption;
    QString text;
    PromptIcon icon = PromptIcon::Error;
    PromptButtons buttons = PromptButtons::Ok;
    PromptAnswer preselected = PromptAnswer::Ok;
    // The answer that deletes and changes nothing; given when nobody can be asked.
    PromptAnswer safeDefault = PromptAnswer::Ok;
};

class UserPrompt
{
public:
    virtual ~UserPrompt() = default;
    virtual PromptAnswer ask(const PromptRequest &request) = 0;

    // The process-wide prompt; before one is installed, a silent one that gives
    // the safe default.
    static UserPrompt &instance();
    static void install(UserPrompt *prompt);

    // Shorthand for an error box with one OK button.
    static void error(const QString &caption, const QString &text);
    static PromptAnswer question(const PromptRequest &request);
};

// Answers every request with its safe default and hands the request to a sink
// (the logs, standard error) so that nothing asked goes unseen.
class SafeDefaultPrompt : public UserPrompt
{
public:
    using Sink = std::function<void(const PromptRequest &, PromptAnswer)>;
    explicit SafeDefaultPrompt(Sink sink = {}) : m_sink(std::move(sink)) {}
    PromptAnswer ask(const PromptRequest &request) override;

private:
    Sink m_sink;
};
