// SPDX-License-Identifier: GPL-3.0-or-later
#include "LearningStore.h"

#include "AppPaths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// "QVLN": tells this program's store from any other SQLite file.
constexpr int kApplicationId = 0x51564c4e;
// Must agree with the user_version that kSchema writes: checkIdentity() refuses a file with a
// higher number, and a new store gets its number from that text.
constexpr int kSchemaVersion = 1;
// A store's pages stay in memory while steps are folded into it.
constexpr int kCacheKiB = 32 * 1024;
// One change in a step record: hash, new weight, spam and ham count moves.
constexpr qsizetype kChangeBytes = 8 + 4 + 1 + 1;

// Packs the changes back to back, 14 bytes apiece, in the machine's own byte order; three changes
// make 42 bytes. The count moves must fit a signed byte, which they do as steps of one up or down.
QByteArray packChanges(const QList<LearningStore::FeatureChange> &changes)
{
    QByteArray out(changes.size() * kChangeBytes, Qt::Uninitialized);
    char *p = out.data();
    for (const LearningStore::FeatureChange &c : changes) {
        std::memcpy(p, &c.hash, 8);
        std::memcpy(p + 8, &c.weight, 4);
        p[12] = char(c.spam);
        p[13] = char(c.ham);
        p += kChangeBytes;
    }
    return out;
}

// Calls f for each change of a step record; false when the record is torn.
template <typename F> bool unpackChanges(const void *data, qsizetype size, F &&f)
{
    // 28 bytes are two changes, 30 are a torn record. Nothing is passed to f in that case, so a
    // torn record is not half applied.
    if (size % kChangeBytes != 0)
        return false;
    const char *p = static_cast<const char *>(data);
    for (qsizetype i = 0; i < size; i += kChangeBytes, p += kChangeBytes) {
        LearningStore::FeatureChange c;
        // Copied rather than read through a pointer, because the second change starts at byte 14,
        // where a 64-bit value is not aligned.
        std::memcpy(&c.hash, p, 8);
        std::memcpy(&c.weight, p + 8, 4);
        // Plain char may be unsigned on some machines; without the cast a stored -1 would come
        // back there as 255.
        c.spam = static_cast<signed char>(p[12]);
        c.ham = static_cast<signed char>(p[13]);
        f(c);
    }
    return true;
}

// Another process (a second copy training from the command line) holds the
// write lock for one step at most: wait that long rather than fail.
constexpr int kBusyTimeoutMs = 5000;

// features holds what has been folded, and steps holds the changes since then, so a current weight
// is the features row overlaid with the steps in order. messages remembers what a training step
// did, so that it can be undone. The application_id is kApplicationId in decimal, and the two must
// change together.
const char kSchema[] =
    "CREATE TABLE features(hash INTEGER PRIMARY KEY, weight REAL NOT NULL,"
    " spam INTEGER NOT NULL, ham INTEGER NOT NULL, seen INTEGER NOT NULL);"
    "CREATE TABLE messages(id BLOB PRIMARY KEY, label INTEGER NOT NULL,"
    " delta REAL NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE steps(step INTEGER PRIMARY KEY, changes BLOB NOT NULL);"
    "CREATE TABLE counters(name TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;"
    "INSERT INTO counters VALUES('spam', 0), ('ham', 0), ('step', 0);"
    "PRAGMA application_id = 1364610126;"
    "PRAGMA user_version = 1;";

// The low byte is the primary result code; extended codes carry details above it. Damage decides
// whether the file is moved aside, so a lock or a permission error must not count as such.
bool isDamage(int rc)
{
    rc &= 0xff;
    return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB || rc == SQLITE_FORMAT;
}

// Runs a one-row query; false unless it gave a row.
bool queryInt(sqlite3 *db, const char *sql, qint64 &value, int &rc)
{
    sqlite3_stmt *st = nullptr;
    rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    if (rc != SQLITE_OK)
        return false;
    rc = sqlite3_step(st);
    const bool ok = rc == SQLITE_ROW;
    if (ok) {
        value = sqlite3_column_int64(st, 0);
        rc = SQLITE_OK;
    }
    sqlite3_finalize(st);
    return ok;
}

