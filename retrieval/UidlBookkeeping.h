// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Per-account bookkeeping of the server's unique ids between sessions: which
// messages on the server were already handled (and are only to be deleted),
// which are new, and which were left on the server by a filter (counted once).
//
// One object serves one connector session: build it when the session starts
// and destroy it when the session is over. Parsed files are cached for that
// life; every file the next session reads is written at once, crash-safe.
// Message numbers are the current session's; -1 means "none".
#include "StoredFiles.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

// Each bookkeeping file lists at most the uids of one mailbox (plus their
// dates): far beyond any listing a server sends.
inline constexpr StoredFiles::SizeLimit kBookkeepingFileLimit{128 << 20};

class UidlBookkeeping
{
public:
    static constexpr char kSessionUidl[] = "SessionUIDL.log";
    static constexpr char kSessionList[] = "SessionLIST.log";
    static constexpr char kServerUidl[] = "ServerUIDL.log";
    static constexpr char kForDelete[] = "ForDelete.log";
    static constexpr char kRetrUidl[] = "RetrUIDL.log";
    static constexpr char kStats[] = "StatsUIDLS.db";
    static constexpr char kOldStats[] = "OldStatsUIDLS.db";
    static constexpr char kKeptUidl[] = "KeptUIDL.log";
    // Downloaded messages the account leaves on the server by its own choice:
    // "moment uid", the moment (UTC, ISO 8601) of the first download.
    static constexpr char kLeftUidl[] = "LeftUIDL.log";

    // What happens on the server to a message once it is downloaded: the
    // account's MessOnServer numbers.
    enum class Retention : int
    {
        Delete = 0,
        Always = 1,
        ForDays = 2,
    };

    // Writes one Connector log line.
    using LogSink = std::function<void(QByteArrayView prefix, QByteArrayView line)>;

    // logPrefix (e.g. "<account>:") goes before the Connector log line of a
    // failed file write; empty writes the line without prefix.
    UidlBookkeeping(const QString &accountDirectory, const QByteArray &logPrefix, LogSink log);
    // Writes what is still only in memory (see flush()).
    ~UidlBookkeeping();
    UidlBookkeeping(const UidlBookkeeping &) = delete;
    UidlBookkeeping &operator=(const UidlBookkeeping &) = delete;

    // The session's capabilities, owned by the connector.
    void setHasUidl(bool on) { m_hasUidl = on; }
    void setHasList(bool on) { m_hasList = on; }
    bool hasUidl() const { return m_hasUidl; }
    bool hasList() const { return m_hasList; }

    // The raw listings: the reply's data lines exactly as received (status
    // line and terminating dot line excluded). False when the file could not
    // be written; the session still works from memory.
    bool writeSessionUidl(const QByteArray &dataLines);
    bool writeSessionList(const QByteArray &dataLines);
    // Deletions the connector makes at fixed points of the session.
    void deleteSessionUidl();
    void deleteSessionList();
    void deleteServerUidl();
    void deleteForDelete();

