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
#include <QFileDevice>
#include <QString>
#include <functional>

namespace StoredFiles {

enum class Outcome
{
    Written,   // the file now holds the new content
    Unchanged, // it already held exactly that content; nothing was touched
    Refused,   // not written: unread at start, or not writable by this user
    Failed     // the write itself failed; the old file is intact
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

// Replaces path by content unless it holds exactly content already. The
// written file gets the given permissions; none given, a replaced file keeps
// its own. Refusals and failures are reported.
Outcome write(const QString &path, QByteArrayView content,
              QFileDevice::Permissions permissions = {}, QString *error = nullptr);

// The same for a file already written beside the target (a temporary file in
// the same folder): it is renamed over path, or removed when path already holds
// the same bytes or may not be replaced.
Outcome replaceWith(const QString &path, const QString &readyFile, QString *error = nullptr);

} // namespace StoredFiles
