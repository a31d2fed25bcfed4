// SPDX-License-Identifier: GPL-3.0-or-later
#include "MessInfoClass.h"

#include "AppPaths.h"
#include "DurableFiles.h"
#include "MessageLines.h"
#include "StoreLock.h"
#include "StoredFiles.h"
#include "TextLines.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// A LoadAndCheck whose list changed while the user was being asked starts
// over; after this many tries the answer is applied to what it was asked about.
constexpr int kLoadAttempts = 3;

} // namespace

MessInfoClass::~MessInfoClass()
{
    if (Folder().isEmpty())
        return;
    Commit();
    Sync();
    StoreLock lock;
    for (const QString &spare : std::as_const(m_spares))
        QFile::remove(spare);
}

QByteArray MessInfoClass::Digest(QByteArrayView text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
}

QString MessInfoClass::NewFileName(QByteArrayView text, const QByteArray &digest)
{
    const QByteArray md5 = digest.isEmpty() ? Digest(text) : digest;
    const QByteArray uuid = QUuid::createUuid().toByteArray(QUuid::Id128).toLower();
    return QString::fromLatin1(uuid + md5 + ".msg");
}

bool MessInfoClass::SetFolder(const QString &path)
{
    StoreLock lock;
    QString folder = path;
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    if (folder != m_folder)
        m_spares.clear();
    m_folder = folder;
    return makePrivateDir(folder);
}

QString MessInfoClass::Folder() const
{
    StoreLock lock;
    return m_folder;
}

QString MessInfoClass::pathOf(int position) const
{
    if (position < 0 || position >= m_records.size() || m_folder.isEmpty())
        return {};
    return m_folder + QLatin1Char('/') + m_records.at(position).name;
}

void MessInfoClass::rebuildIndex()
{
    m_nameCount.clear();
    for (const Record &r : std::as_const(m_records))
        ++m_nameCount[fold(r.name)];
}

int MessInfoClass::Count() const
{
    StoreLock lock;
    return int(m_records.size());
}

int MessInfoClass::CountUnmarked() const
{
    StoreLock lock;
    return int(m_records.size()) - m_markCount;
}

bool MessInfoClass::IsMarked(int position) const
{
    StoreLock lock;
    return position >= 0 && position < m_records.size() && m_records.at(position).marked;
}

void MessInfoClass::MarkDeleted(int position)
{
    StoreLock lock;
    if (position >= 0 && position < m_records.size() && !m_records.at(position).marked) {
        m_records[position].marked = true;
        ++m_markCount;
    }
}

void MessInfoClass::Unmark(int position)
{
    StoreLock lock;
    if (position >= 0 && position < m_records.size() && m_records.at(position).marked) {
        m_records[position].marked = false;
        --m_markCount;
    }
}

int MessInfoClass::AddMessage(QByteArrayView text, const QByteArray &digest)
{
    // Hashed once, whatever names have to be tried.
    const QByteArray md5 = digest.isEmpty() ? Digest(text) : digest;
    return addMessage(
        md5, [text](const MessageLines::Sink &sink) { return MessageLines::write(text, sink); },
        [this, text](const QString &path, qint64 length) { cacheSummary(path, text, length); });
}

int MessInfoClass::AddMessage(const MessageLines::TextWriter &writer, const QByteArray &digest)
{
    if (digest.isEmpty())
        return -1;
    // The header is read back from the file just written: the text is not at hand.
    return addMessage(digest, writer, [this](const QString &path, qint64) { summaryOf(path); });
}

int MessInfoClass::addMessage(const QByteArray &md5, const MessageLines::TextWriter &writer,
                              const std::function<void(const QString &, qint64)> &summarize)
{
    StoreLock lock;
    if (m_folder.isEmpty())
        return -1;
    const QString folder = m_folder;
    lock.unlock();
    // The name is reserved and the file written without the lock: the other
    // thread of the account (the connector filing into Processing while the
    // processing thread files into the Inbox) must not wait for the disk.
    // A reserved name is taken by no other filing and no reload.
    QString name;
    QString path;
    QString spare;
    for (;;) {
        name = NewFileName({}, md5);
        path = folder + QLatin1Char('/') + name;
        if (QFileInfo::exists(path))
            continue;
        lock.relock();
        const bool taken = m_nameCount.contains(fold(name)) || m_reserved.contains(fold(name));
        if (!taken) {
            m_reserved.insert(fold(name));
            if (!m_spares.isEmpty())
                spare = m_spares.takeLast();
        }
        lock.unlock();
        if (!taken)
            break;
    }
    // The file appears under its name only when complete, so a crash while
    // writing leaves no torn message for LoadAndCheck to find.
    qint64 length = 0;
    const bool written = DurableFiles::writeMessageFile(path, writer, &length, spare);
    lock.relock();
    m_reserved.remove(fold(name));
    if (!written || m_folder != folder)
        return -1;
    m_records.append(Record{name, false});
    ++m_nameCount[fold(name)];
    m_unsynced.insert(path);
    m_appended.insert(path);
    m_listDirty = true;
    m_folderDirty = true;
    ++m_generation;
    lock.unlock();

    // The list file is rewritten here only when marked records went away; a
    // plain append waits for the next Commit or Sync.
    commit(ListWrite::IfRemoved);
    summarize(path, length);
    lock.relock();
    // Other threads may have removed records meanwhile: find ours again.
    for (qsizetype i = m_records.size() - 1; i >= 0; --i) {
        if (m_records.at(i).name == name)
            return int(i);
    }
    return -1;
}

