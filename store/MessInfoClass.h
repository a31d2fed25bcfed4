// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One message store: a folder with one file per message and "MessList.lst"
// naming them in order. Message number n is position n - 1. Every operation
// holds the process-wide StoreLock; positions outside the list give empty
// results and change nothing.
//
// Durability: the record list in memory is the truth. Filing a message writes
// its file completely under its final name, but the list file is rewritten only
// by Commit, Sync and LoadAndCheck (a message file missing from the list is
// found again by LoadAndCheck). Nothing is flushed to disk until Sync or
// SyncMessages; a list is never written before the files it names are flushed.
#include "MessageLines.h"
#include "MessagesCache.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QDir;
class QFile;

// A store whose list and folder disagree, as LoadAndCheck found it: for the
// caller to decide (app/ asks the user) whether it is repaired.
struct RepairNeeded
{
    QString folder;
    qsizetype lostMessages = 0; // files that no record names
    qsizetype lostRecords = 0;  // records whose file is gone
};
// True: repair (drop the records whose file is gone, list the files found);
// false: keep the list as it is.
using RepairDecision = std::function<bool(const RepairNeeded &)>;

class MessInfoClass
{
public:
    MessInfoClass() = default;
    // Commits (marked messages are deleted) and makes everything durable.
    ~MessInfoClass();
    MessInfoClass(const MessInfoClass &) = delete;
    MessInfoClass &operator=(const MessInfoClass &) = delete;

    // Remembers the folder (created with its parents when missing).
    bool SetFolder(const QString &path);
    QString Folder() const;
    // Rebuilds the record list from the folder; when it needs repairing,
    // decide says whether to. Without one it is repaired, the safe default:
    // only entries whose file is gone are dropped.
    void LoadAndCheck(const RepairDecision &decide = {});
    // Rewrites the list without the marked records, then deletes their files
    // and drops them. When the list cannot be written nothing is removed.
    bool Commit();
    // Removes the message with this unique id (and any marked one) as Commit
    // does, except that messages filed since the last flush are left out of
    // the new list until the next Sync (as after filing). False when it is not
    // listed or the list cannot be written; then it stays as it was.
    bool RemoveMessage(QByteArrayView uniqueId);
    // Removes the listed messages of these unique ids (and any marked one)
    // with one list rewrite, as RemoveMessage does; ids not listed are passed
    // over. False when the list cannot be written; then every message stays
    // as it was.
    bool RemoveMessages(const QList<QByteArray> &uniqueIds);

    int Count() const;
    int CountUnmarked() const;
    bool IsMarked(int position) const;
    void MarkDeleted(int position);
    void Unmark(int position);

    // Files text at the end; the new position, or -1 when it cannot be written.
    // digest: the text's MD5 in lowercase hex when the caller has it already.
    int AddMessage(QByteArrayView text, const QByteArray &digest = {});
    // The same of a text written in pieces, already in the store's form, so
    // that a large message is never held whole; digest (required) is its MD5.
    int AddMessage(const MessageLines::TextWriter &writer, const QByteArray &digest);
    // Rewrites the message under its file name (the unique id stays).
    bool ReplaceMessage(int position, QByteArrayView text);

    QByteArray ReadMessage(int position) const;
    QByteArray ReadTop(int position, int lineCount, bool raw) const;
    MessFileInfo GetSummary(int position);
    int GetOriginalSize(int position) const;
    int GetSize(int position) const;
    QByteArray GetUniqueId(int position) const;

    // The message file opened read-only and unbuffered (read it in blocks),
    // for sending it in pieces; null when the position or the file does not
    // exist. The handle keeps reading the same content even if the message is
    // deleted or replaced meanwhile.
    std::unique_ptr<QFile> OpenMessage(int position) const;

    // Makes every message filed or replaced so far durable on disk (data and
    // folder entries), in one batch. The list file is not written.
    bool SyncMessages();
    // SyncMessages, then the list file when it lags behind, then the folder:
    // afterwards a power loss loses nothing filed or committed so far.
    bool Sync();

    // A fresh file name for text: UUID and MD5 digest in lowercase hex, ".msg".
    static QString NewFileName(QByteArrayView text, const QByteArray &digest = {});
    // The MD5 digest of text in lowercase hex, as file names hold it.
    static QByteArray Digest(QByteArrayView text);

    static constexpr QLatin1StringView kListName{"MessList.lst"};

private:
    struct Record
    {
        QString name;
        bool marked = false;
    };

    int addMessage(const QByteArray &md5, const MessageLines::TextWriter &writer,
                   const std::function<void(const QString &, qint64)> &summarize);
    QString pathOf(int position) const;          // lock held; empty when out of range
    MessFileInfo summaryOf(const QString &path); // takes the lock itself
    // The summary of a file just written from text, length bytes long.
    void cacheSummary(const QString &path, QByteArrayView text, qint64 length);
    // Whether a commit writes the list when no record was removed.
    enum class ListWrite
    {
        IfRemoved, // a plain append: the list is written later
        Always
    };
    bool commit(ListWrite write);
    // Complete: every record, its file flushed first. Durable: leaves out the
    // records appended since their last flush (the list keeps lagging).
    enum class ListScope
    {
        Complete,
        Durable
    };
    bool commitLocked(ListWrite write, ListScope scope = ListScope::Complete);
    // Deletes the files a commit renamed aside; takes the lock itself.
    void emptyTrash();
    // Marks the records of these ids and commits; unmarks them again when
    // that fails. found: how many were listed.
    bool removeLocked(const QList<QByteArray> &uniqueIds, qsizetype &found);
    bool writeListLocked(const QList<Record> &records,
                         const std::function<void()> &beforePutting = {},
                         ListScope scope = ListScope::Complete);
    bool flushMessages(bool writeList);
    // The steps of LoadAndCheck; the lock is held through all of them.
    // Leaves the temporary files of reserved names alone: they are being written.
    static void removeStaleTemporaries(const QDir &dir, const QSet<QString> &reserved);
    static QList<Record> readListFile(const QDir &dir);
    // Marks the records whose file is there; the files no record names.
    static QStringList markFilesFound(const QDir &dir, QList<Record> &records,
                                      const QSet<QString> &reserved);
    // The records whose file is there, then the files found without one.
    static QList<Record> repaired(const QList<Record> &records, const QStringList &lostMessages);
    void adoptLoaded(QList<Record> records, bool listChanged);
    void rebuildIndex();
    static QString fold(const QString &name) { return name.toCaseFolded(); }

    QString m_folder;
    QList<Record> m_records;
    QHash<QString, int> m_nameCount; // folded name -> how often listed
    int m_markCount = 0;             // marked records, so that Commit skips its scan
    QSet<QString> m_unsynced;        // paths written since their last flush
    QSet<QString> m_appended;        // those of them that are new messages
    bool m_listDirty = false;        // the list file lags behind m_records
    bool m_folderDirty = false;      // entries created, renamed or deleted since the last flush
    quint64 m_generation = 0;        // bumped by every change of m_records
    QSet<QString> m_reserved;        // folded names of files being filed now
    QStringList m_trash;             // files renamed aside, deleted outside the lock
    // Emptied files of removed messages (named as stale temporaries), written
    // into by the next filings instead of new files.
    QStringList m_spares;
    static constexpr qsizetype kMaxSpares = 256;
};
