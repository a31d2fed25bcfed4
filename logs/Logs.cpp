// SPDX-License-Identifier: GPL-3.0-or-later
#include "Logs.h"

#include "StoredFiles.h"
#include "TextLines.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *kTitles[] = {"Server", "Connector", "RBL checking", "PluginManager"};
constexpr const char *kFiles[] = {"LogServer.log", "LogClient.log", "LogRBL.log", "LogPM.log"};

// Returns how many records went.
qsizetype trimOldest(QList<QByteArray> &records, qsizetype keep)
{
    if (keep < 0)
        keep = 0;
    const qsizetype gone = std::max<qsizetype>(0, records.size() - keep);
    records.remove(0, gone);
    return gone;
}

// "HH:mm:ss" now. Local time makes the C library look at the time zone file
// each time; a busy log (a local server listing thousands of messages) pays
// that once a second instead of once a record.
QByteArray clockText()
{
    thread_local qint64 second = -1;
    thread_local QByteArray text;
    const qint64 now = QDateTime::currentMSecsSinceEpoch() / 1000;
    if (now != second) {
        second = now;
        text = QDateTime::fromMSecsSinceEpoch(now * 1000)
                   .time()
                   .toString(QStringLiteral("HH:mm:ss"))
                   .toLatin1();
    }
    return text;
}

} // namespace

QByteArray stripControlCharacters(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (char c : text) {
        if (quint8(c) >= 32)
            out.append(c);
    }
    return out;
}

Logs::Logs() = default;

const char *Logs::fileName(LogKind log)
{
    return kFiles[int(log)];
}

const char *Logs::title(LogKind log)
{
    return kTitles[int(log)];
}

void Logs::write(LogKind log, QByteArrayView message)
{
    write(log, {}, message, false);
}

void Logs::debug(LogKind log, QByteArrayView message)
{
    if (m_debug.load(std::memory_order_relaxed))
        write(log, QByteArray("*** debug ***: ") + message.toByteArray());
}

void Logs::setDebugMode(bool on)
{
    m_debug.store(on, std::memory_order_relaxed);
}

bool Logs::debugMode() const
{
    return m_debug.load(std::memory_order_relaxed);
}

void Logs::write(LogKind log, QByteArrayView prefix, QByteArrayView message, bool repeatCandidate)
{
    QByteArray p = prefix.toByteArray();
    if (!p.isEmpty())
        p += ' ';
    std::optional<int> limit;
    {
        QMutexLocker lock(&m_stateMutex);
        limit = m_limit;
        if (repeatCandidate) {
            const QByteArray candidate = p + message.toByteArray();
            if (candidate == m_lastRepeat)
                return;
            m_lastRepeat = candidate;
        }
    }
    const QByteArray head = clockText() + ": " + p;
    Log &g = m_logs[int(log)];
    Mirror mirror;
    {
        QMutexLocker lock(&g.mutex);
        const Change change = writeLocked(g, log, head, message, limit);
        mirror = prepareMirror(g, log, change);
    }
    if (mirror.pending)
        runMirror(g, mirror);
    Q_EMIT recordsChanged(log);
}

Logs::Change Logs::writeLocked(Log &g, LogKind log, QByteArrayView head, QByteArrayView message,
                               std::optional<int> limit)
{
    Change change;
    const qsizetype before = g.records.size();
    if (limit)
        g.oldest += trimOldest(g.records, *limit - 1);
    QList<QByteArray> lines = TextLines::split(message);
    if (limit) {
        if (lines.size() >= *limit)
            lines.remove(0, lines.size() - (*limit - 1));
        g.oldest += trimOldest(g.records, *limit - 1 - lines.size());
    }
    bool echo;
    {
        QMutexLocker lock(&m_stateMutex);
        echo = m_echo;
    }
    for (const QByteArray &line : lines) {
        for (qsizetype pos = 0; pos < line.size(); pos += kPieceLength) {
            const QByteArray record =
                stripControlCharacters(head.toByteArray() + line.mid(pos, kPieceLength));
            g.records.append(record);
            change.added.append(record);
            if (echo) {
                const QByteArray out = QByteArray("[") + kTitles[int(log)] + "] " + record + '\n';
                std::fwrite(out.constData(), 1, size_t(out.size()), stderr);
            }
        }
    }
    if (limit)
        g.oldest += trimOldest(g.records, *limit - 1);
    if (change.added.size() > g.records.size())
        change.added.remove(0, change.added.size() - g.records.size());
    change.dropped = before + change.added.size() > g.records.size();
    return change;
}

Logs::Mirror Logs::prepareMirror(Log &g, LogKind log, const Change &change) const
{
    Mirror m;
    {
        QMutexLocker lock(&m_stateMutex);
        if (!m_writeThrough || m_dir.isEmpty())
            return m;
        m.path = m_dir + QLatin1Char('/') + QLatin1String(kFiles[int(log)]);
    }
    g.fileMutex.lock();
    m.pending = true;
    // Only new records: appended. Records dropped (the limit) or a file of
    // unknown content: the whole log, which costs the log's size, not the
    // file's history.
    m.append = !change.dropped && g.fileSize >= 0;
    // A file changed behind our back (or gone) is rewritten, not appended to.
    struct stat st;
    if (m.append &&
        (::stat(QFile::encodeName(m.path).constData(), &st) != 0 || st.st_size != g.fileSize))
        m.append = false;
    m.bytes = TextLines::joinCrLf(m.append ? change.added : g.records);
    return m;
}

