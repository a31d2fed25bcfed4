// SPDX-License-Identifier: GPL-3.0-or-later
#include "LearningBinding.h"

#include "Classifier.h"
#include "ExternalServersClass.h"
#include "GlobalSettings.h"
#include "Logs.h"
#include "MessageMarking.h"
#include "Runtime.h"
#include "ServerInfo.h"
#include "TFormMain.h"
#include "Translation.h"
#include "UserPrompt.h"

namespace {

// Carries out the main window's request to mark messages as spam or not spam. BindLearningCommands
// connects the window's signal to mark, which hands the messages, the label and the options built
// here to MarkMessages. The options are read from the settings at each request, so changed
// thresholds count from the next marking on. The outcome's counters then decide what follows: a
// log line, a refresh of the message list and up to two error messages.
MarkingOptions markingOptions(const GlobalSettings &s)
{
    MarkingOptions options;
    options.thresholds = {s.LearningUnsure, s.LearningSpam};
    options.spamAssassinLines = s.LearningSpamHeaders;
    return options;
}

void mark(Runtime &runtime, TFormMain &window, int account, MailBox box,
          const QList<QByteArray> &ids, bool spam)
{
    ExternalServersClass &accounts = runtime.engine().accounts();
    // An index that no longer fits an account ends the request silently, before At is called with
    // it.
    if (!accounts.IsValidIndex(account))
        return;
    Classifier &classifier = runtime.engine().classifier();
    ServerInfo &a = accounts.At(account);
    const MarkingOutcome outcome = MarkMessages(
        classifier, a, box, ids, spam ? Classifier::Label::Spam : Classifier::Label::Ham,
        markingOptions(runtime.engine().settings()));
    // The order matches %1, %2 and %3 in the log text. With 3 trained, 2 already, 4 rewritten and
    // 1 kept, the line speaks of 5 messages, 4 rewritten and 1 left.
    const QList<QByteArray> figures = {QByteArray::number(outcome.trained + outcome.already),
                                       QByteArray::number(outcome.rewritten),
                                       QByteArray::number(outcome.kept)};
    runtime.engine().logs().write(
        LogKind::Connector, "<" + a.Settings.Name + ">:",
        FillPlaceholders(TrDataModule(spam ? "Marked as spam: %1 message(s), %2 rewritten in "
                                             "the Inbox, %3 left as they were (retrieved or in use)"
                                           : "Marked as not spam: %1 message(s), %2 rewritten "
                                             "in the Inbox, %3 left as they were (retrieved or "
                                             "in use)"),
                         figures));
    // Marking that only trained the classifier changed no message in the box, so the list needs no
    // refresh.
    if (outcome.rewritten > 0)
        window.refreshMessageList(account, box);
    // Does not end the function: messages that could not be written and messages that failed are
    // counted apart, and both errors can appear for one request.
    if (outcome.unwritten > 0)
        UserPrompt::error(Tr("FormMain", "Learning filter"),
                          FillPlaceholders(Tr("FormMain", "%1 of the messages could not be "
                                                          "rewritten in the Inbox: they keep "
                                                          "their earlier verdict. Is the disk "
                                                          "full?"),
                                           {QString::number(outcome.unwritten)}));
    if (outcome.failed == 0)
        return;
    // The classifier's state text comes first as the reason; its last error is used only when that
    // text is empty.
    QString why = classifier.stateText();
    if (why.isEmpty())
        why = classifier.lastError();
    UserPrompt::error(
        Tr("FormMain", "Learning filter"),
        FillPlaceholders(Tr("FormMain", "%1 of the messages could not be marked.\n\n%2"),
                         {QString::number(outcome.failed), why}));
}

} // namespace

// The signal brings the account, box and message ids with it, so the handler does not depend on
// what the window shows by the time it runs.
void BindLearningCommands(Runtime &runtime, TFormMain &window)
{
    QObject::connect(
        &window, &TFormMain::markRequested, &window,
        [&runtime, &window](int account, MailBox box, const QList<QByteArray> &ids, bool spam) {
            mark(runtime, window, account, box, ids, spam);
        });
    window.showCommand(MainCommand::MarkSpam);
    window.showCommand(MainCommand::MarkHam);
}