// A feature as the steps written since the last fold leave it.
struct Folded
{
    float weight = 0;
    int spam = 0;
    int ham = 0;
    qint64 seen = 0;
};

// Every step record in their order, summed up per feature; false when one
// cannot be read or is torn.
bool readSteps(sqlite3 *db, QHash<std::uint64_t, Folded> &folded)
{
    sqlite3_stmt *st = nullptr;
    // The order matters because a change carries the new weight, not a difference. If step 7
    // leaves 0.02 with spam +1, and step 9 leaves -0.01 with spam -1 and ham +1, the result is
    // -0.01, spam 0, ham 1, seen 9.
    bool ok = sqlite3_prepare_v2(db, "SELECT step, changes FROM steps ORDER BY step", -1, &st,
                                 nullptr) == SQLITE_OK;
    int rc = SQLITE_DONE;
    while (ok && (rc = sqlite3_step(st)) == SQLITE_ROW) {
        const qint64 step = sqlite3_column_int64(st, 0);
        ok = unpackChanges(sqlite3_column_blob(st, 1), sqlite3_column_bytes(st, 1),
                           [&folded, step](const LearningStore::FeatureChange &c) {
                               Folded &f = folded[c.hash];
                               f.weight = c.weight;
                               f.spam += c.spam;
                               f.ham += c.ham;
                               f.seen = step;
                           });
    }
    sqlite3_finalize(st);
    // The loop also ends on a read error or a torn record; a result of SQLITE_DONE with ok still
    // set proves that the last record was reached.
    return ok && rc == SQLITE_DONE;
}

bool upsertFolded(sqlite3_stmt *upsert, const QHash<std::uint64_t, Folded> &folded)
{
    for (auto it = folded.cbegin(); it != folded.cend(); ++it) {
        // SQLite integers are signed, so a hash with its top bit set is stored as a negative key.
        // Loading and pruning cast it back to the same 64 bits.
        sqlite3_bind_int64(upsert, 1, sqlite3_int64(it.key()));
        sqlite3_bind_double(upsert, 2, it->weight);
        sqlite3_bind_int(upsert, 3, it->spam);
        sqlite3_bind_int(upsert, 4, it->ham);
        sqlite3_bind_int64(upsert, 5, it->seen);
        const bool done = sqlite3_step(upsert) == SQLITE_DONE;
        // Reset even after a failure, so that the statement is no longer active when the caller
        // rolls back.
        sqlite3_reset(upsert);
        if (!done)
            return false;
    }
    return true;
}

} // namespace

LearningStore::~LearningStore()
{
    close();
}

// Can be called in any state, also twice or after a half-finished open(), as finalizing a null
// statement does nothing. The statements go first because sqlite3_close() refuses a connection
// that still has some.
void LearningStore::close()
{
    for (sqlite3_stmt **st : {&m_upsert, &m_putStep, &m_putMessage, &m_dropMessage, &m_getMessage,
                              &m_setCounter, &m_prune}) {
        sqlite3_finalize(*st);
        *st = nullptr;
    }
    if (m_db)
        sqlite3_close(m_db);
    m_db = nullptr;
    m_state = State::Closed;
}

QString LearningStore::lastError() const
{
    // SQLite hands back a connection even when opening fails, except when it cannot allocate one,
    // hence the text for a null handle.
    return m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("out of memory");
}