void Logs::runMirror(Log &g, const Mirror &m)
{
    // A file that cannot be written is not the writer's failure: the record
    // stays in memory, and the next write rewrites the file whole.
    const QByteArray path = QFile::encodeName(m.path);
    bool ok = false;
    if (m.append) {
        // Never waits: a FIFO put in the log's place would block open().
        const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
        ok = fd >= 0 && ::write(fd, m.bytes.constData(), size_t(m.bytes.size())) == m.bytes.size();
        if (fd >= 0)
            ::close(fd);
        if (ok)
            g.fileSize += m.bytes.size();
        else
            g.fileSize = -1;
    } else {
        // Beside and renamed: a reader never sees half a log. Not flushed to
        // disk: a log is not worth a disk flush per record. Told by nobody:
        // the logger cannot log its own file.
        StoredFiles::WriteOptions options;
        options.permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        options.flush = StoredFiles::Flush::Later;
        options.reporting = StoredFiles::Reporting::ByCaller;
        ok = StoredFiles::replace(m.path, m.bytes, options).ok();
        g.fileSize = ok ? m.bytes.size() : -1;
    }
    g.fileMutex.unlock();
}

void Logs::forgetFiles()
{
    for (Log &g : m_logs) {
        QMutexLocker lock(&g.fileMutex);
        g.fileSize = -1;
    }
}

namespace {
// A copy with a buffer of its own: a reader's copy that shared the log's
// buffer could be released on the reader's thread while a writer, seeing the
// buffer no longer shared, grows it in place, which the C++ memory model does
// not order (ThreadSanitizer reports it). The records themselves stay shared.
QList<QByteArray> ownCopy(const QList<QByteArray> &records, qsizetype from = 0)
{
    return QList<QByteArray>(records.cbegin() + from, records.cend());
}
} // namespace

QList<QByteArray> Logs::records(LogKind log) const
{
    const Log &g = m_logs[int(log)];
    QMutexLocker lock(&g.mutex);
    return ownCopy(g.records);
}

Logs::Slice Logs::recordsFrom(LogKind log, quint64 from) const
{
    const Log &g = m_logs[int(log)];
    QMutexLocker lock(&g.mutex);
    Slice s;
    s.oldest = g.oldest;
    s.first = std::max(from, g.oldest);
    const quint64 skip = s.first - g.oldest;
    if (skip < quint64(g.records.size()))
        s.records = ownCopy(g.records, qsizetype(skip));
    else
        s.first = g.oldest + quint64(g.records.size());
    return s;
}

QByteArray Logs::hint(LogKind log) const
{
    const Log &g = m_logs[int(log)];
    QMutexLocker lock(&g.mutex);
    return QByteArray::number(g.records.size()) + " records";
}

void Logs::clear(LogKind log)
{
    Log &g = m_logs[int(log)];
    {
        QMutexLocker lock(&g.mutex);
        g.oldest += quint64(g.records.size());
        g.records.clear();
        QMutexLocker file(&g.fileMutex);
        g.fileSize = -1; // rewritten whole at the next record
    }
    Q_EMIT recordsChanged(log);
}

void Logs::clearAll()
{
    for (int i = 0; i < kLogCount; ++i)
        clear(LogKind(i));
}

bool Logs::save(LogKind log, const QString &path) const
{
    StoredFiles::WriteOptions options;
    options.reporting = StoredFiles::Reporting::ByCaller;
    return StoredFiles::replace(path, TextLines::joinCrLf(records(log)), options).ok();
}

void Logs::setWriteThroughDir(const QString &dir)
{
    {
        QMutexLocker lock(&m_stateMutex);
        m_dir = dir;
    }
    forgetFiles();
}

void Logs::setWriteThrough(bool on)
{
    {
        QMutexLocker lock(&m_stateMutex);
        m_writeThrough = on;
    }
    forgetFiles();
}

bool Logs::writeThrough() const
{
    QMutexLocker lock(&m_stateMutex);
    return m_writeThrough;
}

QString Logs::filePath(LogKind log) const
{
    QMutexLocker lock(&m_stateMutex);
    return m_dir + QLatin1Char('/') + QLatin1String(kFiles[int(log)]);
}

void Logs::saveAllToFiles()
{
    for (int i = 0; i < kLogCount; ++i)
        save(LogKind(i), filePath(LogKind(i)));
    forgetFiles();
}

void Logs::deleteFiles()
{
    for (int i = 0; i < kLogCount; ++i)
        QFile::remove(filePath(LogKind(i)));
    forgetFiles();
}

void Logs::setEchoToStderr(bool on)
{
    QMutexLocker lock(&m_stateMutex);
    m_echo = on;
}

void Logs::setLimit(std::optional<int> limit)
{
    QMutexLocker lock(&m_stateMutex);
    m_limit = limit ? std::optional<int>(qMax(1, *limit)) : std::nullopt;
}

std::optional<int> Logs::limit() const
{
    QMutexLocker lock(&m_stateMutex);
    return m_limit;
}
