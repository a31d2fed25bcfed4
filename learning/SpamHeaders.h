// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The header lines that carry the learning filter's verdict to the mail
// client: "X-Quorvel-Score: N" on every scored message and, where the user
// keeps them, SpamAssassin's "X-Spam-Flag: YES" and "X-Spam-Status", which
// Thunderbird, Evolution and KMail read without rules of their own.
#include "Classifier.h"

#include <QByteArray>

#include <functional>
#include <optional>

namespace SpamHeaders {

// The lines for a score, each ending in CR LF.
QByteArray verdictLines(int score, const Thresholds &thresholds, bool spamAssassinLines);

// Whether a header line (or its field name) is one of the verdict lines.
bool isVerdictLine(QByteArrayView line);

// Whether a header field (its name, any case) is a mark this system or
// another filter added: "X-Quorvel-", "X-Spam-", "X-RBL-", "X-ERROR-RBL",
// "X-URIBL-". Judging by them would only repeat an earlier verdict.
bool isOwnMark(QByteArrayView name);

// The text with every header line that is an own mark (continuation lines
// included) left out: the same message before and after it was marked.
QByteArray withoutOwnMarks(QByteArrayView text);

// The text with every verdict line of its header (continuation lines
// included) taken out and lines put at the end of its header. The body is
// never touched.
QByteArray replaceVerdictLines(const QByteArray &text, const QByteArray &lines);

// The one walk over a header behind the above: the text with every header
// line for which drop(line) holds (continuation lines included) left out,
// and lines put at the end of its header; *found says whether one was
// dropped. The body is never touched.
QByteArray replaceHeaderLines(QByteArrayView text, const std::function<bool(QByteArrayView)> &drop,
                              QByteArrayView lines, bool *found = nullptr);

// The score an "X-Quorvel-Score:" line of the header gives; none without
// one or when its value is no score.
std::optional<int> scoreOf(QByteArrayView header);

} // namespace SpamHeaders