bool LearningStore::exec(const char *sql)
{
    return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The state is set after close(), which would otherwise leave it Closed. Callers build their text
// with lastError() before this call, since the connection is gone afterwards.
LearningStore::State LearningStore::fail(State state, const QString &why, QString &out)
{
    close();
    m_state = state;
    out = why;
    return state;
}

// Renames a damaged store instead of deleting it, and leaves learning off without starting a new
// one here. The connection is closed first so that the file is not renamed while in use.
LearningStore::State LearningStore::moveAside(const QString &why, QString &out)
{
    close();
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString aside = m_path + QStringLiteral(".damaged-") + stamp;
    // Two copies set aside within one second would share a name, so the second gets "-2" after the
    // stamp, the next "-3".
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = m_path + QStringLiteral(".damaged-") + stamp + u'-' + QString::number(n);
    if (!QFile::rename(m_path, aside)) {
        return fail(State::Unavailable,
                    QStringLiteral("%1 is damaged (%2) and could not be moved aside; learning is "
                                   "off until it is reset")
                        .arg(m_path, why),
                    out);
    }
    // The journal belongs to the copy: together they are what was there.
    for (const char *suffix : {"-wal", "-shm"}) {
        const QString side = m_path + QLatin1String(suffix);
        if (QFileInfo::exists(side))
            QFile::rename(side, aside + QLatin1String(suffix));
    }
    return fail(State::Unavailable,
                QStringLiteral("%1 is damaged (%2); moved aside to %3, learning is off until it "
                               "is reset")
                    .arg(m_path, why, QFileInfo(aside).fileName()),
                out);
}

// Claims the file, connects, creates the tables in a new file, checks and loads, then prepares the
// statements. weights is filled on success and empty on failure; why also gets a text when the
// store is merely read-only.
LearningStore::State LearningStore::open(const QString &folder, Weights &weights, QString &why)
{
    close();
    weights.clear();
    m_counters = {};
    m_pendingBytes = 0;
    why.clear();
    m_path = QDir(folder).filePath(QLatin1String(kFileName));
    if (!makePrivateDir(folder))
        return fail(State::Unavailable, QStringLiteral("cannot create the folder %1").arg(folder),
                    why);
    const QByteArray path = QFile::encodeName(m_path);
    bool created = false;
    // claimFile() has already gone through fail(), so m_state and why are set.
    if (!claimFile(path, created, why))
        return m_state;
    // Write access to the file is not enough: WAL mode creates its side files next to it, so the
    // folder must be writable too. Otherwise the store is opened for reading.
    const bool writable = ::access(path.constData(), R_OK | W_OK) == 0 &&
                          ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
    const int rc = openConnection(path, writable);
    if (rc != SQLITE_OK)
        return refuseOpen(rc, why);
    if (!configure(writable))
        return refuseOpen(sqlite3_errcode(m_db), why);
    // To SQLite an empty file is a valid database without tables, so a file just created needs its
    // schema before the checks below read it.
    if (created && !exec(kSchema))
        return fail(State::Unavailable,
                    QStringLiteral("cannot create %1: %2").arg(m_path, lastError()), why);
    if (!checkAndLoad(weights, why)) {
        weights.clear();
        // close() at the top left m_state at Closed, and a check sets Unavailable when the file
        // must stay where it is. Any other failure means a damaged or foreign file, which is moved
        // aside.
        return m_state == State::Unavailable ? fail(State::Unavailable, why, why)
                                             : moveAside(why, why);
    }
    if (!prepare())
        return fail(State::Unavailable,
                    QStringLiteral("cannot use %1: %2").arg(m_path, lastError()), why);
    m_state = writable ? State::Ready : State::ReadOnly;
    if (!writable)
        why =
            QStringLiteral("%1 is read-only: messages are scored, nothing is learned").arg(m_path);
    return m_state;
}

// Creates the file owner-only when there is none, so that SQLite never makes
// it with the umask's mode; false (and failed) when what stands there is not
// a file this program may open.
bool LearningStore::claimFile(const QByteArray &path, bool &created, QString &why)
{
    struct stat st = {};
    if (::stat(path.constData(), &st) != 0) {
        // O_EXCL makes this fail if something has appeared at the path since the stat(), so
        // created is set just for a file made here.
        const int fd = ::open(path.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0) {
            fail(State::Unavailable,
                 QStringLiteral("cannot create %1: %2")
                     .arg(m_path, QString::fromLocal8Bit(strerror(errno))),
                 why);
            return false;
        }
        ::close(fd);
        created = true;
    } else if (!S_ISREG(st.st_mode)) {
        // A FIFO would hold the opening thread for ever; anything else is not
        // ours to move or write.
        fail(State::Unavailable,
             QStringLiteral("%1 is not a regular file; learning is off").arg(m_path), why);
        return false;
    } else if ((st.st_mode & 077) != 0) {
        ::chmod(path.constData(), st.st_mode & 0700); // owner-only, as every stored secret
    }
    return true;
}

// Opens the connection (m_db is set even when it fails, for the error text);
// SQLite's result code.
int LearningStore::openConnection(const QByteArray &path, bool writable)
{
    // SQLITE_OPEN_NOMUTEX drops SQLite's own locking of the connection, so callers must not use
    // the store from two threads at once. Classifier holds m_trainMutex around its calls.
    int rc = sqlite3_open_v2(
        path.constData(), &m_db,
        (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK && !writable) {
        // A WAL store needs its shared-memory file, which a folder that cannot
        // be written cannot hold: read it as it stands on disk.
        qint64 dummy = 0;
        // Opening does not read the file yet, so a first query is needed to bring out such an
        // error. The value is not used; any other failure stays in rc for the caller.
        const int code = queryInt(m_db, "PRAGMA user_version", dummy, rc) ? SQLITE_OK : rc & 0xff;
        if (code == SQLITE_CANTOPEN || code == SQLITE_READONLY) {
            sqlite3_close(m_db);
            m_db = nullptr;
            // The path is percent-encoded because a "?" or "%" in a folder name would otherwise be
            // read as part of the URI. immutable=1 tells SQLite that the file does not change, so
            // it takes no locks.
            const QByteArray uri = QUrl::fromLocalFile(m_path).toEncoded() + "?immutable=1";
            rc = sqlite3_open_v2(uri.constData(), &m_db,
                                 SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
        }
    }
    return rc;
}

// The connection's settings; false when a writable store refuses its journal.
bool LearningStore::configure(bool writable)
{
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    // A negative size is in KiB, so this allows 32 MiB. The result is ignored because the setting
    // affects speed, not content.
    exec(QByteArray("PRAGMA cache_size = -" + QByteArray::number(kCacheKiB)).constData());
    // With WAL, NORMAL does not sync at each commit: a power cut can lose the latest steps but
    // does not corrupt the file. A read-only connection skips both settings.
    return !writable || (exec("PRAGMA journal_mode = WAL") && exec("PRAGMA synchronous = NORMAL"));
}

// A store SQLite cannot open: moved aside when it is damaged, else left.
LearningStore::State LearningStore::refuseOpen(int rc, QString &why)
{
    if (isDamage(rc))
        return moveAside(lastError(), why);
    return fail(State::Unavailable, QStringLiteral("cannot open %1: %2").arg(m_path, lastError()),
                why);
}

// False with why when the file is no sound store; m_state is set to
// Unavailable when it is sound but not ours to judge (newer, locked).
bool LearningStore::checkAndLoad(Weights &weights, QString &why)
{
    // The order counts: a foreign or newer file is turned away before its tables are read, and the
    // steps must come after the features they overlay. The first failure ends the chain with its
    // own text.
    return checkIdentity(why) && checkIntegrity(why) && loadCounters(why) &&
           loadFeatures(weights, why) && loadSteps(weights, why);
}

// A read that failed: the file is damaged, or it is not ours to judge now
// (locked, unreadable) and stays where it is.
bool LearningStore::unreadable(int rc, QString &why)
{
    // Leaves m_state alone for damage, which makes open() move the file aside. The result is false
    // in both cases, so that checks can return it directly.
    if (isDamage(rc)) {
        why = lastError();
    } else {
        m_state = State::Unavailable;
        why = QStringLiteral("cannot read %1: %2").arg(m_path, lastError());
    }
    return false;
}

// This program's store, of a version it can read.
bool LearningStore::checkIdentity(QString &why)
{
    int rc = SQLITE_OK;
    qint64 appId = 0, version = 0;
    if (!queryInt(m_db, "PRAGMA application_id", appId, rc) ||
        !queryInt(m_db, "PRAGMA user_version", version, rc))
        return unreadable(rc, why);
    if (appId != kApplicationId) {
        why = QStringLiteral("not a learning store");
        return false;
    }
    // An equal or lower version passes. Unavailable keeps a newer file in place, while the foreign
    // file above is moved aside.
    if (version > kSchemaVersion) {
        m_state = State::Unavailable;
        why = QStringLiteral("%1 was written by a newer version (%2); it is kept as it is")
                  .arg(m_path)
                  .arg(version);
        return false;
    }
    return true;
}

bool LearningStore::checkIntegrity(QString &why)
{
    sqlite3_stmt *st = nullptr;
    // quick_check leaves out the slow comparison of indexes with their tables. Its first row is
    // "ok" or the first problem, so one step is enough.
    if (sqlite3_prepare_v2(m_db, "PRAGMA quick_check", -1, &st, nullptr) != SQLITE_OK)
        return unreadable(sqlite3_errcode(m_db), why);
    const int rc = sqlite3_step(st);
    const QByteArray check =
        rc == SQLITE_ROW ? QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)))
                         : QByteArray();
    sqlite3_finalize(st);
    if (rc != SQLITE_ROW)
        return unreadable(sqlite3_errcode(m_db), why);
    if (check != "ok") {
        why = QStringLiteral("check failed: %1").arg(QString::fromUtf8(check.left(200)));
        return false;
    }
    return true;
}

