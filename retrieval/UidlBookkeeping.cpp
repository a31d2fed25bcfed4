// SPDX-License-Identifier: GPL-3.0-or-later
#include "UidlBookkeeping.h"

#include "Charset.h"
#include "Logs.h"
#include "StoredFiles.h"
#include "TextLines.h"
#include "Translation.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <limits>

namespace {

// Each bookkeeping file lists at most the uids of one mailbox (plus their
// dates): far beyond any listing a server sends.
constexpr StoredFiles::SizeLimit kBookkeepingFileLimit{128 << 20};

// A line of a listing names a message only with a blank and a non-empty id
// after it. Anything else must never be taken for a message handled earlier:
// that message would be deleted on the server without being downloaded.
bool hasUid(const QByteArray &line)
{
    const qsizetype blank = line.indexOf(' ');
    return blank >= 0 && blank + 1 < line.size();
}

// The left-on-server test ignores letter case, Cyrillic included.
QString folded(const QByteArray &uid)
{
    return Charset::fromWin1251(uid).toCaseFolded();
}

// "%ld" after the number: blanks, then the decimal size; 0 when there is none.
qint64 sizeField(QByteArrayView line)
{
    qsizetype i = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9')
        ++i;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    qint64 size = 0;
    bool any = false;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        const int digit = line[i] - '0';
        if (size > (std::numeric_limits<qint64>::max() - digit) / 10)
            return 0;
        size = size * 10 + digit;
        any = true;
    }
    return any ? size : 0;
}

} // namespace

int UidlBookkeeping::lineNumber(QByteArrayView line)
{
    qint64 value = 0;
    qsizetype i = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        value = value * 10 + (line[i] - '0');
        if (value > std::numeric_limits<int>::max())
            return -1;
    }
    return i == 0 ? -1 : int(value);
}

QByteArray UidlBookkeeping::lineUid(const QByteArray &line)
{
    const qsizetype blank = line.indexOf(' ');
    return blank < 0 ? line : line.mid(blank + 1);
}

// --- NumberedLines ---

void UidlBookkeeping::NumberedLines::assign(const QList<QByteArray> &lines)
{
    m_text = lines;
    m_number.clear();
    m_live = QList<bool>(lines.size(), true);
    m_numbered.clear();
    m_numbers.clear();
    m_ascending = true;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int n = lineNumber(lines[i]);
        m_number.append(n);
        if (n < 0)
            continue;
        if (!m_numbers.isEmpty() && n < m_numbers.last())
            m_ascending = false;
        m_numbered.append(int(i));
        m_numbers.append(n);
    }
    m_tail = m_numbered.size() - 1;
}

QList<QByteArray> UidlBookkeeping::NumberedLines::liveLines() const
{
    QList<QByteArray> out;
    for (qsizetype i = 0; i < m_text.size(); ++i) {
        if (m_live[i])
            out.append(m_text[i]);
    }
    return out;
}

int UidlBookkeeping::NumberedLines::lastNumber()
{
    while (m_tail >= 0 && !m_live[m_numbered[m_tail]])
        --m_tail;
    return m_tail >= 0 ? m_numbers[m_tail] : -1;
}

int UidlBookkeeping::NumberedLines::firstAbove(int n)
{
    if (lastNumber() < 0 || lastNumber() <= n)
        return -1;
    qsizetype p = 0;
    if (m_ascending)
        p = std::upper_bound(m_numbers.cbegin(), m_numbers.cend(), n) - m_numbers.cbegin();
    for (; p < m_numbered.size(); ++p) {
        if (m_numbers[p] > n && m_live[m_numbered[p]])
            return m_numbered[p];
    }
    return -1;
}

int UidlBookkeeping::NumberedLines::firstEqual(int n) const
{
    qsizetype p = 0;
    if (m_ascending)
        p = std::lower_bound(m_numbers.cbegin(), m_numbers.cend(), n) - m_numbers.cbegin();
    for (; p < m_numbered.size(); ++p) {
        if (m_numbers[p] == n && m_live[m_numbered[p]])
            return m_numbered[p];
        if (m_ascending && m_numbers[p] > n)
            break;
    }
    return -1;
}

// --- files ---

UidlBookkeeping::UidlBookkeeping(const QString &accountDirectory, const QByteArray &logPrefix,
                                 LogSink log)
    : m_dir(accountDirectory), m_logPrefix(logPrefix), m_log(std::move(log))
{
    if (!m_log) {
        m_log = [](QByteArrayView prefix, QByteArrayView line) {
            Logs::instance().write(LogKind::Connector, prefix, line);
        };
    }
}

