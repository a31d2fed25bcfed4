#include "Logs.h"

#include "GlobalSettings.h"
#include "TextLines.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTime>
#include <cstdio>

namespace {

constexpr const char *kTitles[] = {"Server", "Connector", "RBL checking", "PluginManager"};
constexpr const char *kFiles[] = {"LogServer.log", "LogClient.log", "LogRBL.log", "LogPM.log"};

void trimOldest(QList<QByteArray> &records, qsizetype keep)
{
    if (keep < 0)
        keep = 0;
    if (records.size() > keep)
        records.remove(0, records.size() - keep);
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
    if (GlobalSettings::instance().DebugMode)
        write(log, QByteArray("*** debug ***: ") + message.toByteArray());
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
    const QByteArray head =
        QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toLatin1() + ": " + p;
    Log &g = m_logs[int(log)];
    {
        QMutexLocker lock(&g.mutex);
        writeLocked(g, log, head, message, limit);
    }
    Q_EMIT recordsChanged(log);
}

void Logs::writeLocked(Log &g, LogKind log, QByteArrayView head, QByteArrayView message,
                       std::optional<int> limit)
{
    if (limit)
        trimOldest(g.records, *limit - 1);
    QList<QByteArray> lines = TextLines::split(message);
    if (limit) {
        if (lines.size() >= *limit)
            lines.remove(0, lines.size() - (*limit - 1));
        trimOldest(g.records, *limit - 1 - lines.size());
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
            if (echo) {
                const QByteArray out = QByteArray("[") + kTitles[int(log)] + "] " + record + '\n';
                std::fwrite(out.constData(), 1, size_t(out.size()), stderr);
            }
        }
    }
    if (limit)
        trimOldest(g.records, *limit - 1);
    mirror(log, g.records);
}

void Logs::mirror(LogKind log, const QList<QByteArray> &records) const
{
    QString path;
    {
        QMutexLocker lock(&m_stateMutex);
        if (!m_writeThrough || m_dir.isEmpty())
            return;
        path = m_dir + QLatin1Char('/') + QLatin1String(kFiles[int(log)]);
    }
    // A file that cannot be written is not the writer's failure: the record
    // stays in memory.
    QSaveFile f(path);
    if (f.open(QIODevice::WriteOnly)) {
        f.write(TextLines::joinCrLf(records));
        f.commit();
    }
}

QList<QByteArray> Logs::records(LogKind log) const
{
    const Log &g = m_logs[int(log)];
    QMutexLocker lock(&g.mutex);
    return g.records;
}

QByteArray Logs::hint(LogKind log) const
{
    return QByteArray::number(records(log).size()) + " records";
}

void Logs::clear(LogKind log)
{
    Log &g = m_logs[int(log)];
    {
        QMutexLocker lock(&g.mutex);
        g.records.clear();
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
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(TextLines::joinCrLf(records(log)));
    return f.commit();
}

void Logs::setWriteThroughDir(const QString &dir)
{
    QMutexLocker lock(&m_stateMutex);
    m_dir = dir;
}

void Logs::setWriteThrough(bool on)
{
    QMutexLocker lock(&m_stateMutex);
    m_writeThrough = on;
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

void Logs::saveAllToFiles() const
{
    for (int i = 0; i < kLogCount; ++i)
        save(LogKind(i), filePath(LogKind(i)));
}

void Logs::deleteFiles() const
{
    for (int i = 0; i < kLogCount; ++i)
        QFile::remove(filePath(LogKind(i)));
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

Logs &Logs::instance()
{
    static Logs logs;
    return logs;
}
