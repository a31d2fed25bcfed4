// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "Mark as spam" and "Mark as not spam" for stored messages: each is trained
// under its identity (Classifier::messageId, the same before and after our
// own marks were added), and an Inbox message no mail client has retrieved
// gets the user's verdict in its header. The user's word is final, so it is
// written as score 100 or 0 rather than the classifier's new guess, which
// after one step may still sit on the other side of a threshold.
#include "AccountStores.h"
#include "Classifier.h"

#include <QByteArray>
#include <QList>

class ServerInfo;

struct MarkingOptions
{
    Thresholds thresholds;
    bool spamAssassinLines = true;
};

struct MarkingOutcome
{
    int trained = 0;   // steps taken (an earlier opposite one undone)
    int already = 0;   // were trained this way before
    int failed = 0;    // not trained: the store refused, or the message is gone
    int rewritten = 0; // Inbox messages that now carry the verdict
    int kept = 0;      // Inbox messages only trained: fetched, or the box was held
    int unwritten = 0; // trained, but the new text could not be written (the old stays)
};

// The stored text with the user's verdict: the verdict lines replaced and the
// spam mark ("X-Spam-Mark: ") added for spam or taken out for not spam, so
// the grid, the statistics and the mail client agree with the user.
QByteArray MarkedText(const QByteArray &text, Classifier::Label label,
                      const MarkingOptions &options);

// Marks the messages of the account's box (Inbox, In processing or Last;
// the Server box holds headers only and is refused) with these unique ids;
// an id no longer in the box counts as failed.
MarkingOutcome MarkMessages(Classifier &classifier, ServerInfo &account, MailBox box,
                            const QList<QByteArray> &ids, Classifier::Label label,
                            const MarkingOptions &options);
