// SPDX-License-Identifier: GPL-3.0-or-later
#include "MessageLines.h"

#include <QIODevice>

#include <algorithm>
#include <cstring>

namespace MessageLines {

namespace {
// Output is handed on in pieces of about this size: large enough for few
// system calls, small enough not to copy a whole message.
constexpr qsizetype kOutChunk = 64 * 1024;
// Input is read in small steps so that reading a header stays near the header.
constexpr qsizetype kInChunk = 4 * 1024;
// Whole texts are read in pieces of this size.
constexpr qsizetype kStreamChunk = 64 * 1024;
constexpr char kBlank[] = "\r\n\r\n";
} // namespace

bool FormReader::next(QByteArray &piece)
{
    piece.clear();
    while (piece.isEmpty() && !m_ended) {
        m_in.resize(kStreamChunk);
        const qint64 n = m_device.read(m_in.data(), kStreamChunk);
        if (n < 0) {
            m_failed = true;
            m_ended = true;
            return false;
        }
        if (n == 0) {
            // As the line splitter does: a last line without its end gets one.
            m_ended = true;
            if (m_lineOpen)
                piece = QByteArrayLiteral("\r\n");
            break;
        }
        const char *p = m_in.constData();
        const char *const end = p + n;
        if (m_pendingCr) {
            m_pendingCr = false;
            if (*p == '\n')
                ++p;
        }
        piece.reserve(n + n / 8 + 2);
        // CR, LF and CR LF each end one line: each becomes CR LF.
        while (p < end) {
            const char *q = p;
            while (q < end && *q != '\r' && *q != '\n')
                ++q;
            if (q > p) {
                piece.append(p, q - p);
                m_lineOpen = true;
            }
            if (q == end)
                break;
            piece.append("\r\n", 2);
            m_lineOpen = false;
            if (*q == '\r') {
                if (q + 1 == end)
                    m_pendingCr = true;
                else if (q[1] == '\n')
                    ++q;
            }
            p = q + 1;
        }
    }
    return !piece.isEmpty();
}

bool writeWithLines(QIODevice &device, QByteArrayView lines, const Sink &sink)
{
    auto put = [&sink](QByteArrayView bytes) { return bytes.isEmpty() || sink(bytes); };
    FormReader reader(device);
    QByteArray pending; // not sent yet: it may hold the start of the blank line
    bool inserted = false;
    QByteArray piece;
    while (reader.next(piece)) {
        if (inserted) {
            if (!put(piece))
                return false;
            continue;
        }
        pending += piece;
        const qsizetype blank = pending.indexOf(kBlank);
        if (blank >= 0) {
            if (!put(QByteArrayView(pending).first(blank + 2)) || !put(lines) ||
                !put(QByteArrayView(pending).sliced(blank + 2)))
                return false;
            pending.clear();
            inserted = true;
            continue;
        }
        // The last three bytes may begin a blank line the next piece ends.
        const qsizetype keep = std::min<qsizetype>(3, pending.size());
        if (!put(QByteArrayView(pending).first(pending.size() - keep)))
            return false;
        pending.remove(0, pending.size() - keep);
    }
    if (reader.failed())
        return false;
    return inserted || (put(pending) && put(lines));
}

bool readHeaderBlock(QIODevice &device, qsizetype keep, QByteArray &header, qint64 &length)
{
    header.clear();
    length = 0;
    FormReader reader(device);
    QByteArray tail; // the last bytes before the piece, for a blank line across pieces
    QByteArray piece;
    while (reader.next(piece)) {
        const QByteArray window = tail + piece;
        const qsizetype blank = window.indexOf(kBlank);
        const qint64 windowStart = length - tail.size();
        const qint64 end = blank >= 0 ? windowStart + blank + 2 : length + piece.size();
        if (header.size() > end)
            header.truncate(qsizetype(end));
        const qsizetype room = std::max<qsizetype>(0, keep - header.size());
        const qint64 take = std::min<qint64>(end - length, room);
        if (take > 0)
            header.append(piece.constData(), qsizetype(take));
        length = end;
        if (blank >= 0)
            return true;
        tail = window.right(3);
    }
    return !reader.failed();
}

bool crLfOnly(QByteArrayView text)
{
    if (!text.endsWith("\r\n"))
        return false;
    const char *const begin = text.data();
    const char *const end = begin + text.size();
    // Every LF follows a CR and every CR comes before an LF. Found with memchr,
    // line by line: a count of all CRs over the whole text took longer.
    for (const char *p = begin; (p = static_cast<const char *>(std::memchr(p, '\n', end - p)));
         ++p) {
        if (p == begin || p[-1] != '\r')
            return false;
    }
    for (const char *p = begin; (p = static_cast<const char *>(std::memchr(p, '\r', end - p)));
         ++p) {
        if (p + 1 == end || p[1] != '\n')
            return false;
    }
    return true;
}

bool write(QByteArrayView text, const std::function<bool(QByteArrayView)> &sink)
{
    if (crLfOnly(text)) {
        for (qsizetype p = 0; p < text.size(); p += kOutChunk) {
            if (!sink(text.sliced(p, std::min(kOutChunk, text.size() - p))))
                return false;
        }
        return true;
    }
    QByteArray out;
    out.reserve(std::min(text.size() + 2, kOutChunk + 2));
    qsizetype start = 0;
    const qsizetype n = text.size();
    auto flushIfFull = [&]() {
        if (out.size() < kOutChunk)
            return true;
        const bool ok = sink(out);
        out.clear();
        return ok;
    };
    for (qsizetype i = 0; i < n; ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n')
            continue;
        // Copy the line in slices so that a huge line never grows the buffer.
        for (qsizetype p = start; p < i;) {
            const qsizetype take = std::min(i - p, kOutChunk);
            out.append(text.sliced(p, take));
            p += take;
            if (!flushIfFull())
                return false;
        }
        out.append("\r\n", 2);
        if (!flushIfFull())
            return false;
        if (c == '\r' && i + 1 < n && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < n) {
        for (qsizetype p = start; p < n;) {
            const qsizetype take = std::min(n - p, kOutChunk);
            out.append(text.sliced(p, take));
            p += take;
            if (!flushIfFull())
                return false;
        }
        out.append("\r\n", 2);
    }
    return out.isEmpty() || sink(out);
}

QByteArray normalized(QByteArrayView text)
{
    QByteArray all;
    write(text, [&all](QByteArrayView piece) {
        all.append(piece);
        return true;
    });
    return all;
}

bool Reader::fill()
{
    if (m_eof)
        return false;
    if (m_pos > 0) {
        m_buffer.remove(0, m_pos);
        m_pos = 0;
    }
    const QByteArray more = m_device.read(kInChunk);
    if (more.isEmpty()) {
        m_eof = true;
        return false;
    }
    m_buffer.append(more);
    return true;
}

bool Reader::next(QByteArray &line)
{
    for (;;) {
        if (m_skipLf) {
            if (m_pos >= m_buffer.size() && !fill())
                return false;
            if (m_buffer[m_pos] == '\n')
                ++m_pos;
            m_skipLf = false;
        }
        qsizetype end = -1;
        for (qsizetype i = m_pos; i < m_buffer.size(); ++i) {
            if (m_buffer[i] == '\r' || m_buffer[i] == '\n') {
                end = i;
                break;
            }
        }
        if (end >= 0 && end - m_pos <= kMaxLine) {
            line = m_buffer.mid(m_pos, end - m_pos);
            if (m_buffer[end] == '\r') {
                if (end + 1 < m_buffer.size()) {
                    if (m_buffer[end + 1] == '\n')
                        ++end;
                } else {
                    m_skipLf = true;
                }
            }
            m_pos = end + 1;
            return true;
        }
        if (m_buffer.size() - m_pos >= kMaxLine) {
            // A line longer than the limit: hand it on in pieces.
            line = m_buffer.mid(m_pos, kMaxLine);
            m_pos += kMaxLine;
            return true;
        }
        if (!fill()) {
            if (m_pos >= m_buffer.size())
                return false;
            line = m_buffer.mid(m_pos);
            m_pos = m_buffer.size();
            return true;
        }
    }
}

} // namespace MessageLines
