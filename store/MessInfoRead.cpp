// SPDX-License-Identifier: GPL-3.0-or-later
// The reading side of MessInfoClass: texts, header tops, summaries, sizes.
#include "MessInfoClass.h"

#include "MessageReading.h"
#include "StoreLock.h"
#include "StoredFiles.h"

#include <QBuffer>
#include <QFile>
#include <limits>

// Answers questions about a message by its position, which pathOf turns into a file path while the
// StoreLock is held. Texts are read from the file on each call, while summaries go through the
// shared cache: summaryOf fills it on a miss, cacheSummary fills it from a text just filed, and
// GetSize only looks there.
QByteArray MessInfoClass::ReadMessage(int position) const
{
    StoreLock lock;
    const QString path = pathOf(position);
    return path.isEmpty() ? QByteArray() : MessageReading::readWhole(path);
}

QByteArray MessInfoClass::ReadTop(int position, int lineCount, bool raw) const
{
    StoreLock lock;
    const QString path = pathOf(position);
    return path.isEmpty() ? QByteArray() : MessageReading::readTop(path, lineCount, raw);
}

std::unique_ptr<QFile> MessInfoClass::OpenMessage(int position) const
{
    // Held over both the lookup and the opening, so that no commit can rename the file aside in
    // between.
    StoreLock lock;
    const QString path = pathOf(position);
    if (path.isEmpty())
        return nullptr;
    auto file = std::make_unique<QFile>();
    // Unbuffered: the local server reads in blocks of its own, and a second
    // buffer would only copy every byte once more.
    if (StoredFiles::openForLoad(*file, path, StoredFiles::kNoSizeLimit, nullptr,
                                 QIODevice::ReadOnly | QIODevice::Unbuffered) !=
        StoredFiles::LoadStatus::Opened)
        return nullptr;
    return file;
}

MessFileInfo MessInfoClass::GetSummary(int position)
{
    StoreLock lock;
    const QString path = pathOf(position);
    if (path.isEmpty())
        return {};
    // The path is a copy of its own and stays valid without the lock, which summaryOf takes again.
    lock.unlock();
    return summaryOf(path);
}

MessFileInfo MessInfoClass::summaryOf(const QString &path)
{
    StoreLock lock;
    MESSAGES_CACHE_CLASS &cache = MESSAGES_CACHE_CLASS::instance();
    if (const auto hit = cache.find(path))
        return *hit;
    // The nested reads take the lock themselves.
    lock.unlock();
    QByteArray header;
    qint32 size = 0;
    {
        StoreLock readLock;
        header = MessageReading::readTop(path, 0, true);
        // Asked again because another thread may have cached this path while the lock was free;
        // its size then saves a look at the file.
        size = cache.find(path) ? cache.find(path)->Size : MessageReading::fileSize(path);
    }
    const MessFileInfo info = MessageReading::parseSummary(header, size);
    lock.relock();
    cache.insert(path, info);
    return info;
}

// Runs as the last step of filing a whole text, once the record is listed and the lock is free, so
// parsing holds up no other thread.
void MessInfoClass::cacheSummary(const QString &path, QByteArrayView text, qint64 length)
{
    // Taken from the text just written rather than read back from its file:
    // the line reader splits the text as the file's lines were written.
    QByteArray raw = QByteArray::fromRawData(text.data(), text.size());
    // raw only points at the caller's bytes, so text must outlive the buffer.
    QBuffer buffer(&raw);
    buffer.open(QIODevice::ReadOnly);
    const QByteArray header = MessageReading::readTop(buffer, 0, true);
    // Capped instead of wrapping to a negative size: 3000000000 becomes 2147483647.
    const qint32 size = qint32(std::min<qint64>(length, std::numeric_limits<qint32>::max()));
    const MessFileInfo info = MessageReading::parseSummary(header, size);
    StoreLock lock;
    MESSAGES_CACHE_CLASS::instance().insert(path, info);
}

int MessInfoClass::GetOriginalSize(int position) const
{
    StoreLock lock;
    const QString path = pathOf(position);
    // Here a bad position gives -1, where GetSize gives 0.
    if (path.isEmpty())
        return -1;
    lock.unlock();
    QByteArray header;
    {
        StoreLock readLock;
        header = MessageReading::readTop(path, 0, true);
    }
    return MessageReading::parseOriginalSize(header);
}

int MessInfoClass::GetSize(int position) const
{
    StoreLock lock;
    const QString path = pathOf(position);
    if (path.isEmpty())
        return 0;
    if (const auto hit = MESSAGES_CACHE_CLASS::instance().find(path))
        return hit->Size;
    return MessageReading::fileSize(path);
}

QByteArray MessInfoClass::GetUniqueId(int position) const
{
    StoreLock lock;
    if (position < 0 || position >= m_records.size())
        return {};
    // Drops the ".msg" that removeLocked adds back: a 68-character name from NewFileName gives a
    // 64-character id. The minimum keeps a listed name shorter than four characters from being cut
    // past its start.
    return QFile::encodeName(m_records.at(position).name.chopped(
        std::min<qsizetype>(4, m_records.at(position).name.size())));
}
