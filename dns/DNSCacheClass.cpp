// SPDX-License-Identifier: GPL-3.0-or-later
#include "DNSCacheClass.h"
#include "ByteFormat.h"

#include "DnsServers.h"
#include "Logs.h"
#include "StoredFiles.h"
#include "TextLines.h"
#include "Translation.h"

namespace {
// Below this many entries a rewrite is cheap enough to do at every add.
constexpr qsizetype kSmallCache = 256;
} // namespace

std::optional<DnsCacheEntry> DNSCacheClass::parseLine(const QByteArray &line)
{
    const qsizetype first = line.indexOf(' ');
    // Position 0 would mean an empty name, -1 a line without any blank.
    if (first <= 0)
        return std::nullopt;
    const qsizetype second = line.indexOf(' ', first + 1);
    if (second < 0)
        return std::nullopt; // no answer: of no use to a lookup
    const QByteArrayList parts = line.mid(first + 1, second - first - 1).split('.');
    if (parts.size() != 3)
        return std::nullopt;
    bool okD = false, okM = false, okY = false;
    const int d = parts[0].toInt(&okD);
    const int m = parts[1].toInt(&okM);
    const int y = parts[2].toInt(&okY);
    // A part that is no number converts to 0, so building the date before the flags are checked
    // does no harm. isValid() also turns away dates such as 31.02.2024.
    const QDate date(y, m, d);
    if (!okD || !okM || !okY || !date.isValid())
        return std::nullopt;
    DnsCacheEntry e{line.left(first), line.mid(second + 1), date};
    // Only "1" and "0" + text are answers; anything else would give a
    // meaningless result code.
    if (e.answer.isEmpty() || (e.answer[0] != '0' && e.answer[0] != '1'))
        return std::nullopt;
    return e;
}

// Must stay the inverse of parseLine(). The line end belongs to the result, so add() and
// rewriteLocked() put down the same bytes for an entry.
QByteArray DNSCacheClass::formatLine(const DnsCacheEntry &e)
{
    return e.name + ' ' +
           formatBytes("%02d.%02d.%04d", e.date.day(), e.date.month(), e.date.year()) + ' ' +
           e.answer + "\r\n";
}

bool DNSCacheClass::load(const QString &path)
{
    QMutexLocker lock(&m_mutex);
    // add() opens the handle only when it is closed; left open here, it would go on writing to the
    // previous path.
    m_append.close();
    m_path = path;
    m_entries.clear();
    m_appended = 0;
    const StoredFiles::Loaded file = StoredFiles::load(path, kDnsCacheFileLimit);
    if (file.status != StoredFiles::LoadStatus::Opened) {
        // The mark is what add() checks later to keep its hands off the file. A file that is
        // merely missing gets none, so the next add() may create it.
        if (file.status == StoredFiles::LoadStatus::Refused)
            StoredFiles::markUnreadable(path, file.why);
        reindexLocked();
        return false;
    }
    const QByteArray &data = file.bytes;
    // Without a line end on the last line, the next append would run on from it. Setting dropped
    // forces a rewrite, which ends every line properly.
    bool dropped = !data.isEmpty() && !data.endsWith('\n') && !data.endsWith('\r');
    TextLines::forEach(data, [&](QByteArrayView line) {
        if (line.isEmpty())
            return;
        if (auto e = parseLine(line.toByteArray()))
            m_entries.append(*e);
        else
            dropped = true;
    });
    reindexLocked();
    if (dropped)
        rewriteLocked();
    return true;
}

std::optional<QByteArray> DNSCacheClass::lookup(const QByteArray &name)
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_first.constFind(name.toLower());
    if (it == m_first.cend()) {
        ++m_misses;
        return std::nullopt;
    }
    ++m_hits;
    // The stored position stays valid because entries are only appended between two calls of
    // reindexLocked().
    return m_entries[*it].answer;
}

