// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Messages as a user hands them to the learning commands: a single message,
// an mbox file (as mail clients keep their folders) or a maildir folder (cur/
// and new/), or one message on standard input. Every message comes out with
// CR LF line ends, the form the store and the learning filter take.
#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QString>

#include <functional>

namespace MessageFiles {

// A single message larger than this is no mail a person judges (a disk image,
// a damaged file) and reading it whole could take all the memory there is.
constexpr qint64 kMaxMessageBytes = 64 * 1024 * 1024;

// Lone LF line ends become CR LF; CR LF stays as it is.
QByteArray toCrLf(QByteArrayView text);

// Whether text starts with a header field ("Name: value"), as every message
// does; a text file or a binary one does not.
bool looksLikeMessage(QByteArrayView text);

// Splits an mbox line by line: a line starting "From " begins the next
// message; ">From " quoting (any number of '>') loses one '>'; the blank line
// before the next "From " line belongs to the file, not the message.
class MboxSplitter
{
public:
    // A message growing beyond limit is gathered no further: oversized().
    explicit MboxSplitter(qsizetype limit = kMaxMessageBytes) : m_limit(limit) {}
    // One line with its line end (the last line of a file may have none);
    // lineStart false: the rest of a line too long for one read.
    // True when a message was completed by it: take() it.
    bool addLine(QByteArrayView line, bool lineStart = true);
    // At the end of the file: true when a last message is there to take().
    bool finish();
    QByteArray take();
    // Whether the message last completed was cut at the limit (its text is
    // then only its start).
    bool oversized() const { return m_doneOversized; }

private:
    bool complete();

    qsizetype m_limit;
    QByteArray m_current;
    QByteArray m_done;
    bool m_oversized = false;
    bool m_doneOversized = false;
    bool m_started = false;
    bool m_blankLast = false; // the last line added was empty
};

// One message found, or one that could not be: error says why (a person reads
// it), and text is empty then.
struct Item
{
    QString name; // the file, with ":N" for the N-th message of an mbox
    QByteArray text;
    QString error;
};

// Reads every message that argument names ("-": standardInput) and hands each
// to each, in order (a maildir's files sorted by name, cur/ before new/).
void read(const QString &argument, QIODevice &standardInput,
          const std::function<void(const Item &)> &each);

} // namespace MessageFiles
