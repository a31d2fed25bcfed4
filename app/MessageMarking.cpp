// SPDX-License-Identifier: GPL-3.0-or-later
#include "MessageMarking.h"

#include "InboxRewrite.h"
#include "MessInfoClass.h"
#include "ServerInfo.h"
#include "SpamHeaders.h"

namespace {

constexpr QByteArrayView kSpamMark = "X-Spam-Mark:";
// The reason written with the mark, as the other stages write theirs.
constexpr QByteArrayView kUserMark = "X-Spam-Mark: Marked as spam by the user\r\n";

bool isSpamMark(QByteArrayView line)
{
    return line.size() >= kSpamMark.size() &&
           line.first(kSpamMark.size()).compare(kSpamMark, Qt::CaseInsensitive) == 0;
}

// Where the header ends: after its last CR LF, before the blank line.
qsizetype headerEnd(const QByteArray &text)
{
    if (text.startsWith("\r\n"))
        return 0;
    const qsizetype blank = text.indexOf("\r\n\r\n");
    return blank < 0 ? text.size() : blank + 2;
}

// The header without its spam marks (continuation lines included); whether
// there was one.
QByteArray withoutSpamMarks(const QByteArray &header, bool &found)
{
    QByteArray out;
    out.reserve(header.size());
    bool dropping = false;
    qsizetype at = 0;
    while (at < header.size()) {
        qsizetype next = header.indexOf("\r\n", at);
        next = next < 0 ? header.size() : next + 2;
        const QByteArrayView line = QByteArrayView(header).sliced(at, next - at);
        if (!line.startsWith(' ') && !line.startsWith('\t'))
            dropping = isSpamMark(line);
        if (dropping)
            found = true;
        else
            out += line;
        at = next;
    }
    return out;
}

} // namespace

QByteArray MarkedText(const QByteArray &text, Classifier::Label label,
                      const MarkingOptions &options)
{
    const bool spam = label == Classifier::Label::Spam;
    const qsizetype end = headerEnd(text);
    bool marked = false;
    QByteArray header = withoutSpamMarks(text.first(end), marked);
    if (spam && marked) {
        header = text.first(end); // the reason another stage gave stays
    } else if (spam) {
        // A header without a line end of its own gets one first.
        if (!header.isEmpty() && !header.endsWith("\r\n"))
            header += "\r\n";
        header += kUserMark;
    }
    // The verdict lines go last, so marking again gives the same text.
    const QByteArray lines =
        SpamHeaders::verdictLines(spam ? 100 : 0, options.thresholds, options.spamAssassinLines);
    return SpamHeaders::replaceVerdictLines(header + text.sliced(end), lines);
}

MarkingOutcome MarkMessages(Classifier &classifier, ServerInfo &account, MailBox box,
                            const QList<QByteArray> &ids, Classifier::Label label,
                            const MarkingOptions &options)
{
    MarkingOutcome outcome;
    MessInfoClass *store = box == MailBox::Server ? nullptr : AccountBox(account, box);
    if (!store) {
        outcome.failed = int(ids.size());
        return outcome;
    }
    // By id: the processing thread may move messages out of the box meanwhile.
    for (qsizetype i = 0; i < ids.size(); ++i) {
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
        case Classifier::Result::AlreadyTrained:
            ++outcome.already;
            break;
        default:
            ++outcome.failed;
            continue;
        }
        if (box != MailBox::Inbox)
            continue;
        const InboxRewrite r = RewriteInboxMessage(account, ids[i], [&](const QByteArray &stored) {
            return MarkedText(stored, label, options);
        });
        if (r == InboxRewrite::Rewritten || r == InboxRewrite::Unchanged)
            ++outcome.rewritten;
        else if (r == InboxRewrite::Failed)
            ++outcome.unwritten;
        else
            ++outcome.kept;
    }
    return outcome;
}