// Memory comes first, then the file: false means either a refused name, with nothing stored, or an
// entry that lookup() already finds but that did not reach the file.
bool DNSCacheClass::add(const QByteArray &name, const QByteArray &answer, const QDate &today)
{
    DnsCacheEntry e{name, answer, today};
    // A name or answer with a line break or a leading blank would not read back.
    if (name.isEmpty() || name.contains(' ') || name.contains('\r') || name.contains('\n'))
        return false;
    // Replaced before the entry is stored, so that memory and file hold the same answer.
    e.answer.replace('\r', '?').replace('\n', '?');
    QMutexLocker lock(&m_mutex);
    m_entries.append(e);
    const QByteArray key = e.name.toLower();
    // With a name already known, the new entry joins the list, but lookup() keeps giving the older
    // answer until that one expires.
    if (!m_first.contains(key))
        m_first.insert(key, m_entries.size() - 1);
    if (m_path.isEmpty())
        return true;
    // Not even appended to: what the file holds is unknown.
    if (StoredFiles::isUnreadable(m_path))
        return false;
    // The new entry is already in m_entries, and the + 1 stands for its line. With 1000 entries,
    // 499 lines appended so far still allow an append (500 > 501 is false); 500 lead to a rewrite
    // (501 > 500).
    if (m_entries.size() <= kSmallCache || m_appended + 1 > m_entries.size() - m_appended)
        return rewriteLocked();
    if (!m_append.isOpen()) {
        if (!StoredFiles::openForAppend(m_append, m_path))
            return rewriteLocked();
    }
    const QByteArray line = formatLine(e);
    // A short write may leave part of a line behind; rewriting everything from memory replaces it
    // and includes the new entry.
    if (m_append.write(line) != line.size() || !m_append.flush()) {
        m_append.close();
        return rewriteLocked();
    }
    ++m_appended;
    return true;
}

int DNSCacheClass::expire(int ttlDays, const QDate &today)
{
    if (ttlDays <= 0)
        return 0;
    // The limit day itself is kept: with 7 days on 10 March, entries of 3 March stay and those of
    // 2 March go.
    const QDate oldest = today.addDays(-ttlDays);
    QMutexLocker lock(&m_mutex);
    const qsizetype before = m_entries.size();
    m_entries.removeIf([&](const DnsCacheEntry &e) { return e.date < oldest; });
    const int gone = int(before - m_entries.size());
    if (gone > 0) {
        // Removal shifts the positions, and a later duplicate may now be the first entry of its
        // name.
        reindexLocked();
        if (!m_path.isEmpty())
            rewriteLocked();
    }
    return gone;
}

bool DNSCacheClass::save()
{
    QMutexLocker lock(&m_mutex);
    return !m_path.isEmpty() && rewriteLocked();
}

bool DNSCacheClass::clear()
{
    QMutexLocker lock(&m_mutex);
    // Closed before the file is deleted, so that a later add() opens the path anew instead of
    // writing through the old handle. The hit and miss counters are not reset.
    m_append.close();
    m_entries.clear();
    m_appended = 0;
    reindexLocked();
    if (m_path.isEmpty() || !QFile::exists(m_path))
        return true;
    QFile file(m_path);
    if (file.remove())
        return true;
    m_logs.write(LogKind::RBL,
                 FillPlaceholders(TrOther("Can't delete %1: %2"),
                                  {QFile::encodeName(m_path), file.errorString().toLocal8Bit()}));
    return false;
}

// The caller holds m_mutex. It is not recursive, so this must not lock it again or call the public
// methods that do.
bool DNSCacheClass::rewriteLocked()
{
    m_append.close();
    QByteArray data;
    // Only a size hint; longer lines still fit.
    data.reserve(m_entries.size() * 48);
    for (const DnsCacheEntry &e : m_entries)
        data += formatLine(e);
    if (!WriteDnsFile(m_path, data, m_logs))
        return false;
    m_appended = 0;
    return true;
}

// Also needs m_mutex held. Walking from the front and skipping known keys makes the earliest entry
// of each name win.
void DNSCacheClass::reindexLocked()
{
    m_first.clear();
    m_first.reserve(m_entries.size());
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const QByteArray key = m_entries[i].name.toLower();
        if (!m_first.contains(key))
            m_first.insert(key, i);
    }
}

int DNSCacheClass::count() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_entries.size());
}

int DNSCacheClass::hits() const
{
    QMutexLocker lock(&m_mutex);
    return m_hits;
}

int DNSCacheClass::misses() const
{
    QMutexLocker lock(&m_mutex);
    return m_misses;
}

QList<DnsCacheEntry> DNSCacheClass::entries() const
{
    QMutexLocker lock(&m_mutex);
    return m_entries;
}

// Reads the fields directly: calling count() or hits() under this lock would deadlock.
QByteArray DNSCacheClass::info() const
{
    QMutexLocker lock(&m_mutex);
    return FillPlaceholders(TrOther("DNS Cache info:\nRecords: %d\nHits: %d\nMiss: %d"),
                            {QByteArray::number(m_entries.size()), QByteArray::number(m_hits),
                             QByteArray::number(m_misses)});
}
