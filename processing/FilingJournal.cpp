#include "FilingJournal.h"

#include "MessInfoClass.h"

#include <QCryptographicHash>
#include <QFile>
#include <unistd.h>

FilingJournal::FilingJournal(const QString &path) : m_path(path) {}

QByteArray FilingJournal::digest(QByteArrayView text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
}

void FilingJournal::loadOnce()
{
    if (m_loaded)
        return;
    m_loaded = true;
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    // A line torn by a crash has no digest of full length and is ignored.
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        if (parts.size() == 2 && parts[1].size() == 32)
            m_entries.insert(parts[0], parts[1]);
    }
}

bool FilingJournal::alreadyFiled(const QByteArray &processingId, const MessInfoClass &inbox)
{
    loadOnce();
    const auto it = m_entries.constFind(processingId);
    if (it == m_entries.constEnd())
        return false;
    // A copy filed before the crash is at or near the end of the Inbox.
    for (int i = inbox.Count() - 1; i >= 0; --i) {
        if (inbox.GetUniqueId(i).endsWith(*it))
            return true;
    }
    return false;
}

bool FilingJournal::record(const QByteArray &processingId, const QByteArray &filedText)
{
    loadOnce();
    const QByteArray d = digest(filedText);
    m_entries.insert(processingId, d);
    QFile f(m_path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    const QByteArray line = processingId + ' ' + d + "\r\n";
    // On disk before the Inbox copy can be, or a power loss could keep the
    // copy and lose the note.
    return f.write(line) == line.size() && f.flush() && ::fdatasync(f.handle()) == 0;
}

void FilingJournal::clear()
{
    m_entries.clear();
    m_loaded = true;
    if (QFile::exists(m_path))
        QFile::resize(m_path, 0);
}
