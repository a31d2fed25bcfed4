// SPDX-License-Identifier: GPL-3.0-or-later
#include "StoreRepair.h"

#include "Translation.h"
#include "UserPrompt.h"

namespace {
// The literals are read as Latin-1, so keep them to that character set.
QString tr(const char *text)
{
    return Tr("Other", QString::fromLatin1(text));
}
} // namespace

PromptRequest RepairQuestion(const RepairNeeded &needed)
{
    // The text is built in pieces that are translated separately: 3 messages and 2 records give
    // "Found 3 lost messages and 2 lost records", while " and " is left out when either count is
    // zero.
    QString text = tr("Mailbox corruption detected\nPath: %s\nFound ");
    // The path goes in after translation, so a translated text must keep its %s.
    text.replace(QStringLiteral("%s"), needed.folder);
    if (needed.lostMessages > 0) {
        text += QString::number(needed.lostMessages) + tr(" lost messages");
        if (needed.lostRecords > 0)
            text += tr(" and ");
    }
    if (needed.lostRecords > 0)
        text += QString::number(needed.lostRecords) + tr(" lost records");
    text += tr("\nDo you want to fix it now?");
    PromptRequest request;
    request.caption = tr("Mailbox error");
    request.text = text;
    request.icon = PromptIcon::Error;
    request.buttons = PromptButtons::YesNo;
    request.preselected = PromptAnswer::Yes;
    // Yes drops only entries whose file is gone and lists files found.
    request.safeDefault = PromptAnswer::Yes;
    return request;
}

bool AskRepair(const RepairNeeded &needed)
{
    // Any answer but Yes counts as a refusal.
    return UserPrompt::question(RepairQuestion(needed)) == PromptAnswer::Yes;
}
