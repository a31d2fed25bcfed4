// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one way the program replaces a file the user keeps (settings, account
// files, lists, filters, DNS files): never over a file this run could not read,
// never over a file the user may not write, never when the bytes are already
// there, and always whole (a temporary file renamed over the target).
//
// A file that exists but could not be read holds data the program does not
// know; writing the in-memory state over it would lose the user's data. It is
// reported once and left alone until the next start.
#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QFileDevice>
#include <QString>
#include <functional>
#include <limits>

namespace StoredFiles {

// The largest file a loader takes in (bytes). Every stored file has one, well
// above what the program itself ever writes there: a file beyond it is damaged
// or not ours, and reading it whole could take all the memory there is.
struct SizeLimit
{
    qint64 bytes = std::numeric_limits<qint64>::max();
};
// For a file this run has just written itself.
inline constexpr SizeLimit kNoSizeLimit{};

enum class LoadStatus
{
    Opened,  // a regular file within the limit, open for reading
    Missing, // nothing under that name
    Refused  // there, but not loadable: the reason says why
};

// Opens a stored file for loading. Only a regular file is opened, and never
// with a wait: a FIFO in its place would block open() and every read, a
// device may never end. A file larger than limit is refused too. mode is
// ReadOnly, or ReadWrite (created owner-only when missing: Missing is then
// never returned), with Unbuffered as wished.
LoadStatus openForLoad(QFile &file, const QString &path, SizeLimit limit, QString *why,
                       QIODevice::OpenMode mode = QIODevice::ReadOnly);

struct Loaded
{
    LoadStatus status = LoadStatus::Missing;
    QByteArray bytes; // the whole file when Opened
    QString why;      // the reason when Refused
    bool ok() const { return status != LoadStatus::Refused; }
};
// The whole file, through openForLoad.
Loaded load(const QString &path, SizeLimit limit);

// Opens path for appending (unbuffered: a write that returns is in the file),
// created owner-only when missing; a regular file only, without a wait, and
// never one whose load failed in this run.
bool openForAppend(QFile &file, const QString &path, QString *why = nullptr);

enum class Outcome
{
    Written,   // the file now holds the new content
    Unchanged, // it already held exactly that content; nothing was touched
    Refused,   // not done: unread at start, not writable by this user, or not
               // content the file can hold
    Failed     // the read or write itself failed; the old file is intact
};

// Where reports go (the runtime sends them to the Connector log). Without one
// they go nowhere; any thread may report.
void setReporter(std::function<void(const QByteArray &line)> reporter);

// A load found the file but could not read it. Reported the first time.
void markUnreadable(const QString &path, const QString &why);
bool isUnreadable(const QString &path);
// Forgets the unreadable files (a new run, in tests).
void reset();

// Whether a save may replace path; the reason in *why when not. A missing
// file may be created.
bool mayReplace(const QString &path, QString *why = nullptr);

// mayReplace, reporting a refusal (an unread file was reported already).
bool checkReplace(const QString &path, QString *why = nullptr);

// Whether the new content is flushed to disk before it takes the name.
enum class Flush
{
    ToDisk, // a crash, even of the machine, leaves the old or the new file whole
    Later   // left to the system: for a file not worth a disk flush per write (a log)
};

// Who tells of a refusal or a failure.
enum class Reporting
{
    ToReporter, // the reporter's line (the Connector log), and the reason to the caller
    ByCaller    // only the reason, for a caller with its own way of telling (or a logger)
};

struct WriteOptions
{
    // None given: a replaced file keeps its own, a new one is owner-only.
    QFileDevice::Permissions permissions = {};
    Flush flush = Flush::ToDisk;
    Reporting reporting = Reporting::ToReporter;
};

// What an operation on a stored file did, and why not when it failed: the
// one result of every such operation that can fail with a reason (the writes
// here, and the sectioned files' open, writes and saves).
struct Result
{
    Outcome outcome = Outcome::Failed;
    QString why;
    // The user was told already (an error box, or the file's failed load):
    // whoever gets the result adds no box of its own.
    bool told = false;
    // The file holds the content asked for.
    bool ok() const { return outcome == Outcome::Written || outcome == Outcome::Unchanged; }
};
// The name the writes here were first known by.
using WriteResult = Result;

// Replaces path by content unless it holds exactly content already (and the
// permissions asked for); never over a file that is not a regular one.
WriteResult replace(const QString &path, QByteArrayView content, const WriteOptions &options = {});

// replace with the given permissions, reporting to the reporter.
Outcome write(const QString &path, QByteArrayView content,
              QFileDevice::Permissions permissions = {}, QString *error = nullptr);

// The same for a file already written beside the target (a temporary file in
// the same folder): it is renamed over path, or removed when path already holds
// the same bytes or may not be replaced.
Outcome replaceWith(const QString &path, const QString &readyFile, QString *error = nullptr);

} // namespace StoredFiles
