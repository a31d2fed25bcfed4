// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The four live logs: bounded lists of one-line records with time stamps,
// optionally mirrored to files in the home directory. Callable from any thread;
// writes to one log are serialized.
#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <array>
#include <atomic>
#include <optional>

enum class LogKind
{
    Server = 0,
    Connector = 1,
    RBL = 2,
    PluginManager = 3
};

class Logs : public QObject
{
    Q_OBJECT
public:
    static constexpr int kLogCount = 4;
    // Message text per record, after the time stamp and prefix.
    static constexpr qsizetype kPieceLength = 255;

    Logs();

    // Appends a message; prefix is e.g. "<account>:" (a blank is added). A
    // repeat candidate equal to the last repeat candidate written is dropped,
    // so that a line the scheduler repeats every tick appears once.
    void write(LogKind log, QByteArrayView message);
    void write(LogKind log, QByteArrayView prefix, QByteArrayView message,
               bool repeatCandidate = false);
    // "*** debug ***: " lines, written only while the debug switch is on.
    void debug(LogKind log, QByteArrayView message);
    // The settings' DebugMode, set by the runtime when the settings are read
    // and when the configuration dialog changes them. Off until then.
    void setDebugMode(bool on);
    bool debugMode() const;

    QList<QByteArray> records(LogKind log) const;
    // Each record gets a serial one above the record before it, so that a
    // reader can follow a log by asking only for what is new.
    struct Slice
    {
        quint64 oldest = 0; // serial of the oldest record the log still holds
        quint64 first = 0;  // serial of records.first(), or where it will be
        QList<QByteArray> records;
    };
    // The records from serial `from` on (from the oldest one kept when `from`
    // is older than that).
    Slice recordsFrom(LogKind log, quint64 from) const;
    QByteArray hint(LogKind log) const;
    void clear(LogKind log);
    void clearAll();
    // Records joined with CR LF, replacing the file.
    bool save(LogKind log, const QString &path) const;

    // Write-through to the four files in the given folder.
    void setWriteThroughDir(const QString &dir);
    void setWriteThrough(bool on);
    bool writeThrough() const;
    void saveAllToFiles();
    void deleteFiles();
    QString filePath(LogKind log) const;
    static const char *fileName(LogKind log);
    static const char *title(LogKind log);

    // Every record also to standard error, tagged with its log's title.
    void setEchoToStderr(bool on);
    // Record limit L (a log keeps at most L - 1 records); none when empty.
    void setLimit(std::optional<int> limit);
    std::optional<int> limit() const;

Q_SIGNALS:
    // Emitted from the writing thread; windows connect with a queued connection.
    void recordsChanged(LogKind log);

private:
    struct Log
    {
        mutable QMutex mutex;
        QList<QByteArray> records;
        quint64 oldest = 0; // serial of records.first()
        // The file side of write-through. Taken while mutex is held and kept
        // after it is released, so that the disk work keeps the records'
        // order without holding up readers of the records.
        QMutex fileMutex;
        qint64 fileSize = -1; // the file holds exactly the records; -1 not known
    };
    // What a write did to the records: the new ones, and whether old ones went.
    struct Change
    {
        QList<QByteArray> added;
        bool dropped = false;
    };
    Change writeLocked(Log &g, LogKind log, QByteArrayView head, QByteArrayView message,
                       std::optional<int> limit);
    // With g.mutex held: takes g.fileMutex and returns what to write (nothing
    // when write-through is off; then the file mutex is not taken).
    struct Mirror
    {
        QString path;
        QByteArray bytes;
        bool append = false;
        bool pending = false;
    };
    Mirror prepareMirror(Log &g, LogKind log, const Change &change) const;
    // Without g.mutex: writes, updates g.fileSize, releases g.fileMutex.
    static void runMirror(Log &g, const Mirror &m);
    // The file no longer matches the records (a clear, a switch, another writer).
    void forgetFiles();

    std::array<Log, kLogCount> m_logs;
    mutable QMutex m_stateMutex; // limit, repeat candidate, write-through settings
    std::optional<int> m_limit = 300;
    QByteArray m_lastRepeat;
    QString m_dir;
    bool m_writeThrough = false;
    bool m_echo = false;
    std::atomic<bool> m_debug = false; // read by every writing thread
};

// Removes every character whose code is below 32.
QByteArray stripControlCharacters(QByteArrayView text);