    // Smallest listed number greater than n (new messages with UIDL, all
    // messages by LIST without it), or -1.
    int NextMessage(int n);
    // Size of n from the LIST listing; 0 without LIST or when not listed.
    qint64 MessageSize(int n);
    // Unique id of n from the UIDL listing; empty when not listed.
    QByteArray MessageUidl(int n);
    // After LIST, with UIDL: forgets handled ids gone from the server, moves
    // listed messages handled in an earlier session to the leftovers.
    void Reconcile();
    // n was downloaded (filed) or deleted by a filter: it is no longer new,
    // and the next session deletes it if this one ends before QUIT. A uid the
    // listing names twice identifies neither message: it is never recorded.
    void RecordHandled(int n, bool filed = false);
    // The handled records since the last confirmation were taken on replies
    // that a well-formed reply has now followed (confirmHandled), or that a
    // protocol fault may have garbled (forgetUnconfirmed: taken off
    // ServerUIDL.log, so that the next session deletes none of them; a filed
    // one is kept on the server as KeepOnServer does, as its copy may be cut
    // short and a second download would file it twice).
    void confirmHandled()
    {
        m_unconfirmed = 0;
        m_unconfirmedFiled.clear();
    }
    void forgetUnconfirmed();
    // Why a message is kept: cut short and not filed, cut short after a copy
    // was filed anyway, or a body longer than its listed size allows.
    enum class Kept
    {
        CutShort,
        CutShortFiled,
        TooLong
    };
    // n's body came garbled (a protocol fault inside it): later sessions
    // neither download nor delete it while the server lists its uid
    // (KeptUIDL.log); one log line names it and why.
    void KeepOnServer(int n, Kept why = Kept::CutShort);
    // How downloaded messages are kept, for the next Reconcile: a message left
    // for days goes when its first download is more than days before now;
    // with Delete every message left earlier goes.
    void setRetention(Retention retention, int days, const QDateTime &now)
    {
        m_retention = retention;
        m_leaveDays = days;
        m_now = now;
    }
    // n was downloaded and stays on the server by the account's choice: later
    // sessions pass it by until it is due. False when the record could not be
    // written (the caller stops downloading: each one more would come again).
    [[nodiscard]] bool RecordRetained(int n);
    // LeftUIDL.log is there but could not be read: the last Reconcile passed
    // every listed message by, as any of them may have been downloaded.
    bool retainedUnreadable() const { return m_leftUnreadable; }
    // The listed messages the last Reconcile passed by as kept (garbled ones
    // and those left by the account's choice).
    const QList<int> &keptNumbers() const { return m_keptNumbers; }
    // Uids the listing of this session names more than once.
    bool isDuplicateUid(const QByteArray &uid) const { return m_duplicates.contains(uid); }
    // A message listed in RetrUIDL.log is downloaded without filtering.
    bool IsMarkedForRetrieval(const QByteArray &uid);
    // A filter left n on the server. True when it counts as newly filtered
    // (its id was not left in the previous session); the caller counts it.
    bool RecordLeftOnServer(int n);
    // After the UIDL reply: this session's left ids become the previous ones.
    void RotateLeftOnServer();
    // After the QUIT reply.
    void DropOldLeftOnServer();
    // Takes the first leftover numbered above n off the list; -1 when none.
    int NextOldDelete(int n);

    // Writes SessionUIDL.log and ForDelete.log as they stand in memory; they
    // are only read within a session, so their rewrite per message is saved.
    bool flush();

    // The last file error, for tests and diagnostics; empty when none.
    QString errorString() const { return m_error; }

    // Line parsing shared by all files: the leading decimal number (-1 when the
    // line does not start with one) and the unique id (after the first blank,
    // or the whole line).
    static int lineNumber(QByteArrayView line);
    static QByteArray lineUid(QByteArrayView line);

private:
    // A file of numbered lines that only shrinks while cached: lines are
    // marked dead instead of erased, so removals and lookups stay cheap. The
    // lines are places in the file's bytes, not arrays of their own: a listing
    // of short lines took five times its size as one array a line.
    class NumberedLines
    {
    public:
        // Takes the file's bytes (shared, not copied).
        void assign(const QByteArray &bytes);
        qsizetype count() const { return qsizetype(m_start.size()); }
        bool isLive(int index) const { return m_live[size_t(index)]; }
        // The live lines, each followed by CR LF.
        QByteArray liveText() const;
        QByteArrayView text(int index) const
        {
            return QByteArrayView(m_bytes).sliced(m_start[size_t(index)], m_length[size_t(index)]);
        }
        int number(int index) const { return m_number[size_t(index)]; }
        void kill(int index) { m_live[size_t(index)] = false; }
        // Number of the last live numbered line, or -1.
        int lastNumber();
        // Index of the first live line (file order) numbered above n, or -1;
        // -1 as well when the last line's number is not above n.
        int firstAbove(int n);
        // Index of the first live line numbered n, or -1.
        int firstEqual(int n) const;

    private:
        QByteArray m_bytes;
        // Offsets fit: the files are refused far below 2 GiB.
        std::vector<int32_t> m_start, m_length, m_number;
        std::vector<bool> m_live;
        std::vector<int32_t> m_numbered; // indexes of numbered lines, file order
        std::vector<int32_t> m_numbers;  // their numbers
        bool m_ascending = true;
        qsizetype m_tail = -1; // into m_numbered; only moves back
    };

