// SPDX-License-Identifier: GPL-3.0-or-later
#include "StoredFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QSet>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace StoredFiles {

namespace {

// Compared in pieces so that a big file never has to fit in memory twice.
constexpr qint64 kCompareChunk = 64 * 1024;
// The first piece is small: a changed file (a log that dropped its oldest
// line) mostly differs at its start.
constexpr qint64 kFirstCompareChunk = 4 * 1024;
// Owner, group and other bits; the "user" bits Qt adds describe us, not the file.
constexpr QFileDevice::Permissions kModeBits =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
    QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
    QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

struct State
{
    QMutex mutex;
    std::function<void(const QByteArray &)> reporter;
    QSet<QString> unreadable;
};

State &state()
{
    static State s;
    return s;
}

QString unreadWhy()
{
    return QStringLiteral("it could not be read at start");
}

QString key(const QString &path)
{
    return QFileInfo(path).absoluteFilePath();
}

void report(const QByteArray &line)
{
    std::function<void(const QByteArray &)> reporter;
    {
        QMutexLocker lock(&state().mutex);
        reporter = state().reporter;
    }
    if (reporter)
        reporter(line);
}

void reportRefusal(const QString &path, const QString &why, QString *error)
{
    if (error)
        *error = why;
    // An unread file was reported when its load failed: once is enough.
    if (!isUnreadable(path))
        report("Can't write " + QFile::encodeName(path) + ": " + why.toLocal8Bit());
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString notRegular()
{
    return QStringLiteral("it is not a regular file");
}

// Opens path with flags, never waiting (O_NONBLOCK makes a FIFO's open
// return at once), and keeps the descriptor only for a regular file.
int openRegular(const QString &path, int flags, QString *why, bool *missing)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        if (missing)
            *missing = error == ENOENT;
        if (why)
            *why = error == ENXIO ? notRegular() : errnoText(error);
        return -1;
    }
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (why)
            *why = S_ISDIR(st.st_mode) ? QStringLiteral("it is a folder") : notRegular();
        ::close(fd);
        return -1;
    }
    // Reads of a regular file never wait anyway; the flag only mattered for open().
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool adopt(QFile &file, const QString &path, int fd, QIODevice::OpenMode mode, QString *why)
{
    file.close();
    file.setFileName(path);
    if (file.open(fd, mode, QFileDevice::AutoCloseHandle))
        return true;
    if (why)
        *why = file.errorString();
    ::close(fd);
    return false;
}

// True when the file at path holds exactly the bytes of the device.
bool sameBytes(const QString &path, QIODevice &other)
{
    QFile file;
    if (openForLoad(file, path, kNoSizeLimit, nullptr) != LoadStatus::Opened ||
        file.size() != other.size() || !other.seek(0))
        return false;
    while (!file.atEnd()) {
        const QByteArray a = file.read(kCompareChunk);
        if (a.isEmpty() || other.read(kCompareChunk) != a)
            return false;
    }
    return true;
}

bool sameBytes(const QString &path, QByteArrayView content)
{
    QFile file;
    if (openForLoad(file, path, kNoSizeLimit, nullptr) != LoadStatus::Opened ||
        file.size() != content.size())
        return false;
    qint64 at = 0;
    while (!file.atEnd()) {
        const QByteArray a = file.read(at == 0 ? kFirstCompareChunk : kCompareChunk);
        if (a.isEmpty() || QByteArrayView(a) != content.sliced(at, a.size()))
            return false;
        at += a.size();
    }
    return true;
}

// Beside and renamed, as QSaveFile does, without its flush to disk. False
// with the reason when path is left as it was.
bool writeBeside(const QString &path, QByteArrayView content, QFileDevice::Permissions permissions,
                 QString &reason)
{
    if (!permissions)
        permissions = QFile(path).permissions() & kModeBits;
    const QString temp = path + QStringLiteral(".tmp");
    QFile file(temp);
    QFile::remove(temp);
    bool ok = file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
    if (ok && permissions)
        ok = file.setPermissions(permissions);
    ok = ok && file.write(content.data(), content.size()) == content.size();
    ok = ok && file.flush();
    reason = file.errorString();
    file.close();
    if (ok &&
        ::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) != 0) {
        reason = errnoText(errno);
        ok = false;
    }
    if (!ok)
        QFile::remove(temp);
    return ok;
}

// Flushed to disk before it takes the name (QSaveFile).
bool writeSaved(const QString &path, QByteArrayView content, QFileDevice::Permissions permissions,
                QString &reason)
{
    QSaveFile file(path);
    bool ok = file.open(QIODevice::WriteOnly);
    if (ok && permissions)
        ok = file.setPermissions(permissions);
    ok = ok && file.write(content.data(), content.size()) == content.size();
    ok = ok && file.commit();
    if (!ok)
        reason = file.errorString();
    return ok;
}

} // namespace

LoadStatus openForLoad(QFile &file, const QString &path, SizeLimit limit, QString *why,
                       QIODevice::OpenMode mode)
{
    const bool readWrite = mode.testFlag(QIODevice::WriteOnly);
    bool missing = false;
    const int fd = openRegular(path, readWrite ? O_RDWR | O_CREAT : O_RDONLY, why, &missing);
    if (fd < 0)
        return missing && !readWrite ? LoadStatus::Missing : LoadStatus::Refused;
    struct stat st
    {
    };
    if (::fstat(fd, &st) == 0 && st.st_size > limit.bytes) {
        if (why)
            *why = QStringLiteral("it is larger than %1 bytes, the most this file may hold")
                       .arg(limit.bytes);
        ::close(fd);
        return LoadStatus::Refused;
    }
    return adopt(file, path, fd, mode, why) ? LoadStatus::Opened : LoadStatus::Refused;
}

