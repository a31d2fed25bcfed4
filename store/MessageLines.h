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