// The counters, which must agree with the messages they count.
bool LearningStore::loadCounters(QString &why)
{
    int rc = SQLITE_OK;
    qint64 countedSpam = 0, countedHam = 0;
    if (!queryInt(m_db, "SELECT value FROM counters WHERE name = 'spam'", m_counters.spam, rc) ||
        !queryInt(m_db, "SELECT value FROM counters WHERE name = 'ham'", m_counters.ham, rc) ||
        !queryInt(m_db, "SELECT value FROM counters WHERE name = 'step'", m_counters.step, rc) ||
        !queryInt(m_db, "SELECT count(*) FROM messages WHERE label = 1", countedSpam, rc) ||
        !queryInt(m_db, "SELECT count(*) FROM messages WHERE label = 0", countedHam, rc)) {
        // Preparing a query on a table that does not exist gives SQLITE_ERROR. That counts as an
        // unsound file here, not as one that is merely locked.
        if (rc == SQLITE_OK || (rc & 0xff) == SQLITE_ERROR) {
            why = QStringLiteral("tables missing");
            return false;
        }
        return unreadable(rc, why);
    }
    // commitStep() changes a message and its counter in one transaction, so an interrupted step
    // cannot cause a difference.
    if (m_counters.spam != countedSpam || m_counters.ham != countedHam) {
        why = QStringLiteral("counts disagree with the messages");
        return false;
    }
    return true;
}