Loaded load(const QString &path, SizeLimit limit)
{
    Loaded out;
    QFile file;
    out.status = openForLoad(file, path, limit, &out.why);
    if (out.status != LoadStatus::Opened)
        return out;
    // At most one byte past the limit: a file that grew since it was opened
    // is refused all the same, without reading the rest of it.
    const qint64 most = std::min(file.size(), limit.bytes);
    out.bytes = file.read(most < limit.bytes ? most + 1 : most);
    if (file.error() != QFileDevice::NoError) {
        out = {LoadStatus::Refused, {}, file.errorString()};
    } else if (out.bytes.size() < file.size() || !file.atEnd()) {
        out = {LoadStatus::Refused,
               {},
               QStringLiteral("it is larger than %1 bytes, the most this file may hold")
                   .arg(limit.bytes)};
    }
    return out;
}

bool openForAppend(QFile &file, const QString &path, QString *why)
{
    // A file that failed to load is kept as it is: not grown either.
    if (isUnreadable(path)) {
        if (why)
            *why = unreadWhy();
        return false;
    }
    // Readable too: an appender may look at the last byte for a line torn by a crash.
    const int fd = openRegular(path, O_RDWR | O_APPEND | O_CREAT, why, nullptr);
    return fd >= 0 && adopt(file, path, fd,
                            QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered, why);
}

void setReporter(std::function<void(const QByteArray &line)> reporter)
{
    QMutexLocker lock(&state().mutex);
    state().reporter = std::move(reporter);
}

void markUnreadable(const QString &path, const QString &why)
{
    {
        QMutexLocker lock(&state().mutex);
        if (state().unreadable.contains(key(path)))
            return;
        state().unreadable.insert(key(path));
    }
    report("Can't read " + QFile::encodeName(path) + ": " + why.toLocal8Bit() +
           "; it is left as it is until the next start");
}

bool isUnreadable(const QString &path)
{
    QMutexLocker lock(&state().mutex);
    return state().unreadable.contains(key(path));
}

void reset()
{
    QMutexLocker lock(&state().mutex);
    state().unreadable.clear();
}

bool mayReplace(const QString &path, QString *why)
{
    if (isUnreadable(path)) {
        if (why)
            *why = unreadWhy();
        return false;
    }
    const QByteArray name = QFile::encodeName(path);
    // A rename over the file needs only the folder's permission: the file's
    // own mode is what tells whether the user lets us change it.
    if (::access(name.constData(), F_OK) == 0 && ::access(name.constData(), W_OK) != 0) {
        if (why)
            *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const QFileInfo info(path);
    if (info.isDir()) {
        if (why)
            *why = QStringLiteral("it is a folder");
        return false;
    }
    // A FIFO or a device in the file's place is not the user's data either.
    if (info.exists() && !info.isFile()) {
        if (why)
            *why = notRegular();
        return false;
    }
    return true;
}

bool checkReplace(const QString &path, QString *why)
{
    QString reason;
    if (mayReplace(path, &reason))
        return true;
    reportRefusal(path, reason, why);
    return false;
}

WriteResult replace(const QString &path, QByteArrayView content, const WriteOptions &options)
{
    const bool quiet = options.reporting == Reporting::ByCaller;
    const auto refuse = [&](const QString &why) {
        QString reason;
        if (quiet)
            reason = why;
        else
            reportRefusal(path, why, &reason);
        return WriteResult{Outcome::Refused, reason};
    };
    const auto fail = [&](const QString &why) {
        if (!quiet)
            report("Can't write " + QFile::encodeName(path) + ": " + why.toLocal8Bit());
        return WriteResult{Outcome::Failed, why};
    };
    if (isUnreadable(path))
        return refuse(unreadWhy());
    QFileDevice::Permissions permissions = options.permissions;
    // The mode counts as content when it is asked for: a file left readable
    // by others by an older version is tightened by the next save.
    const bool modeAsAsked =
        !permissions || (QFile(path).permissions() & kModeBits) == (permissions & kModeBits);
    if (modeAsAsked && sameBytes(path, content))
        return {Outcome::Unchanged, {}};
    QString why;
    if (!mayReplace(path, &why))
        return refuse(why);
    // A new file is the user's alone; a replaced one keeps the mode it had.
    if (!permissions && !QFile::exists(path))
        permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QString reason;
    const bool ok = options.flush == Flush::Later ? writeBeside(path, content, permissions, reason)
                                                  : writeSaved(path, content, permissions, reason);
    if (!ok)
        return fail(reason);
    return {Outcome::Written, {}};
}

Outcome write(const QString &path, QByteArrayView content, QFileDevice::Permissions permissions,
              QString *error)
{
    WriteOptions options;
    options.permissions = permissions;
    const WriteResult result = replace(path, content, options);
    if (error && !result.ok())
        *error = result.why;
    return result.outcome;
}

Outcome replaceWith(const QString &path, const QString &readyFile, QString *error)
{
    QString why;
    QFile ready(readyFile);
    const bool same =
        !isUnreadable(path) && ready.open(QIODevice::ReadOnly) && sameBytes(path, ready);
    ready.close();
    if (same) {
        QFile::remove(readyFile);
        return Outcome::Unchanged;
    }
    if (!mayReplace(path, &why)) {
        QFile::remove(readyFile);
        reportRefusal(path, why, error);
        return Outcome::Refused;
    }
    // rename(2) replaces the target in one step.
    if (::rename(QFile::encodeName(readyFile).constData(), QFile::encodeName(path).constData()) !=
        0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(readyFile);
        if (error)
            *error = reason;
        report("Can't write " + QFile::encodeName(path) + ": " + reason.toLocal8Bit());
        return Outcome::Failed;
    }
    return Outcome::Written;
}

} // namespace StoredFiles