bool MessInfoClass::ReplaceMessage(int position, QByteArrayView text)
{
    StoreLock lock;
    const QString path = pathOf(position);
    if (path.isEmpty())
        return false;
    // Written beside and renamed over the old file: a failure or a crash keeps
    // the old message instead of losing both.
    if (!DurableFiles::writeMessageFile(path, text))
        return false;
    m_unsynced.insert(path);
    m_folderDirty = true;
    lock.unlock();
    commit(ListWrite::IfRemoved);
    lock.relock();
    MESSAGES_CACHE_CLASS::instance().remove(path);
    lock.unlock();
    summaryOf(path);
    return true;
}

bool MessInfoClass::Commit()
{
    return commit(ListWrite::Always);
}

bool MessInfoClass::commit(ListWrite write)
{
    bool ok;
    {
        StoreLock lock;
        ok = commitLocked(write);
    }
    emptyTrash();
    return ok;
}

void MessInfoClass::emptyTrash()
{
    QStringList trash;
    QString folder;
    qsizetype room;
    {
        StoreLock lock;
        trash.swap(m_trash);
        folder = m_folder + QLatin1Char('/');
        room = kMaxSpares - m_spares.size();
    }
    // The files of removed messages are emptied and kept for the next
    // filings into this box, up to a limit; the rest are deleted.
    QStringList spares;
    for (const QString &path : std::as_const(trash)) {
        if (spares.size() < room && path.startsWith(folder) && DurableFiles::emptyFile(path))
            spares.append(path);
        else
            QFile::remove(path);
    }
    if (spares.isEmpty())
        return;
    StoreLock lock;
    if (m_folder + QLatin1Char('/') == folder)
        m_spares += spares;
}

bool MessInfoClass::commitLocked(ListWrite write, ListScope scope)
{
    if (m_folder.isEmpty())
        return false;
    if (m_markCount == 0) // the common case of a plain append: nothing to scan
        return write == ListWrite::Always ? writeListLocked(m_records, {}, scope) : true;
    QList<Record> kept;
    kept.reserve(m_records.size());
    QStringList gone;
    for (const Record &r : std::as_const(m_records)) {
        if (r.marked)
            gone.append(m_folder + QLatin1Char('/') + r.name);
        else
            kept.append(r);
    }
    // The new list is written (not yet in place) before any file goes: when
    // it cannot be (a full disk), nothing is removed and the records stay
    // marked. The files go before the list is put in place, so a crash in
    // between leaves records whose file is gone, which are dropped at the next
    // load, rather than deleted messages that would come back.
    bool removed = false;
    writeListLocked(
        kept,
        [&] {
            removed = true;
            for (const QString &path : std::as_const(gone)) {
                m_unsynced.remove(path);
                m_appended.remove(path);
                // Renamed aside now, and emptied for reuse or deleted once the
                // lock is free: either takes the disk far longer than a rename,
                // and the other thread of the account waits for the lock
                // meanwhile. An aside file a crash leaves behind is a stale
                // temporary to the next load.
                // A file that cannot be deleted is dropped all the same; the next
                // LoadAndCheck reports it as a lost message.
                const QString aside = path + QLatin1String(DurableFiles::kTempSuffix);
                if (QFile::rename(path, aside))
                    m_trash.append(aside);
                else
                    QFile::remove(path);
                MESSAGES_CACHE_CLASS::instance().remove(path);
            }
            m_records = kept;
            m_markCount = 0;
            rebuildIndex();
            m_folderDirty = true;
            ++m_generation;
        },
        scope);
    // Removed even when the new list could not be put in place: it then lags
    // (m_listDirty), and the next Sync writes it.
    return removed;
}

