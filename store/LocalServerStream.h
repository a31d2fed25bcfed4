// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Message texts sent in pieces straight from the message file, so that a
// session never holds a whole message: the RETR text and the TOP text, each
// complete with its terminating ".\r\n" line.
#include <QByteArray>
#include <QIODevice>
#include <memory>

class MessageStream
{
public:
    enum class Result
    {
        More,   // call again
        Done,   // everything, terminator included, has been given out
        Failed, // the file could not be read: the reply cannot be completed
    };
    virtual ~MessageStream() = default;
    // Appends at most max bytes to out (may append none).
    virtual Result next(QByteArray &out, qsizetype max) = 0;
};

// The stored transfer form as it is. When the file does not already end with
// the terminating line, it is added (after a CR LF when the last line lacks one).
std::unique_ptr<MessageStream> MakeRetrStream(std::unique_ptr<QIODevice> file);

// The header lines as stored; then, unless lines is 0, an empty line and up to
// lines body lines (every body line when negative). Lines end in CR, LF or
// CR LF and go out with CR LF. The stored terminating line (a single dot) ends
// the text; exactly one ".\r\n" follows.
std::unique_ptr<MessageStream> MakeTopStream(std::unique_ptr<QIODevice> file, int lines);
