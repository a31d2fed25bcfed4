#include "FilingJournal.h"

#include "DurableFiles.h"
#include "MessInfoClass.h"
#include "StoredFiles.h"

#include <QFile>
#include <QFileInfo>
#include <unistd.h>

FilingJournal::FilingJournal(const QString &path) : m_path(path) {}

QByteArray FilingJournal::digest(QByteArrayView text)
{
    return MessInfoClass::Digest(text);
}

void FilingJournal::loadOnce()
{
    if (m_loaded)
        return;
    m_loaded = true;
    // A note per message in Processing: a few hundred kilobytes at the most.
    constexpr StoredFiles::SizeLimit kJournalLimit{64 << 20};
    const StoredFiles::Loaded file = StoredFiles::load(m_path, kJournalLimit);
    // A line torn by a crash has no digest of full length and is ignored.
    for (const QByteArray &line : file.bytes.split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        if (parts.size() == 2 && parts[1].size() == 32)
            m_entries.insert(parts[0], parts[1]);
    }
}

bool FilingJournal::alreadyFiled(const QByteArray &processingId, const MessInfoClass &inbox,
                                 QByteArray *inboxId)
{
    loadOnce();
    const auto it = m_entries.constFind(processingId);
    if (it == m_entries.constEnd())
        return false;
    // A copy filed before the crash is at or near the end of the Inbox.
    for (int i = inbox.Count() - 1; i >= 0; --i) {
        const QByteArray id = inbox.GetUniqueId(i);
        if (id.endsWith(*it)) {
            if (inboxId)
                *inboxId = id;
            return true;
        }
    }
    return false;
}

bool FilingJournal::recordAll(const QList<Entry> &entries)
{
    loadOnce();
    if (entries.isEmpty())
        return true;
    QByteArray lines;
    for (const Entry &e : entries) {
        m_entries.insert(e.processingId, e.digest);
        lines += e.processingId + ' ' + e.digest + "\r\n";
    }
    QFile f;
    const bool existed = QFile::exists(m_path);
    if (!StoredFiles::openForAppend(f, m_path))
        return false;
    const qint64 before = f.size();
    // On disk before any Inbox copy can be, or a power loss could keep the
    // copy and lose the note; a new journal's name too.
    if (f.write(lines) == lines.size() && f.flush() && ::fdatasync(f.handle()) == 0 &&
        (existed || DurableFiles::syncDirectory(QFileInfo(m_path).absolutePath())))
        return true;
    // A torn line would swallow the first line of the next pass's entries.
    f.resize(before);
    return false;
}

void FilingJournal::clear()
{
    m_entries.clear();
    m_loaded = true;
    if (QFile::exists(m_path))
        QFile::resize(m_path, 0);
}