bool MessInfoClass::RemoveMessage(QByteArrayView uniqueId)
{
    qsizetype found = 0;
    bool removed;
    {
        StoreLock lock;
        removed = removeLocked({uniqueId.toByteArray()}, found);
    }
    emptyTrash();
    return removed && found > 0;
}

bool MessInfoClass::RemoveMessages(const QList<QByteArray> &uniqueIds)
{
    qsizetype found = 0;
    bool removed;
    {
        StoreLock lock;
        removed = removeLocked(uniqueIds, found);
    }
    emptyTrash();
    return removed;
}

bool MessInfoClass::removeLocked(const QList<QByteArray> &uniqueIds, qsizetype &found)
{
    QSet<QString> names;
    for (const QByteArray &id : uniqueIds)
        names.insert(QFile::decodeName(id) + QStringLiteral(".msg"));
    QList<qsizetype> newlyMarked;
    for (qsizetype i = 0; i < m_records.size() && found < names.size(); ++i) {
        Record &r = m_records[i];
        if (!names.contains(r.name))
            continue;
        ++found;
        if (!r.marked) {
            r.marked = true;
            ++m_markCount;
            newlyMarked.append(i);
        }
    }
    if (found == 0)
        return true;
    // The processing thread's removals leave the newest messages out of the
    // list rather than flush them with the lock held (see writeListLocked).
    if (commitLocked(ListWrite::Always, ListScope::Durable))
        return true;
    for (qsizetype i : std::as_const(newlyMarked)) {
        m_records[i].marked = false;
        --m_markCount;
    }
    return false;
}

bool MessInfoClass::writeListLocked(const QList<Record> &records,
                                    const std::function<void()> &beforePutting, ListScope scope)
{
    // The files a list names reach the disk before the list does. A removal
    // leaves out the messages appended since the last flush instead: the list
    // lags behind appends anyway until the next Sync, and flushing them here,
    // with the lock held, would keep the other thread of the account waiting
    // on the disk (and write out files the processing thread is about to
    // delete).
    const QString prefix = m_folder + QLatin1Char('/');
    QStringList flush;
    QSet<QString> leftOut;
    for (const Record &r : records) {
        const QString path = prefix + r.name;
        if (!m_unsynced.contains(path))
            continue;
        if (scope == ListScope::Durable && m_appended.contains(path))
            leftOut.insert(r.name);
        else
            flush.append(path);
    }
    if (!DurableFiles::syncFiles(m_folder, flush))
        return false;
    for (const QString &path : std::as_const(flush)) {
        m_unsynced.remove(path);
        m_appended.remove(path);
    }
    QByteArray content;
    content.reserve(records.size() * 70);
    for (const Record &r : records) {
        if (leftOut.contains(r.name))
            continue;
        content += QFile::encodeName(r.name);
        content += "\r\n";
    }
    const QString path = prefix + kListName;
    if (!DurableFiles::writeReplacement(path, content))
        return false;
    if (beforePutting)
        beforePutting();
    m_folderDirty = true;
    // Callers write what the records are (or have just become): once in
    // place, the list lags only by what it left out.
    const bool put = DurableFiles::putReplacement(path);
    m_listDirty = !put || !leftOut.isEmpty();
    return put;
}

bool MessInfoClass::SyncMessages()
{
    return flushMessages(false);
}

bool MessInfoClass::Sync()
{
    return flushMessages(true);
}

bool MessInfoClass::flushMessages(bool writeList)
{
    StoreLock lock;
    if (m_folder.isEmpty())
        return false;
    const QString folder = m_folder;
    const QStringList batch(m_unsynced.cbegin(), m_unsynced.cend());
    // The flush itself runs unlocked so that the other thread and the
    // windows are not held up by the disk.
    lock.unlock();
    bool ok = DurableFiles::syncFiles(folder, batch);
    lock.relock();
    if (ok) {
        for (const QString &p : batch) {
            m_unsynced.remove(p);
            m_appended.remove(p);
        }
    }
    if (writeList && m_listDirty)
        ok = writeListLocked(m_records) && ok;
    const bool folderDirty = m_folderDirty;
    m_folderDirty = false;
    lock.unlock();
    if (folderDirty && !DurableFiles::syncDirectory(folder)) {
        lock.relock();
        m_folderDirty = true;
        return false;
    }
    return ok;
}

