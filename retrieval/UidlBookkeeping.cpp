// SPDX-License-Identifier: GPL-3.0-or-later
#include "UidlBookkeeping.h"

#include "Charset.h"
#include "StoredFiles.h"
#include "TextLines.h"
#include "Translation.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <limits>

namespace {

// A line of a listing names a message only with a blank and a non-empty id
// after it. Anything else must never be taken for a message handled earlier:
// that message would be deleted on the server without being downloaded.
bool hasUid(QByteArrayView line)
{
    const qsizetype blank = line.indexOf(' ');
    return blank >= 0 && blank + 1 < line.size();
}

// The unique id of a line: after the first blank, or the whole line.
QByteArrayView uidOf(QByteArrayView line)
{
    const qsizetype blank = line.indexOf(' ');
    return blank < 0 ? line : line.sliced(blank + 1);
}

void appendCrLf(QByteArray &out, QByteArrayView line)
{
    out.append(line);
    out.append("\r\n", 2);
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

QByteArray UidlBookkeeping::lineUid(QByteArrayView line)
{
    return uidOf(line).toByteArray();
}

// --- NumberedLines ---

void UidlBookkeeping::NumberedLines::assign(const QByteArray &bytes)
{
    QByteArray kept = bytes; // bytes may be our own
    *this = {};
    m_bytes = std::move(kept);
    const char *begin = m_bytes.constData();
    TextLines::forEach(m_bytes, [&](QByteArrayView line) {
        const int n = lineNumber(line);
        m_start.push_back(int32_t(line.data() - begin));
        m_length.push_back(int32_t(line.size()));
        m_number.push_back(n);
        if (n < 0)
            return;
        if (!m_numbers.empty() && n < m_numbers.back())
            m_ascending = false;
        m_numbered.push_back(int32_t(m_start.size() - 1));
        m_numbers.push_back(n);
    });
    m_live.assign(m_start.size(), true);
    m_tail = qsizetype(m_numbered.size()) - 1;
}

QByteArray UidlBookkeeping::NumberedLines::liveText() const
{
    QByteArray out;
    for (qsizetype i = 0; i < count(); ++i) {
        if (m_live[size_t(i)])
            appendCrLf(out, text(int(i)));
    }
    return out;
}

int UidlBookkeeping::NumberedLines::lastNumber()
{
    while (m_tail >= 0 && !m_live[size_t(m_numbered[size_t(m_tail)])])
        --m_tail;
    return m_tail >= 0 ? m_numbers[size_t(m_tail)] : -1;
}

int UidlBookkeeping::NumberedLines::firstAbove(int n)
{
    if (lastNumber() < 0 || lastNumber() <= n)
        return -1;
    size_t p = 0;
    if (m_ascending)
        p = size_t(std::upper_bound(m_numbers.cbegin(), m_numbers.cend(), n) - m_numbers.cbegin());
    for (; p < m_numbered.size(); ++p) {
        if (m_numbers[p] > n && m_live[size_t(m_numbered[p])])
            return m_numbered[p];
    }
    return -1;
}

int UidlBookkeeping::NumberedLines::firstEqual(int n) const
{
    size_t p = 0;
    if (m_ascending)
        p = size_t(std::lower_bound(m_numbers.cbegin(), m_numbers.cend(), n) - m_numbers.cbegin());
    for (; p < m_numbered.size(); ++p) {
        if (m_numbers[p] == n && m_live[size_t(m_numbered[p])])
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
    Q_ASSERT(m_log);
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
    if (file.status == StoredFiles::LoadStatus::Refused) {
        fail(FillPlaceholders(Tr("DataModule", "Can't read %1: %2"), {path(name), file.why}));
        // Kept as it is for the rest of the run: replaced or grown from what
        // could not be read, it would lose what it holds.
        StoredFiles::markUnreadable(path(name), file.why);
    }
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
    if (StoredFiles::isUnreadable(path(name)))
        return; // kept as it is, as by the writes
    QFile f(path(name));
    if (f.exists() && !f.remove())
        fail(FillPlaceholders(Tr("DataModule", "Can't delete %1: %2"),
                              {f.fileName(), f.errorString()}));
}

UidlBookkeeping::NumberedLines &UidlBookkeeping::sessionUidl()
{
    if (!m_sessionUidlLoaded) {
        m_sessionUidl.assign(readFile(kSessionUidl));
        m_sessionUidlLoaded = true;
    }
    return m_sessionUidl;
}

UidlBookkeeping::NumberedLines &UidlBookkeeping::sessionList()
{
    if (!m_sessionListLoaded) {
        m_sessionList.assign(readFile(kSessionList));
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
    m_sessionUidl.assign(dataLines);
    m_sessionUidlLoaded = true;
    m_sessionUidlDirty = !ok;
    m_reconciled = false;
    return ok;
}

bool UidlBookkeeping::writeSessionList(const QByteArray &dataLines)
{
    const bool ok = writeFile(kSessionList, dataLines);
    m_sessionList.assign(dataLines);
    m_sessionListLoaded = true;
    return ok;
}

void UidlBookkeeping::deleteSessionUidl()
{
    removeFile(kSessionUidl);
    m_sessionUidl.assign(QByteArray());
    m_sessionUidlLoaded = true;
    m_sessionUidlDirty = false;
    m_reconciled = false;
}

void UidlBookkeeping::deleteSessionList()
{
    removeFile(kSessionList);
    m_sessionList.assign(QByteArray());
    m_sessionListLoaded = true;
}

void UidlBookkeeping::deleteServerUidl()
{
    removeFile(kServerUidl);
    m_server = AppendedLines{{}, true, 0};
    m_unconfirmed = 0;
    m_unconfirmedFiled.clear();
    // An empty mailbox keeps nothing either.
    removeFile(kKeptUidl);
    m_kept = AppendedLines{{}, true, 0};
    removeFile(kLeftUidl);
    if (!StoredFiles::isUnreadable(path(kLeftUidl)))
        m_left = AppendedLines{{}, true, 0};
}

void UidlBookkeeping::deleteForDelete()
{
    removeFile(kForDelete);
    m_forDelete.assign(QByteArray());
    m_forDeleteDirty = false;
    m_reconciled = false;
}

bool UidlBookkeeping::flush()
{
    bool ok = true;
    if (m_sessionUidlDirty) {
        m_sessionUidlDirty = !writeFile(kSessionUidl, m_sessionUidl.liveText());
        ok = ok && !m_sessionUidlDirty;
    }
    if (m_forDeleteDirty) {
        m_forDeleteDirty = !writeFile(kForDelete, m_forDelete.liveText());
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
    NumberedLines &listing = sessionUidl();
    // The live lines sorted by uid (then file order), looked up by halving:
    // four bytes a line where a set held a copy of every uid.
    std::vector<int32_t> byUid = liveLinesByUid(listing);
    const auto uidAt = [&listing](int32_t i) { return uidOf(listing.text(i)); };
    const auto listed = [&](QByteArrayView uid) {
        const auto it = std::lower_bound(byUid.cbegin(), byUid.cend(), uid,
                                         [&](int32_t i, QByteArrayView u) { return uidAt(i) < u; });
        return it != byUid.cend() && uidAt(*it) == uid;
    };
    findDuplicates(listing, byUid);
    logDuplicates();

    const QSet<QByteArray> keptUids = reconcileKept(listed);
    QSet<QByteArray> retained;
    QSet<QByteArray> due;
    reconcileRetained(listed, keptUids, retained, due);
    const QList<QByteArray> handled = reconcileHandled(listing, listed, keptUids, due);
    const QList<QByteArray> marked = listedForRetrieval(listed);
    QByteArray fresh;
    QByteArray leftovers;
    splitListing(listing, handled, keptUids, retained, fresh, leftovers);
    byUid = {};
    storeReconciled(fresh, handled, !due.isEmpty(), leftovers, marked);
}

std::vector<int32_t> UidlBookkeeping::liveLinesByUid(const NumberedLines &listing)
{
    std::vector<int32_t> byUid;
    for (qsizetype i = 0; i < listing.count(); ++i) {
        if (listing.isLive(int(i)))
            byUid.push_back(int32_t(i));
    }
    std::stable_sort(byUid.begin(), byUid.end(), [&listing](int32_t a, int32_t b) {
        return uidOf(listing.text(a)) < uidOf(listing.text(b));
    });
    return byUid;
}

void UidlBookkeeping::findDuplicates(const NumberedLines &listing,
                                     const std::vector<int32_t> &byUid)
{
    // A uid is listed twice when a line with a uid repeats one of an earlier line.
    m_duplicates.clear();
    for (size_t k = 1; k < byUid.size(); ++k) {
        const QByteArrayView uid = uidOf(listing.text(byUid[k]));
        if (uid == uidOf(listing.text(byUid[k - 1])) && hasUid(listing.text(byUid[k])))
            m_duplicates.insert(uid.toByteArray());
    }
}

QSet<QByteArray> UidlBookkeeping::reconcileKept(const std::function<bool(QByteArrayView)> &listed)
{
    // Kept messages stay untouched while they are listed; gone, they are
    // forgotten.
    QList<QByteArray> kept;
    QSet<QByteArray> keptUids;
    for (const QByteArray &line : std::as_const(appended(m_kept, kKeptUidl).lines)) {
        const QByteArray uid = lineUid(line);
        if (!hasUid(line) || !listed(uid) || m_duplicates.contains(uid))
            continue;
        kept.append(line);
        keptUids.insert(uid);
    }
    if (kept.size() != m_kept.lines.size()) {
        m_kept.lines = kept;
        rewrite(m_kept, kKeptUidl);
    }
    return keptUids;
}

QList<QByteArray>
UidlBookkeeping::reconcileHandled(const NumberedLines &listing,
                                  const std::function<bool(QByteArrayView)> &listed,
                                  const QSet<QByteArray> &keptUids, const QSet<QByteArray> &due)
{
    // Handled messages gone from the server need no more care.
    QList<QByteArray> handled;
    for (const QByteArray &line : std::as_const(appended(m_server, kServerUidl).lines)) {
        const QByteArrayView uid = uidOf(line);
        // A uid listed twice may name either message now: forgotten, both are
        // new and downloaded, never deleted unseen. A kept one is no leftover.
        if (!listed(uid) || m_duplicates.contains(uid.toByteArray()) ||
            keptUids.contains(uid.toByteArray()))
            continue;
        handled.append(line);
    }
    // Due ones join the handled list under their current numbers: deleted as
    // leftovers now, and again by the next session if this one ends early.
    for (qsizetype i = 0; i < listing.count() && !due.isEmpty(); ++i) {
        const QByteArrayView line = listing.text(int(i));
        if (listing.isLive(int(i)) && hasUid(line) && due.contains(uidOf(line).toByteArray()))
            handled.append(line.toByteArray());
    }
    return handled;
}

QList<QByteArray>
UidlBookkeeping::listedForRetrieval(const std::function<bool(QByteArrayView)> &listed)
{
    loadRetr();
    QList<QByteArray> marked;
    for (const QByteArray &line : std::as_const(m_retrLines)) {
        if (listed(uidOf(line)))
            marked.append(line);
    }
    return marked;
}

void UidlBookkeeping::splitListing(const NumberedLines &listing, const QList<QByteArray> &handled,
                                   const QSet<QByteArray> &keptUids,
                                   const QSet<QByteArray> &retained, QByteArray &fresh,
                                   QByteArray &leftovers)
{
    std::vector<QByteArrayView> handledUids;
    for (const QByteArray &line : handled) {
        if (hasUid(line))
            handledUids.push_back(uidOf(line));
    }
    std::sort(handledUids.begin(), handledUids.end());
    // Still listed but handled before: to be deleted, not downloaded again.
    m_keptNumbers.clear();
    for (qsizetype i = 0; i < listing.count(); ++i) {
        if (!listing.isLive(int(i)))
            continue;
        const QByteArrayView line = listing.text(int(i));
        if (hasUid(line) && (keptUids.contains(uidOf(line).toByteArray()) ||
                             retained.contains(uidOf(line).toByteArray()))) {
            m_keptNumbers.append(lineNumber(line));
            continue;
        }
        const bool wasHandled = hasUid(line) && std::binary_search(handledUids.cbegin(),
                                                                   handledUids.cend(), uidOf(line));
        if (!wasHandled && m_leftUnreadable) {
            m_keptNumbers.append(lineNumber(line)); // may have been downloaded
            continue;
        }
        appendCrLf(wasHandled ? leftovers : fresh, line);
    }
}

void UidlBookkeeping::storeReconciled(const QByteArray &fresh, const QList<QByteArray> &handled,
                                      bool anyDue, const QByteArray &leftovers,
                                      const QList<QByteArray> &marked)
{
    m_sessionUidl.assign(fresh); // the listing is no more from here
    m_sessionUidlDirty = !writeFile(kSessionUidl, fresh);
    m_server.lines = handled;
    m_unconfirmed = 0;
    m_unconfirmedFiled.clear();
    rewrite(m_server, kServerUidl);
    // After the handled list: a crash in between leaves a due message in
    // both, and the handled record wins.
    if (!m_leftUnreadable && (anyDue || m_left.diskSize < 0))
        rewrite(m_left, kLeftUidl);
    m_forDelete.assign(leftovers);
    m_forDeleteDirty = !writeFile(kForDelete, leftovers);
    m_reconciled = true;
    m_retrLines = marked;
    m_retrUids.clear();
    for (const QByteArray &line : std::as_const(marked))
        m_retrUids.insert(lineUid(line));
    writeFile(kRetrUidl, TextLines::joinCrLf(marked));
}

void UidlBookkeeping::reconcileRetained(const std::function<bool(QByteArrayView)> &listed,
                                        const QSet<QByteArray> &keptUids,
                                        QSet<QByteArray> &retained, QSet<QByteArray> &due)
{
    AppendedLines &left = appended(m_left, kLeftUidl);
    m_leftUnreadable = StoredFiles::isUnreadable(path(kLeftUidl));
    if (m_leftUnreadable) {
        m_log(m_logPrefix, FillPlaceholders(TrDataModule("%1 can't be read: no message is "
                                                         "downloaded or deleted until it can"),
                                            {QByteArray(kLeftUidl)}));
        return;
    }
    QList<QByteArray> kept;
    bool changed = false;
    for (const QByteArray &line : std::as_const(left.lines)) {
        const QByteArray uid = lineUid(line);
        // Gone from the server: forgotten. A uid listed twice names neither
        // message; a garbled one is kept by its own record.
        if (!hasUid(line) || !listed(uid) || m_duplicates.contains(uid) || keptUids.contains(uid)) {
            changed = true;
            continue;
        }
        QDateTime first =
            QDateTime::fromString(QString::fromLatin1(line.left(line.indexOf(' '))), Qt::ISODate);
        if (!first.isValid()) {
            // Counted from now: late rather than before its time.
            first = m_now.toUTC();
            kept.append(first.toString(Qt::ISODate).toLatin1() + ' ' + uid);
            changed = true;
            retained.insert(uid);
            continue;
        }
        const bool isDue =
            m_retention == Retention::Delete ||
            (m_retention == Retention::ForDays && first.addDays(qMax(0, m_leaveDays)) < m_now);
        if (isDue) {
            due.insert(uid);
            changed = true;
        } else {
            kept.append(line);
            retained.insert(uid);
        }
    }
    if (changed) {
        left.lines = kept;
        left.diskSize = -1; // rewritten once the handled list holds the due ones
    }
}

bool UidlBookkeeping::RecordRetained(int n)
{
    NumberedLines &lines = sessionUidl();
    if (lines.lastNumber() < n)
        return true;
    const int i = lines.firstEqual(n);
    if (i < 0 || !hasUid(lines.text(i)))
        return true;
    const QByteArray uid = lineUid(lines.text(i));
    lines.kill(i);
    m_sessionUidlDirty = true;
    AppendedLines &left = appended(m_left, kLeftUidl);
    // Added at the end, as the list of handled messages is: rewriting the
    // whole file for each download would make a first check of a large
    // mailbox take time by the square of its size. A line torn by a crash
    // lacks its line end and is dropped when the file is read.
    append(left, kLeftUidl, m_now.toUTC().toString(Qt::ISODate).toLatin1() + ' ' + uid);
    return left.diskSize >= 0;
}

void UidlBookkeeping::RecordHandled(int n, bool filed)
{
    NumberedLines &lines = sessionUidl();
    if (lines.lastNumber() < n)
        return;
    const int i = lines.firstEqual(n);
    if (i < 0)
        return;
    const QByteArray line = lines.text(i).toByteArray();
    lines.kill(i);
    // SessionUIDL.log is read again only by this session, which reads it from
    // memory: it is written at the end (flush). ServerUIDL.log decides what
    // the next session deletes, so it is on disk before the caller's DELE.
    m_sessionUidlDirty = true;
    if (m_duplicates.contains(lineUid(line)))
        return; // handled by number in this session only
    append(appended(m_server, kServerUidl), kServerUidl, line);
    ++m_unconfirmed;
    if (filed)
        m_unconfirmedFiled.insert(line);
}

void UidlBookkeeping::forgetUnconfirmed()
{
    if (m_unconfirmed == 0)
        return;
    AppendedLines &server = appended(m_server, kServerUidl);
    const qsizetype confirmed = qMax<qsizetype>(0, server.lines.size() - m_unconfirmed);
    // Kept before it leaves the handled list: a crash in between leaves it in
    // both, and the kept record wins, so it is never downloaded twice.
    for (qsizetype i = confirmed; i < server.lines.size(); ++i) {
        if (m_unconfirmedFiled.contains(server.lines[i]))
            keepLine(server.lines[i], Kept::CutShortFiled);
    }
    server.lines.resize(confirmed);
    m_unconfirmed = 0;
    m_unconfirmedFiled.clear();
    rewrite(server, kServerUidl);
}

void UidlBookkeeping::KeepOnServer(int n, Kept why)
{
    NumberedLines &lines = sessionUidl();
    if (lines.lastNumber() < n)
        return;
    const int i = lines.firstEqual(n);
    if (i < 0 || !hasUid(lines.text(i)) || m_duplicates.contains(lineUid(lines.text(i))))
        return;
    const QByteArray line = lines.text(i).toByteArray();
    lines.kill(i);
    m_sessionUidlDirty = true;
    keepLine(line, why);
}

void UidlBookkeeping::keepLine(const QByteArray &line, Kept why)
{
    append(appended(m_kept, kKeptUidl), kKeptUidl, line);
    const QByteArray number = QByteArray::number(lineNumber(line));
    QByteArray text;
    switch (why) {
    case Kept::CutShort:
        text = TrDataModule("Message %1 (UIDL %2) came cut short by a protocol error and was not "
                            "filed; it stays on the server and is not downloaded again");
        break;
    case Kept::CutShortFiled:
        text = TrDataModule("Message %1 (UIDL %2) was filed before a protocol error that may "
                            "have cut it short; it stays on the server and is not downloaded "
                            "again");
        break;
    case Kept::TooLong:
        text = TrDataModule("Message %1 (UIDL %2) is longer than its listed size allows and was "
                            "not filed; it stays on the server and is not downloaded again");
        break;
    }
    m_log(m_logPrefix, FillPlaceholders(text, {number, lineUid(line)}));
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