    // A file that grows by appended lines (ServerUIDL.log, StatsUIDLS.db).
    struct AppendedLines
    {
        QList<QByteArray> lines;
        bool loaded = false;
        qint64 diskSize = -1; // size of joinCrLf(lines) on disk, -1 unknown
    };

    QString path(const char *name) const;
    QByteArray readFile(const char *name);
    bool writeFile(const char *name, const QByteArray &bytes);
    void removeFile(const char *name);
    void fail(const QString &text);

    NumberedLines &sessionUidl();
    NumberedLines &sessionList();
    AppendedLines &appended(AppendedLines &cache, const char *name);
    void rewrite(AppendedLines &cache, const char *name);
    void append(AppendedLines &cache, const char *name, const QByteArray &line);
    void loadRetr();
    void loadOldStats();
    void logDuplicates();
    void keepLine(const QByteArray &line, Kept why);
    // Reconcile's steps, in the order it takes them; each file is rewritten
    // only once the lists it depends on are known.
    static std::vector<int32_t> liveLinesByUid(const NumberedLines &listing);
    void findDuplicates(const NumberedLines &listing, const std::vector<int32_t> &byUid);
    // KeptUIDL.log without the messages gone; returns the uids still kept.
    QSet<QByteArray> reconcileKept(const std::function<bool(QByteArrayView)> &listed);
    // ServerUIDL.log's lines still listed, plus the listed lines now due.
    QList<QByteArray> reconcileHandled(const NumberedLines &listing,
                                       const std::function<bool(QByteArrayView)> &listed,
                                       const QSet<QByteArray> &keptUids,
                                       const QSet<QByteArray> &due);
    // RetrUIDL.log's lines still listed.
    QList<QByteArray> listedForRetrieval(const std::function<bool(QByteArrayView)> &listed);
    // The listing's live lines: new ones to fresh, handled ones to leftovers,
    // kept ones to m_keptNumbers.
    void splitListing(const NumberedLines &listing, const QList<QByteArray> &handled,
                      const QSet<QByteArray> &keptUids, const QSet<QByteArray> &retained,
                      QByteArray &fresh, QByteArray &leftovers);
    void storeReconciled(const QByteArray &fresh, const QList<QByteArray> &handled, bool anyDue,
                         const QByteArray &leftovers, const QList<QByteArray> &marked);
    // Reconcile's part for LeftUIDL.log: listed lines left by choice (by uid)
    // and those now due, to be deleted as leftovers.
    void reconcileRetained(const std::function<bool(QByteArrayView)> &listed,
                           const QSet<QByteArray> &keptUids, QSet<QByteArray> &retained,
                           QSet<QByteArray> &due);

    QString m_dir;
    QByteArray m_logPrefix;
    LogSink m_log;
    QString m_error;
    bool m_hasUidl = false;
    bool m_hasList = false;

    NumberedLines m_sessionUidl;
    bool m_sessionUidlLoaded = false;
    bool m_sessionUidlDirty = false;
    NumberedLines m_sessionList;
    bool m_sessionListLoaded = false;
    NumberedLines m_forDelete;
    bool m_forDeleteDirty = false;
    // ForDelete.log holds numbers of the session that built it: only a list
    // rebuilt by this session's Reconcile may name messages to delete.
    bool m_reconciled = false;
    AppendedLines m_server;
    AppendedLines m_stats;
    QList<QByteArray> m_retrLines;
    QSet<QByteArray> m_retrUids;
    bool m_retrLoaded = false;
    QSet<QString> m_oldStats; // case-folded
    bool m_oldStatsLoaded = false;
    QSet<QByteArray> m_duplicates;       // uids listed twice or more, found by Reconcile
    int m_unconfirmed = 0;               // lines at the end of m_server not yet confirmed
    QSet<QByteArray> m_unconfirmedFiled; // of those, the downloaded ones
    AppendedLines m_kept;                // KeptUIDL.log
    AppendedLines m_left;                // LeftUIDL.log
    bool m_leftUnreadable = false;
    Retention m_retention = Retention::Delete;
    int m_leaveDays = 0;
    QDateTime m_now;
    QList<int> m_keptNumbers;
};
