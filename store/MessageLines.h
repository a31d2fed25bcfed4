// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The store's line writer and reader. Message files hold lines ended by CR LF;
// text is split at CR, LF or CR LF, each counting as one line end.
#include <QByteArray>
#include <QByteArrayView>
#include <functional>

class QIODevice;

namespace MessageLines {

// Longest line the reader returns in one piece; a longer line comes back in
// pieces of this size so that no reader holds an unbounded line.
constexpr qsizetype kMaxLine = 32766;

// Whether every line of text already ends in CR LF, as almost every message
// from a server does: then the text is its own file as it is.
bool crLfOnly(QByteArrayView text);

// The text with every line followed by CR LF. NUL bytes are kept: broken
// mailers send them, and cutting the text there would lose the rest of a
// message that the server then deletes. The output goes to sink in pieces of
// bounded size; false as soon as sink fails.
bool write(QByteArrayView text, const std::function<bool(QByteArrayView)> &sink);
// The same into one array (for small texts and tests).
QByteArray normalized(QByteArrayView text);

// What writes a text in pieces to a sink rather than handing it over whole;
// false when it could not (a read failed, or the sink did).
using Sink = std::function<bool(QByteArrayView)>;
using TextWriter = std::function<bool(const Sink &sink)>;

// Reads a device as the store's text: the bytes the store's readers give of
// it (every line ended by CR LF), in pieces of bounded size, without loading
// it whole.
class FormReader
{
public:
    explicit FormReader(QIODevice &device) : m_device(device) {}
    // The next piece, never empty; false at the end of the text, or when
    // reading fails (failed()).
    bool next(QByteArray &piece);
    bool failed() const { return m_failed; }

private:
    QIODevice &m_device;
    QByteArray m_in;
    bool m_pendingCr = false; // the last input ended in CR; a following LF belongs to it
    bool m_lineOpen = false;  // the output so far does not end in a line end
    bool m_ended = false;
    bool m_failed = false;
};

// The store's text of device (read from where it stands) with lines inserted
// at the end of its header, right after the first CR LF of its first
// "\r\n\r\n", or at the end when it has none: a message's "X-" lines added
// without holding the message. To sink in pieces of bounded size.
bool writeWithLines(QIODevice &device, QByteArrayView lines, const Sink &sink);
// The header block of device's store text (read from where it stands): its
// bytes up to the first CR LF of its first "\r\n\r\n", all of them when it
// has none. length: its length; header: its first keep bytes. False when
// reading fails.
bool readHeaderBlock(QIODevice &device, qsizetype keep, QByteArray &header, qint64 &length);

// Reads a device line by line without loading it whole.
class Reader
{
public:
    explicit Reader(QIODevice &device) : m_device(device) {}
    // The next line without its line end; false at end of file.
    bool next(QByteArray &line);

private:
    bool fill();

    QIODevice &m_device;
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    bool m_eof = false;
    bool m_skipLf = false; // the last line ended in CR; a following LF belongs to it
};

} // namespace MessageLines
