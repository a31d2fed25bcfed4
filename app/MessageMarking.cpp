// SPDX-License-Identifier: GPL-3.0-or-later
#include "MessageMarking.h"

#include "InboxRewrite.h"
#include "MessInfoClass.h"
#include "ServerInfo.h"
#include "SpamHeaders.h"

namespace {

// The colon is part of the prefix, so a longer field name that merely begins the same way does not
// match.
constexpr QByteArrayView kSpamMark = "X-Spam-Mark:";
// The reason written with the mark, as the other stages write theirs.
constexpr QByteArrayView kUserMark = "X-Spam-Mark: Marked as spam by the user\r\n";

// The size is compared first because first() must not be asked for more bytes than the line has.
// Header field names are case-insensitive, hence the comparison.
bool isSpamMark(QByteArrayView line)
{
    return line.size() >= kSpamMark.size() &&
           line.first(kSpamMark.size()).compare(kSpamMark, Qt::CaseInsensitive) == 0;
}

} // namespace

QByteArray MarkedText(const QByteArray &text, Classifier::Label label,
                      const MarkingOptions &options)
{
    const bool spam = label == Classifier::Label::Spam;
    bool marked = false;
    // The text without mark lines is the base for "not spam" and for a first spam mark; marked
    // tells whether there was one to remove.
    const QByteArray unmarked = SpamHeaders::replaceHeaderLines(text, isSpamMark, {}, &marked);
    // The verdict lines go last, so marking again gives the same text.
    QByteArray lines =
        SpamHeaders::verdictLines(spam ? 100 : 0, options.thresholds, options.spamAssassinLines);
    // Starts from text, not unmarked, so the existing mark line survives and only the verdict
    // lines change.
    if (spam && marked) // the reason another stage gave stays
        return SpamHeaders::replaceVerdictLines(text, lines);
    if (spam)
        lines.prepend(kUserMark.toByteArray());
    return SpamHeaders::replaceVerdictLines(unmarked, lines);
}

MarkingOutcome MarkMessages(Classifier &classifier, ServerInfo &account, MailBox box,
                            const QList<QByteArray> &ids, Classifier::Label label,
                            const MarkingOptions &options)
{
    MarkingOutcome outcome;
    MessInfoClass *store = box == MailBox::Server ? nullptr : AccountBox(account, box);
    // Without a store nothing can be trained, so every id counts as failed.
    if (!store) {
        outcome.failed = int(ids.size());
        return outcome;
    }
    // By id: the processing thread may move messages out of the box meanwhile.
    for (qsizetype i = 0; i < ids.size(); ++i) {
        // The position is looked up afresh for each id, as an earlier one may no longer fit. A
        // vanished id and an empty text are both counted as failed.
        const int position = PositionOfId(*store, ids[i]);
        const QByteArray text = position < 0 ? QByteArray() : store->ReadMessage(position);
        if (text.isEmpty()) {
            ++outcome.failed;
            continue;
        }
        switch (classifier.train(Classifier::messageId(text), text, label)) {
        case Classifier::Result::Trained:
            ++outcome.trained;
            break;
        // Goes on to the header step as well, so marking again can still write a verdict that is
        // not there yet. The default case skips that step.
        case Classifier::Result::AlreadyTrained:
            ++outcome.already;
            break;
        default:
            ++outcome.failed;
            continue;
        }
        if (box != MailBox::Inbox)
            continue;
        // The verdict is put on the text handed in by the rewrite, not on the copy read above for
        // training.
        const InboxRewrite r = RewriteInboxMessage(account, ids[i], [&](const QByteArray &stored) {
            return MarkedText(stored, label, options);
        });
        // Unchanged counts too: the message already carried exactly this verdict.
        if (r == InboxRewrite::Rewritten || r == InboxRewrite::Unchanged)
            ++outcome.rewritten;
        else if (r == InboxRewrite::Failed)
            ++outcome.unwritten;
        else
            ++outcome.kept;
    }
    return outcome;
}
