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
} // namespace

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