UidlBookkeeping::~UidlBookkeeping()
{
    flush();
}

QString UidlBookkeeping::path(const char *name) const
{
    return QDir(m_dir).filePath(QLatin1String(name));
}

void UidlBookkeeping::fail(const QString &text)
{
    m_error = text;
    const QByteArray line = Charset::toWin1251(text);
    m_log(m_logPrefix, line);
}

QByteArray UidlBookkeeping::readFile(const char *name)
{
    const StoredFiles::Loaded file = StoredFiles::load(path(name), kBookkeepingFileLimit);
    if (file.status == StoredFiles::LoadStatus::Refused)
        fail(FillPlaceholders(Tr("DataModule", "Can't read %1: %2"), {path(name), file.why}));
    return file.bytes;
}

// Commit or nothing: a reader never sees half a file.
bool UidlBookkeeping::writeFile(const char *name, const QByteArray &bytes)
{
    StoredFiles::WriteOptions options;
    // Which messages the user gets is nobody else's business.
    options.permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    options.reporting = StoredFiles::Reporting::ByCaller; // said in the account's own words
    const StoredFiles::WriteResult written = StoredFiles::replace(path(name), bytes, options);
    if (written.ok())
        return true;
    fail(FillPlaceholders(Tr("DataModule", "Can't write %1: %2"), {path(name), written.why}));
    return false;
}

void UidlBookkeeping::removeFile(const char *name)
{
    QFile f(path(name));
    if (f.exists() && !f.remove())
        fail(FillPlaceholders(Tr("DataModule", "Can't delete %1: %2"),
                              {f.fileName(), f.errorString()}));
}

UidlBookkeeping::NumberedLines &UidlBookkeeping::sessionUidl()
{
    if (!m_sessionUidlLoaded) {
        m_sessionUidl.assign(TextLines::split(readFile(kSessionUidl)));
        m_sessionUidlLoaded = true;
    }
    return m_sessionUidl;
}

UidlBookkeeping::NumberedLines &UidlBookkeeping::sessionList()
{
    if (!m_sessionListLoaded) {
        m_sessionList.assign(TextLines::split(readFile(kSessionList)));
        m_sessionListLoaded = true;
    }
    return m_sessionList;
}

// We only ever write whole lines ending in CR LF, so a last line without a
// line end is an append cut short by a crash: dropped, it costs at worst a
// second download; kept, its cut id could match another message.
UidlBookkeeping::AppendedLines &UidlBookkeeping::appended(AppendedLines &cache, const char *name)
{
    if (cache.loaded)
        return cache;
    const QByteArray bytes = readFile(name);
    cache.lines = TextLines::split(bytes);
    cache.loaded = true;
    if (!bytes.isEmpty() && !bytes.endsWith('\r') && !bytes.endsWith('\n')) {
        cache.lines.removeLast();
        cache.diskSize = -1;
    } else {
        cache.diskSize = TextLines::joinCrLf(cache.lines) == bytes ? bytes.size() : -1;
    }
    return cache;
}

void UidlBookkeeping::rewrite(AppendedLines &cache, const char *name)
{
    const QByteArray bytes = TextLines::joinCrLf(cache.lines);
    cache.diskSize = writeFile(name, bytes) ? bytes.size() : -1;
}

// The file is the whole list rewritten, but when the disk holds exactly the
// list so far, adding the one line at the end gives the same bytes for a
// fraction of the cost. Otherwise (unknown content, a failed append) rewrite.
void UidlBookkeeping::append(AppendedLines &cache, const char *name, const QByteArray &line)
{
    cache.lines.append(line);
    if (cache.diskSize >= 0) {
        QFile f;
        const QByteArray record = line + "\r\n";
        if (StoredFiles::openForAppend(f, path(name)) && f.size() == cache.diskSize &&
            f.write(record) == record.size()) {
            cache.diskSize += record.size();
            return;
        }
    }
    rewrite(cache, name);
}

void UidlBookkeeping::loadRetr()
{
    if (m_retrLoaded)
        return;
    m_retrLines = TextLines::split(readFile(kRetrUidl));
    m_retrUids.clear();
    for (const QByteArray &line : std::as_const(m_retrLines))
        m_retrUids.insert(lineUid(line));
    m_retrLoaded = true;
}