bool LearningStore::loadFeatures(Weights &weights, QString &why)
{
    sqlite3_stmt *st = nullptr;
    // spam + ham serves as the number of steps that reached the feature, from which Classifier
    // derives its step size.
    if (sqlite3_prepare_v2(m_db, "SELECT hash, weight, spam + ham FROM features", -1, &st,
                           nullptr) != SQLITE_OK)
        return unreadable(sqlite3_errcode(m_db), why);
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        weights.insert(std::uint64_t(sqlite3_column_int64(st, 0)),
                       Weight{float(sqlite3_column_double(st, 1)),
                              qint32(std::clamp<qint64>(sqlite3_column_int64(st, 2), 0,
                                                        std::numeric_limits<qint32>::max()))});
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE)
        return unreadable(sqlite3_errcode(m_db), why);
    return true;
}

// The steps not folded yet, in their order: the last weight stands.
bool LearningStore::loadSteps(Weights &weights, QString &why)
{
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(m_db, "SELECT changes FROM steps ORDER BY step", -1, &st, nullptr) !=
        SQLITE_OK)
        return unreadable(sqlite3_errcode(m_db), why);
    bool torn = false;
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        const int size = sqlite3_column_bytes(st, 0);
        // Steps left by an earlier run count towards the next fold too.
        m_pendingBytes += size;
        // Once a record is torn the later ones are not applied, and open() clears what was loaded
        // so far.
        torn = torn ||
               !unpackChanges(sqlite3_column_blob(st, 0), size, [&weights](const FeatureChange &c) {
                   Weight &w = weights[c.hash];
                   w.weight = c.weight;
                   // A relabelled message moves one count down and the other up, so 4 steps stay
                   // 4; an untrained one makes them 3. The floor covers a feature that was pruned
                   // before its step was undone.
                   w.steps = std::max(0, w.steps + c.spam + c.ham);
               });
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE)
        return unreadable(sqlite3_errcode(m_db), why);
    if (torn) {
        why = QStringLiteral("a training step is torn");
        return false;
    }
    return true;
}

