// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The day-based DNS answer cache shared by every lookup worker, and its file
// DNSCache.db: one line per entry, "name dd.mm.yyyy answer", CR LF. The answer
// is "1" (not listed) or "0" + listing text. A name may occur more than once;
// the first entry counts.
//
// The file is kept in step with memory without rewriting it at every add: a
// new entry is appended as one line (the same line a rewrite would put last),
// and the whole file is rewritten through a temporary file once the appended
// lines outnumber the rest, at expiry and at save. A crash during a rewrite
// leaves the old or the new file; one cut short in an append leaves at most a
// last line that the reader drops.
#include <QByteArray>
#include <QDate>
#include <QFile>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>

#include "StoredFiles.h"

#include <optional>

// DNSCache.db: half a million answers or so; it is trimmed by the TTL long before.
inline constexpr StoredFiles::SizeLimit kDnsCacheFileLimit{32 << 20};

struct DnsCacheEntry
{
    QByteArray name;
    QByteArray answer;
    QDate date;
};

class Logs;

class DNSCacheClass
{
public:
    // Files that cannot be written or deleted are told in the RBL log.
    explicit DNSCacheClass(Logs &logs) : m_logs(logs) {}

    // Replaces the cache with the file's entries (an empty cache when it is
    // missing); lines that do not parse are dropped, and the file is then
    // rewritten without them.
    bool load(const QString &path);
    // The answer of the first entry of name (letter case ignored); counts a hit
    // or a miss.
    std::optional<QByteArray> lookup(const QByteArray &name);
    // Appends an entry with today's date and brings the file up to date.
    bool add(const QByteArray &name, const QByteArray &answer,
             const QDate &today = QDate::currentDate());
    // Drops the entries older than ttlDays days before today (none when ttlDays
    // is 0); rewrites the file when any went. Returns how many went.
    int expire(int ttlDays, const QDate &today = QDate::currentDate());
    // Rewrites the whole file; one that already holds these entries, or that
    // could not be read at load, is left alone.
    bool save();
    // Empties the cache and deletes its file (the user asked to clear it).
    // False when the file is there and could not be deleted.
    bool clear();

    int count() const;
    int hits() const;
    int misses() const;
    QList<DnsCacheEntry> entries() const;
    // "DNS Cache info:\nRecords: %d\nHits: %d\nMiss: %d"
    QByteArray info() const;

    static std::optional<DnsCacheEntry> parseLine(const QByteArray &line);
    static QByteArray formatLine(const DnsCacheEntry &e);

private:
    bool rewriteLocked();
    void reindexLocked();

    Logs &m_logs;
    mutable QMutex m_mutex;
    QString m_path;
    QList<DnsCacheEntry> m_entries;
    QHash<QByteArray, qsizetype> m_first; // lower-case name -> first entry
    QFile m_append;
    qsizetype m_appended = 0; // lines appended since the last rewrite
    int m_hits = 0;
    int m_misses = 0;
};