void UidlBookkeeping::loadOldStats()
{
    if (m_oldStatsLoaded)
        return;
    const QList<QByteArray> lines = TextLines::split(readFile(kOldStats));
    for (const QByteArray &uid : lines)
        m_oldStats.insert(folded(uid));
    m_oldStatsLoaded = true;
}

// --- listings and deletions ---

bool UidlBookkeeping::writeSessionUidl(const QByteArray &dataLines)
{
    const bool ok = writeFile(kSessionUidl, dataLines);
    m_sessionUidl.assign(TextLines::split(dataLines));
    m_sessionUidlLoaded = true;
    m_sessionUidlDirty = !ok;
    m_reconciled = false;
    return ok;
}

bool UidlBookkeeping::writeSessionList(const QByteArray &dataLines)
{
    const bool ok = writeFile(kSessionList, dataLines);
    m_sessionList.assign(TextLines::split(dataLines));
    m_sessionListLoaded = true;
    return ok;
}

void UidlBookkeeping::deleteSessionUidl()
{
    removeFile(kSessionUidl);
    m_sessionUidl.assign({});
    m_sessionUidlLoaded = true;
    m_sessionUidlDirty = false;
    m_reconciled = false;
}

void UidlBookkeeping::deleteSessionList()
{
    removeFile(kSessionList);
    m_sessionList.assign({});
    m_sessionListLoaded = true;
}

void UidlBookkeeping::deleteServerUidl()
{
    removeFile(kServerUidl);
    m_server = AppendedLines{{}, true, 0};
    m_unconfirmed = 0;
}

void UidlBookkeeping::deleteForDelete()
{
    removeFile(kForDelete);
    m_forDelete.assign({});
    m_forDeleteDirty = false;
    m_reconciled = false;
}

bool UidlBookkeeping::flush()
{
    bool ok = true;
    if (m_sessionUidlDirty) {
        m_sessionUidlDirty =
            !writeFile(kSessionUidl, TextLines::joinCrLf(m_sessionUidl.liveLines()));
        ok = ok && !m_sessionUidlDirty;
    }
    if (m_forDeleteDirty) {
        m_forDeleteDirty = !writeFile(kForDelete, TextLines::joinCrLf(m_forDelete.liveLines()));
        ok = ok && !m_forDeleteDirty;
    }
    return ok;
}

// --- operations ---

int UidlBookkeeping::NextMessage(int n)
{
    NumberedLines &lines = m_hasUidl ? sessionUidl() : sessionList();
    const int i = lines.firstAbove(n);
    return i < 0 ? -1 : lines.number(i);
}

qint64 UidlBookkeeping::MessageSize(int n)
{
    if (!m_hasList)
        return 0;
    NumberedLines &lines = sessionList();
    if (lines.lastNumber() < n)
        return 0;
    const int i = lines.firstEqual(n);
    return i < 0 ? 0 : sizeField(lines.text(i));
}

QByteArray UidlBookkeeping::MessageUidl(int n)
{
    NumberedLines &lines = sessionUidl();
    const int i = lines.firstEqual(n);
    return i < 0 ? QByteArray() : lineUid(lines.text(i));
}

void UidlBookkeeping::Reconcile()
{
    const QList<QByteArray> listing = sessionUidl().liveLines();
    QSet<QByteArray> listed;
    m_duplicates.clear();
    for (const QByteArray &line : listing) {
        QByteArray uid = lineUid(line);
        if (hasUid(line) && listed.contains(uid))
            m_duplicates.insert(uid);
        else
            listed.insert(std::move(uid));
    }
    logDuplicates();

    // Handled messages gone from the server need no more care.
    QList<QByteArray> handled;
    QSet<QByteArray> handledUids;
    for (const QByteArray &line : std::as_const(appended(m_server, kServerUidl).lines)) {
        const QByteArray uid = lineUid(line);
        // A uid listed twice may name either message now: forgotten, both are
        // new and downloaded, never deleted unseen.
        if (!listed.contains(uid) || m_duplicates.contains(uid))
            continue;
        handled.append(line);
        if (hasUid(line))
            handledUids.insert(uid);
    }
    loadRetr();
    QList<QByteArray> marked;
    for (const QByteArray &line : std::as_const(m_retrLines)) {
        if (listed.contains(lineUid(line)))
            marked.append(line);
    }
    // Still listed but handled before: to be deleted, not downloaded again.
    QList<QByteArray> fresh;
    QList<QByteArray> leftovers;
    for (const QByteArray &line : listing) {
        if (hasUid(line) && handledUids.contains(lineUid(line)))
            leftovers.append(line);
        else
            fresh.append(line);
    }

    m_sessionUidl.assign(fresh);
    m_sessionUidlDirty = !writeFile(kSessionUidl, TextLines::joinCrLf(fresh));
    m_server.lines = handled;
    m_unconfirmed = 0;
    rewrite(m_server, kServerUidl);
    m_forDelete.assign(leftovers);
    m_forDeleteDirty = !writeFile(kForDelete, TextLines::joinCrLf(leftovers));
    m_reconciled = true;
    m_retrLines = marked;
    m_retrUids.clear();
    for (const QByteArray &line : std::as_const(marked))
        m_retrUids.insert(lineUid(line));
    writeFile(kRetrUidl, TextLines::joinCrLf(marked));
}