// The statements live until close(), which also cleans up when a later one fails to prepare. The
// upsert adds count moves but replaces the weight, with counts held at 0 or more. Pruning takes
// the features with the fewest steps first, and the longest unseen among equals.
bool LearningStore::prepare()
{
    const struct
    {
        sqlite3_stmt **st;
        const char *sql;
    } statements[] = {
        {&m_upsert, "INSERT INTO features(hash, weight, spam, ham, seen)"
                    " VALUES(?1, ?2, max(?3, 0), max(?4, 0), ?5) ON CONFLICT(hash) DO UPDATE SET"
                    " weight = ?2, spam = max(spam + ?3, 0), ham = max(ham + ?4, 0), seen = ?5"},
        {&m_putStep, "INSERT INTO steps(step, changes) VALUES(?1, ?2)"},
        {&m_putMessage, "INSERT OR REPLACE INTO messages(id, label, delta) VALUES(?1, ?2, ?3)"},
        {&m_dropMessage, "DELETE FROM messages WHERE id = ?1"},
        {&m_getMessage, "SELECT label, delta FROM messages WHERE id = ?1"},
        {&m_setCounter, "UPDATE counters SET value = ?2 WHERE name = ?1"},
        // The bias (hash 0) is never pruned.
        {&m_prune, "DELETE FROM features WHERE hash IN (SELECT hash FROM features WHERE hash <> 0"
                   " ORDER BY spam + ham, seen LIMIT ?1) RETURNING hash"},
    };
    for (const auto &s : statements) {
        if (sqlite3_prepare_v3(m_db, s.sql, -1, SQLITE_PREPARE_PERSISTENT, s.st, nullptr) !=
            SQLITE_OK)
            return false;
    }
    return true;
}

// The write-ahead log is included because recent steps may still be there. A file that does not
// exist counts as 0.
qint64 LearningStore::fileSize() const
{
    qint64 size = 0;
    for (const char *suffix : {"", "-wal"})
        size += QFileInfo(m_path + QLatin1String(suffix)).size();
    return size;
}

std::optional<LearningStore::Message> LearningStore::message(QByteArrayView id)
{
    // The statement is null while the store is closed or unavailable; the answer is then the same
    // as for an unknown message.
    if (!m_getMessage)
        return std::nullopt;
    sqlite3_bind_blob(m_getMessage, 1, id.data(), int(id.size()), SQLITE_TRANSIENT);
    std::optional<Message> found;
    if (sqlite3_step(m_getMessage) == SQLITE_ROW)
        found = Message{sqlite3_column_int(m_getMessage, 0) ? Label::Spam : Label::Ham,
                        sqlite3_column_double(m_getMessage, 1)};
    // Ends the read at once; a statement left open would keep its read transaction going.
    sqlite3_reset(m_getMessage);
    return found;
}