void MessInfoClass::LoadAndCheck(const RepairDecision &decide)
{
    for (int attempt = 1;; ++attempt) {
        StoreLock lock;
        if (m_folder.isEmpty())
            return;
        // Until now the list in memory is the truth: messages filed since the
        // last list write are not corruption.
        if (m_listDirty)
            writeListLocked(m_records);
        const QDir dir(m_folder);
        removeStaleTemporaries(dir, m_reserved);
        m_spares.clear(); // they were among them
        QList<Record> records = readListFile(dir);
        const QStringList lostMessages = markFilesFound(dir, records, m_reserved);
        const qsizetype lostRecords = std::count_if(records.cbegin(), records.cend(),
                                                    [](const Record &r) { return !r.marked; });
        bool repair = false;
        if (!lostMessages.isEmpty() || lostRecords > 0) {
            const RepairNeeded needed{m_folder, lostMessages.size(), lostRecords};
            const quint64 generation = m_generation;
            // A dialog runs an event loop: the windows must be able to use the
            // stores meanwhile, so the lock is not held while asking.
            lock.unlock();
            repair = !decide || decide(needed);
            lock.relock();
            if (m_generation != generation && attempt < kLoadAttempts)
                continue;
        }
        adoptLoaded(repair ? repaired(records, lostMessages) : std::move(records), repair);
        return;
    }
}

void MessInfoClass::removeStaleTemporaries(const QDir &dir, const QSet<QString> &reserved)
{
    const auto stale =
        dir.entryList({QStringLiteral("*.msg") + QLatin1String(DurableFiles::kTempSuffix),
                       kListName + QLatin1String(DurableFiles::kTempSuffix)},
                      QDir::Files | QDir::Hidden | QDir::System);
    const qsizetype suffix = qsizetype(std::strlen(DurableFiles::kTempSuffix));
    for (const QString &s : stale) {
        if (!reserved.contains(fold(s.chopped(suffix))))
            QFile::remove(dir.filePath(s));
    }
}

QList<MessInfoClass::Record> MessInfoClass::readListFile(const QDir &dir)
{
    QList<Record> records;
    // A name a line: a million messages take some 40 MB.
    constexpr StoredFiles::SizeLimit kListFileLimit{128 << 20};
    const StoredFiles::Loaded list = StoredFiles::load(dir.filePath(kListName), kListFileLimit);
    TextLines::forEach(list.bytes, [&records](QByteArrayView line) {
        records.append(Record{QFile::decodeName(line.toByteArray()), false});
    });
    return records;
}

QStringList MessInfoClass::markFilesFound(const QDir &dir, QList<Record> &records,
                                          const QSet<QString> &reserved)
{
    QHash<QString, QList<int>> positions;
    for (int i = 0; i < records.size(); ++i)
        positions[fold(records.at(i).name)].append(i);

    const QFileInfoList files =
        dir.entryInfoList({QStringLiteral("*.msg")}, QDir::Files | QDir::Hidden | QDir::System);
    QList<QFileInfo> lost;
    for (const QFileInfo &f : files) {
        const QString name = f.fileName();
        if (name.compare(kListName, Qt::CaseInsensitive) == 0)
            continue;
        const auto it = positions.constFind(fold(name));
        if (it == positions.cend()) {
            // Being filed this moment: the filing lists it itself.
            if (!reserved.contains(fold(name)))
                lost.append(f);
            continue;
        }
        // An exact spelling wins over one that differs in letter case.
        int hit = it->first();
        for (int p : *it) {
            if (records.at(p).name == name) {
                hit = p;
                break;
            }
        }
        records[hit].marked = true;
    }
    // Lost messages come back in the order they were written (then by name),
    // so that re-listed messages keep their filing order. Only they are
    // sorted, each time read once: a box of thousands is reloaded at the end
    // of every local session.
    std::vector<std::pair<qint64, QString>> byTime;
    byTime.reserve(size_t(lost.size()));
    for (const QFileInfo &f : std::as_const(lost))
        byTime.emplace_back(f.lastModified().toMSecsSinceEpoch(), f.fileName());
    std::sort(byTime.begin(), byTime.end());
    QStringList lostMessages;
    lostMessages.reserve(qsizetype(byTime.size()));
    for (auto &[time, name] : byTime)
        lostMessages.append(std::move(name));
    return lostMessages;
}

QList<MessInfoClass::Record> MessInfoClass::repaired(const QList<Record> &records,
                                                     const QStringList &lostMessages)
{
    QList<Record> kept;
    for (const Record &r : records) {
        if (r.marked)
            kept.append(Record{r.name, false});
    }
    for (const QString &name : lostMessages)
        kept.append(Record{name, false});
    return kept;
}

void MessInfoClass::adoptLoaded(QList<Record> records, bool listChanged)
{
    for (Record &r : records)
        r.marked = false;
    m_records = std::move(records);
    m_markCount = 0;
    rebuildIndex();
    m_listDirty = listChanged;
    ++m_generation;
}
