// SPDX-License-Identifier: GPL-3.0-or-later
#include "DurableFiles.h"

#include "MessageLines.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DurableFiles {

namespace {

// Above this many files one flush of the whole file system is cheaper than a
// flush per file; below it, flushing only our files disturbs nobody else.
constexpr qsizetype kWholeFsFlushFrom = 16;

bool writeAll(int fd, QByteArrayView data)
{
    const char *p = data.data();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

int openRetrying(const QByteArray &path, int flags, mode_t mode = 0)
{
    int fd;
    do {
        fd = ::open(path.constData(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int openForWrite(const QByteArray &path)
{
    return openRetrying(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
}

// A spare (see emptyFile) renamed to path and opened for writing; -1 when
// there is none to be had.
int reuseSpare(const QString &spare, const QByteArray &path)
{
    if (spare.isEmpty() || ::rename(QFile::encodeName(spare).constData(), path.constData()) != 0)
        return -1;
    const int fd = openRetrying(path, O_WRONLY);
    struct stat st
    {
    };
    if (fd >= 0 && (::fstat(fd, &st) != 0 || st.st_size != 0 ||
                    ((st.st_mode & 0077) != 0 && ::fchmod(fd, 0600) != 0))) {
        // Not the empty owner-only file it should be: the usual way is taken
        // instead.
        ::close(fd);
        ::unlink(path.constData());
        return -1;
    }
    return fd;
}

bool syncFd(int fd)
{
    int r;
    do {
        r = ::fsync(fd);
    } while (r < 0 && errno == EINTR);
    return r == 0;
}

bool syncPath(const QByteArray &path, int extraFlags)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | extraFlags);
    if (fd < 0)
        return errno == ENOENT; // deleted meanwhile: nothing to keep
    const bool ok = syncFd(fd);
    ::close(fd);
    return ok;
}

} // namespace

bool writeMessageFile(const QString &path, QByteArrayView text, qint64 *length,
                      const QString &spare)
{
    return writeMessageFile(
        path, [text](const MessageLines::Sink &sink) { return MessageLines::write(text, sink); },
        length, spare);
}

bool writeMessageFile(const QString &path, const MessageLines::TextWriter &writer, qint64 *length,
                      const QString &spare)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temp = target + kTempSuffix;
    int fd = reuseSpare(spare, temp);
    if (fd < 0)
        fd = openForWrite(temp);
    if (fd < 0)
        return false;
    qint64 total = 0;
    const bool written = writer([fd, &total](QByteArrayView piece) {
        total += piece.size();
        return writeAll(fd, piece);
    });
    if (length)
        *length = total;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temp.constData(), target.constData()) != 0) {
        ::unlink(temp.constData());
        return false;
    }
    return true;
}

bool emptyFile(const QString &path)
{
    // Emptied through a descriptor that is closed at once: a file cut to
    // nothing and written again is otherwise pushed to the disk on its next
    // close (ext4's replace-by-truncate guard), which a spare must not be.
    const int fd = openRetrying(QFile::encodeName(path), O_WRONLY);
    if (fd < 0)
        return false;
    const bool ok = ::ftruncate(fd, 0) == 0;
    return ::close(fd) == 0 && ok;
}

bool replaceFileAtomically(const QString &path, QByteArrayView content)
{
    return writeReplacement(path, content) && putReplacement(path);
}

bool writeReplacement(const QString &path, QByteArrayView content)
{
    const QByteArray temp = QFile::encodeName(path) + kTempSuffix;
    const int fd = openForWrite(temp);
    if (fd < 0)
        return false;
    // Flushed before the rename: after a power loss the name must not point at
    // a file whose data never reached the disk.
    const bool ok = writeAll(fd, content) && syncFd(fd);
    const bool closed = ::close(fd) == 0;
    if (!ok || !closed) {
        ::unlink(temp.constData());
        return false;
    }
    return true;
}

bool putReplacement(const QString &path)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temp = target + kTempSuffix;
    if (::rename(temp.constData(), target.constData()) != 0) {
        ::unlink(temp.constData());
        return false;
    }
    return true;
}

bool syncFiles(const QString &folder, const QStringList &paths)
{
    if (paths.isEmpty())
        return true;
#ifdef Q_OS_LINUX
    if (paths.size() >= kWholeFsFlushFrom) {
        const int fd =
            ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            const bool ok = ::syncfs(fd) == 0;
            ::close(fd);
            if (ok)
                return true;
        }
    }
#else
    Q_UNUSED(folder);
#endif
    bool ok = true;
    for (const QString &p : paths)
        ok = syncPath(QFile::encodeName(p), 0) && ok;
    return ok;
}

bool syncDirectory(const QString &folder)
{
    return syncPath(QFile::encodeName(folder), O_DIRECTORY);
}

} // namespace DurableFiles