// Writes the changes, the message's new label and the counters in one transaction, so that they
// stay in agreement. A missing message means untraining: its row is deleted.
bool LearningStore::commitStep(const QList<FeatureChange> &changes, QByteArrayView id,
                               std::optional<Message> message, QString &why)
{
    if (m_state != State::Ready) {
        why = m_state == State::ReadOnly ? QStringLiteral("the store is read-only")
                                         : QStringLiteral("the store is not open");
        return false;
    }
    // IMMEDIATE takes the write lock now, so the wait for another process happens before anything
    // is read or written.
    if (!exec("BEGIN IMMEDIATE")) {
        why = lastError();
        return false;
    }
    // The counting is done on a copy, which replaces m_counters after COMMIT; a failed step leaves
    // the counters in memory as they were.
    Counters counters = m_counters;
    ++counters.step;
    bool ok = true;
    // After the first failure the remaining statements are not run, but they are still reset for
    // the next use.
    auto run = [&ok](sqlite3_stmt *st) {
        if (ok && sqlite3_step(st) != SQLITE_DONE)
            ok = false;
        sqlite3_reset(st);
    };
    const QByteArray packed = packChanges(changes);
    // A message that changed no weight, as when the margin already judged it right, gets no step
    // record. Its label and the counters are still written.
    if (!packed.isEmpty()) {
        sqlite3_bind_int64(m_putStep, 1, counters.step);
        sqlite3_bind_blob(m_putStep, 2, packed.constData(), int(packed.size()), SQLITE_STATIC);
        run(m_putStep);
    }
    const std::optional<Message> old = ok ? this->message(id) : std::nullopt;
    // The old label is taken off before the new one is added: with 5 spam and 3 ham, relabelling a
    // spam message as ham gives 4 and 4.
    if (old)
        --(old->label == Label::Spam ? counters.spam : counters.ham);
    if (ok && message) {
        sqlite3_bind_blob(m_putMessage, 1, id.data(), int(id.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(m_putMessage, 2, message->label == Label::Spam ? 1 : 0);
        sqlite3_bind_double(m_putMessage, 3, message->delta);
        run(m_putMessage);
        ++(message->label == Label::Spam ? counters.spam : counters.ham);
    } else if (ok && old) {
        sqlite3_bind_blob(m_dropMessage, 1, id.data(), int(id.size()), SQLITE_TRANSIENT);
        run(m_dropMessage);
    }
    for (const auto &[name, value] :
         {std::pair{"spam", counters.spam}, std::pair{"ham", counters.ham},
          std::pair{"step", counters.step}}) {
        sqlite3_bind_text(m_setCounter, 1, name, -1, SQLITE_STATIC);
        sqlite3_bind_int64(m_setCounter, 2, value);
        run(m_setCounter);
    }
    if (ok && exec("COMMIT")) {
        m_counters = counters;
        m_pendingBytes += packed.size();
        return true;
    }
    why = lastError();
    exec("ROLLBACK");
    return false;
}

// Moves the waiting steps into the feature table, then drops the rarest features if asked. pruned
// tells the caller which weights to remove from memory.
bool LearningStore::fold(int prune, QList<std::uint64_t> &pruned, QString &why)
{
    pruned.clear();
    if (m_state != State::Ready) {
        why = QStringLiteral("the store is not writable");
        return false;
    }
    if (!exec("BEGIN IMMEDIATE")) {
        why = lastError();
        return false;
    }
    QHash<std::uint64_t, Folded> folded;
    bool ok = readSteps(m_db, folded) && upsertFolded(m_upsert, folded);
    // Must share a transaction with the upserts: if the steps outlived them, the next fold would
    // add their counts a second time.
    ok = ok && exec("DELETE FROM steps");
    // Pruning follows the folding so that it judges by current counts and also sees features that
    // were just added.
    if (ok && prune > 0) {
        sqlite3_bind_int(m_prune, 1, prune);
        int rc = SQLITE_DONE;
        // The DELETE returns a row for each hash it removed, and it is complete when the step
        // gives SQLITE_DONE.
        while ((rc = sqlite3_step(m_prune)) == SQLITE_ROW)
            pruned.append(std::uint64_t(sqlite3_column_int64(m_prune, 0)));
        ok = rc == SQLITE_DONE;
        sqlite3_reset(m_prune);
    }
    if (ok && exec("COMMIT")) {
        m_pendingBytes = 0;
        return true;
    }
    // The text is read before ROLLBACK, which would replace the connection's last error with its
    // own result.
    why = lastError();
    exec("ROLLBACK");
    // The rollback brought the rows back, so the caller must not drop their weights.
    pruned.clear();
    return false;
}

// Closes first, then deletes the store with its side files, since an old log must not be left
// beside a new database. A file that cannot be deleted leaves the store Unavailable; otherwise
// open() creates an empty one.
LearningStore::State LearningStore::reset(const QString &folder, QString &why)
{
    close();
    const QString path = QDir(folder).filePath(QLatin1String(kFileName));
    for (const char *suffix : {"", "-wal", "-shm"}) {
        const QString file = path + QLatin1String(suffix);
        if (QFileInfo::exists(file) && !QFile::remove(file))
            return fail(State::Unavailable, QStringLiteral("cannot delete %1").arg(file), why);
    }
    // A new store has no weights to load, so this map is discarded; Classifier clears its own.
    Weights none;
    return open(folder, none, why);
}
