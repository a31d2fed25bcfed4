// SPDX-License-Identifier: GPL-3.0-or-later
#include "LocalServerStream.h"

namespace {

// How much TOP reads from the (unbuffered) file at a time: one system call
// covers the header of most messages. RETR reads as much as the piece asked for.
constexpr qsizetype kReadChunk = 16 * 1024;
constexpr char kTerminator[] = ".\r\n";

class RetrStream final : public MessageStream
{
public:
    explicit RetrStream(std::unique_ptr<QIODevice> file) : m_file(std::move(file)) {}

    Result next(QByteArray &out, qsizetype max) override
    {
        if (m_atEnd) {
            const qsizetype n = std::min(max, m_fixUp.size());
            out += QByteArrayView(m_fixUp).first(n);
            m_fixUp.remove(0, n);
            return m_fixUp.isEmpty() ? Result::Done : Result::More;
        }
        const qsizetype at = out.size();
        out.resize(at + max);
        const qint64 got = m_file->read(out.data() + at, max);
        if (got < 0) {
            out.resize(at);
            return Result::Failed;
        }
        out.resize(at + qsizetype(got));
        if (got > 0) {
            m_tail.append(QByteArrayView(out).sliced(at).last(std::min<qsizetype>(got, 5)));
            m_tail = m_tail.right(5);
            return Result::More;
        }
        // End of file: the transfer form normally ends with its own terminator.
        m_atEnd = true;
        if (!m_tail.endsWith("\r\n.\r\n") && m_tail != kTerminator) {
            if (!m_tail.isEmpty() && !m_tail.endsWith("\r\n"))
                m_fixUp = "\r\n";
            m_fixUp += kTerminator;
        }
        return next(out, max);
    }

private:
    std::unique_ptr<QIODevice> m_file;
    QByteArray m_tail;  // the last five bytes sent
    QByteArray m_fixUp; // a missing terminator, still to send
    bool m_atEnd = false;
};

class TopStream final : public MessageStream
{
public:
    TopStream(std::unique_ptr<QIODevice> file, int lines)
        : m_file(std::move(file)), m_lines(lines), m_bodyLeft(lines)
    {
    }

    Result next(QByteArray &out, qsizetype max) override
    {
        while (m_pending.size() < max && !m_finished) {
            if (m_chunk.isEmpty())
                m_chunk.resize(kReadChunk);
            char *chunk = m_chunk.data();
            const qint64 got = m_file->read(chunk, kReadChunk);
            if (got < 0)
                return Result::Failed;
            if (got == 0)
                endOfFile();
            else
                feed(chunk, qsizetype(got));
        }
        const qsizetype n = std::min(max, m_pending.size());
        out += QByteArrayView(m_pending).first(n);
        m_pending.remove(0, n);
        return m_finished && m_pending.isEmpty() ? Result::Done : Result::More;
    }

private:
    enum class Phase
    {
        Header,
        Body
    };

    void feed(const char *p, qsizetype n)
    {
        for (qsizetype i = 0; i < n && !m_finished; ++i) {
            const char c = p[i];
            if (m_afterCr) {
                m_afterCr = false;
                if (c == '\n')
                    continue; // the LF of a CR LF
            }
            if (c == '\r' || c == '\n') {
                endLine();
                m_afterCr = c == '\r';
                continue;
            }
            if (!m_lineFlushed) {
                m_line += c;
                // Two bytes: the line is neither empty nor the lone dot.
                if (m_line.size() >= 2) {
                    m_pending += m_line;
                    m_line.clear();
                    m_lineFlushed = true;
                }
                continue;
            }
            qsizetype j = i;
            while (j < n && p[j] != '\r' && p[j] != '\n')
                ++j;
            m_pending += QByteArrayView(p + i, j - i);
            i = j - 1;
        }
    }

    void endLine()
    {
        if (m_finished)
            return;
        const bool flushed = m_lineFlushed;
        const QByteArray held = m_line;
        m_line.clear();
        m_lineFlushed = false;
        if (!flushed && held == ".") {
            finish(); // the stored terminating line
            return;
        }
        if (!flushed && held.isEmpty() && m_phase == Phase::Header) {
            if (m_lines == 0) {
                finish();
            } else {
                m_pending += "\r\n";
                m_phase = Phase::Body;
            }
            return;
        }
        m_pending += held;
        m_pending += "\r\n";
        if (m_phase == Phase::Body && m_bodyLeft > 0 && --m_bodyLeft == 0)
            finish();
    }

    void endOfFile()
    {
        if (m_lineFlushed || !m_line.isEmpty())
            endLine(); // a last line without a line end
        if (!m_finished)
            finish();
    }

    void finish()
    {
        m_finished = true;
        m_pending += kTerminator;
    }

    std::unique_ptr<QIODevice> m_file;
    const int m_lines;
    int m_bodyLeft;
    Phase m_phase = Phase::Header;
    QByteArray m_chunk;   // read buffer
    QByteArray m_pending; // converted text not yet given out: about one chunk
    QByteArray m_line;    // at most two bytes of a line not yet given out
    bool m_lineFlushed = false;
    bool m_afterCr = false;
    bool m_finished = false;
};

} // namespace

std::unique_ptr<MessageStream> MakeRetrStream(std::unique_ptr<QIODevice> file)
{
    return std::make_unique<RetrStream>(std::move(file));
}

std::unique_ptr<MessageStream> MakeTopStream(std::unique_ptr<QIODevice> file, int lines)
{
    return std::make_unique<TopStream>(std::move(file), lines);
}
