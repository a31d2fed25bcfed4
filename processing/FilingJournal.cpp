// SPDX-License-Identifier: GPL-3.0-or-later
#include "FilingJournal.h"

#include "DurableFiles.h"
#include "Logs.h"
#include "MessInfoClass.h"
#include "ServerInfo.h"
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
    // A line torn by a crash has no digest of full length, or no whole mark,
    // and is ignored.
    for (const QByteArray &line : file.bytes.split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        if (parts.size() != 2 || parts[0].isEmpty())
            continue;
        if (parts[1] == kFiledMark)
            m_filed.insert(parts[0]);
        else if (parts[1].size() == 32)
            m_entries.insert(parts[0], parts[1]);
    }
}

bool FilingJournal::alreadyFiled(const QByteArray &processingId, const MessInfoClass &inbox,
                                 QByteArray *inboxId)
{
    loadOnce();
    if (m_filed.contains(processingId)) {
        if (inboxId)
            inboxId->clear();
        return true;
    }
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

bool FilingJournal::append(const QByteArray &lines)
{
    QFile f;
    const bool existed = QFile::exists(m_path);
    if (!StoredFiles::openForAppend(f, m_path))
        return false;
    const qint64 before = f.size();
    QByteArray out;
    // A line torn by a crash before would swallow the first of these.
    char last = '\n';
    if (before > 0 && ::pread(f.handle(), &last, 1, before - 1) == 1 && last != '\n')
        out = "\r\n";
    out += lines;
    // On disk before any Inbox copy can be, or a power loss could keep the
    // copy and lose the note; a new journal's name too.
    if (f.write(out) == out.size() && f.flush() && ::fdatasync(f.handle()) == 0 &&
        (existed || DurableFiles::syncDirectory(QFileInfo(m_path).absolutePath())))
        return true;
    // A torn line would swallow the first line of the next pass's entries.
    f.resize(before);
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
    return append(lines);
}

bool FilingJournal::markFiled(const QList<QByteArray> &processingIds)
{
    loadOnce();
    if (processingIds.isEmpty())
        return true;
    QByteArray lines;
    for (const QByteArray &id : processingIds) {
        m_filed.insert(id);
        lines += id + ' ' + kFiledMark + "\r\n";
    }
    return append(lines);
}

bool FilingJournal::isEmpty()
{
    loadOnce();
    return m_entries.isEmpty() && m_filed.isEmpty();
}

void FilingJournal::clear()
{
    m_entries.clear();
    m_filed.clear();
    m_loaded = true;
    if (QFile::exists(m_path))
        QFile::resize(m_path, 0);
}

int SettleFilingLeftovers(ServerInfo &account, Logs &logs)
{
    MessInfoClass *processing = account.Processing.get();
    MessInfoClass *inbox = account.Inbox.get();
    if (!processing || !inbox || processing->Count() == 0)
        return 0;
    FilingJournal journal(account.Settings.Directory + QLatin1Char('/') +
                          QLatin1String(FilingJournal::kFileName));
    if (journal.isEmpty())
        return 0;
    QList<QByteArray> filed;
    QStringList copies;
    const QString folder = inbox->Folder();
    for (int i = 0; i < processing->Count(); ++i) {
        const QByteArray id = processing->GetUniqueId(i);
        QByteArray inboxId;
        if (!journal.alreadyFiled(id, *inbox, &inboxId))
            continue;
        filed.append(id);
        if (!inboxId.isEmpty())
            copies.append(folder + QLatin1Char('/') + QFile::decodeName(inboxId) +
                          QStringLiteral(".msg"));
    }
    if (filed.isEmpty())
        return 0;
    const QByteArray prefix = '<' + account.Settings.Name + ">:";
    // A copy the crash left in the page cache only is flushed before its
    // original goes; when it cannot be, both stay as they are.
    if (!copies.isEmpty() &&
        !(DurableFiles::syncFiles(folder, copies) && DurableFiles::syncDirectory(folder))) {
        logs.write(LogKind::Connector, prefix, "Error adding message to base");
        return 0;
    }
    if (!processing->RemoveMessages(filed) || !processing->Sync()) {
        logs.write(LogKind::Connector, prefix, "Error removing message from \"Processing\" base");
        return 0;
    }
    for (qsizetype i = 0; i < filed.size(); ++i)
        logs.write(LogKind::Connector, prefix, "Message already in Inbox, removed from Processing");
    if (processing->Count() == 0)
        journal.clear();
    return int(filed.size());
}
