// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The words a message is judged by. GMime walks the MIME structure and decodes
// base64 and quoted-printable bodies; text is converted to Unicode from its
// charset, HTML reduced to what a reader sees plus the hosts of its links.
// Header words carry their field's name ("subject:free"), structure tokens
// say what the parts are ("mime:text/html"). Tokens are UTF-8, lower case.
#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <QList>

#include <cstdint>
#include <vector>

namespace Tokenizer {

// At most this many tokens a message: a long message is judged by its start,
// and training and scoring stay quick (the header's come first).
constexpr int kMaxTokens = 2500;
// Of them at most this many from the header, so a long Received chain cannot
// crowd out the body.
constexpr int kMaxHeaderTokens = 800;
// A text part is read up to this many decoded bytes; "mime:long" says it went
// on. More text than this never holds more than kMaxTokens words anyway.
constexpr qsizetype kMaxTextBytes = 256 * 1024;
// Of a binary part only the start is decoded: its signature ("bin:89504e47")
// and its size class stand for it.
constexpr qsizetype kBinarySample = 16;

// An empty token ends a run of words that belong together (a field, a part):
// no bigram spans it.
QList<QByteArray> tokens(QByteArrayView message);

// The hosts of the links in the message's text and HTML parts (decoded as for
// the tokens; lower case, each once, in order of appearance). The header's
// are not among them: the sender writes those for the reader's eyes only.
QByteArrayList linkHosts(QByteArrayView message);

// The hashed features of a token list: each word and its orthogonal sparse
// bigrams (the word with each of the kOsbWindow - 1 words before it, told
// apart by distance), sorted, each once. On the SpamAssassin corpus windows
// of 3 to 5 words judged no better than 2 (see the README) while they made the
// store up to six times larger and training half as fast.
constexpr int kOsbWindow = 2;
std::vector<std::uint64_t> features(const QList<QByteArray> &tokens);

} // namespace Tokenizer