void UidlBookkeeping::RecordHandled(int n)
{
    NumberedLines &lines = sessionUidl();
    if (lines.lastNumber() < n)
        return;
    const int i = lines.firstEqual(n);
    if (i < 0)
        return;
    const QByteArray line = lines.text(i);
    lines.kill(i);
    // SessionUIDL.log is read again only by this session, which reads it from
    // memory: it is written at the end (flush). ServerUIDL.log decides what
    // the next session deletes, so it is on disk before the caller's DELE.
    m_sessionUidlDirty = true;
    if (m_duplicates.contains(lineUid(line)))
        return; // handled by number in this session only
    append(appended(m_server, kServerUidl), kServerUidl, line);
    ++m_unconfirmed;
}

void UidlBookkeeping::forgetUnconfirmed()
{
    if (m_unconfirmed == 0)
        return;
    AppendedLines &server = appended(m_server, kServerUidl);
    server.lines.resize(qMax<qsizetype>(0, server.lines.size() - m_unconfirmed));
    m_unconfirmed = 0;
    rewrite(server, kServerUidl);
}

// Each uid once, and few lines for a listing of nothing but repeats.
void UidlBookkeeping::logDuplicates()
{
    static constexpr int kNamed = 10;
    int named = 0;
    for (const QByteArray &uid : std::as_const(m_duplicates)) {
        if (named++ == kNamed)
            break;
        m_log(m_logPrefix, FillPlaceholders(TrDataModule("UIDL %1 is listed more than once; its "
                                                         "messages are handled by number"),
                                            {uid}));
    }
    if (m_duplicates.size() > kNamed)
        m_log(m_logPrefix,
              FillPlaceholders(TrDataModule("...and %1 more uids listed more than once"),
                               {QByteArray::number(m_duplicates.size() - kNamed)}));
}

bool UidlBookkeeping::IsMarkedForRetrieval(const QByteArray &uid)
{
    if (uid.isEmpty())
        return false;
    loadRetr();
    return m_retrUids.contains(uid);
}

bool UidlBookkeeping::RecordLeftOnServer(int n)
{
    const QByteArray uid = m_hasUidl ? MessageUidl(n) : QByteArray();
    if (uid.isEmpty())
        return true;
    loadOldStats();
    append(appended(m_stats, kStats), kStats, uid);
    return !m_oldStats.contains(folded(uid));
}

void UidlBookkeeping::RotateLeftOnServer()
{
    const QList<QByteArray> lines = appended(m_stats, kStats).lines;
    // The old list is written before the new one goes, so that a crash in
    // between leaves both rather than neither.
    writeFile(kOldStats, TextLines::joinCrLf(lines));
    removeFile(kStats);
    m_stats = AppendedLines{{}, true, 0};
    m_oldStats.clear();
    for (const QByteArray &uid : lines)
        m_oldStats.insert(folded(uid));
    m_oldStatsLoaded = true;
}

void UidlBookkeeping::DropOldLeftOnServer()
{
    removeFile(kOldStats);
    m_oldStats.clear();
    m_oldStatsLoaded = true;
}

int UidlBookkeeping::NextOldDelete(int n)
{
    if (!m_reconciled) {
        // Not rebuilt from this session's listing: its numbers may name other
        // messages now.
        deleteForDelete();
        return -1;
    }
    const int i = m_forDelete.firstAbove(n);
    if (i < 0)
        return -1;
    m_forDelete.kill(i);
    // Read again only by this session (a later one rebuilds or drops it).
    m_forDeleteDirty = true;
    return m_forDelete.number(i);
}
