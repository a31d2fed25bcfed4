// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

// The first match wins, and a variable set to an empty text counts as not set. Relative paths are
// made absolute against the current folder. Nothing is created here.
QString AppPaths::findHomeDirectory(const QString &executableDir)
{
    const QString env = qEnvironmentVariable("QUORVEL_HOME");
    if (!env.isEmpty())
        return QDir(env).absolutePath();
    if (!executableDir.isEmpty() &&
        QFileInfo::exists(executableDir + QStringLiteral("/Config.ini")))
        return QDir(executableDir).absolutePath();
    QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (xdg.isEmpty())
        xdg = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir(xdg).absolutePath() + QStringLiteral("/quorvel");
}

SettingsChoice AppPaths::chooseSettingsFile(const QString &homeDir, const QString &argument)
{
    const QString fallback = homeDir + QStringLiteral("/Config.ini");
    if (argument.isEmpty())
        return {fallback, homeDir, {}};
    QString file;
    QString dir;
    const qsizetype slash = argument.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0) {
        file = QFileInfo(argument).absoluteFilePath();
        // Cut after the slash, so "/my.ini" gives "/" and not an empty path. The loop then drops
        // closing slashes but keeps a lone "/": "/etc/x/my.ini" ends as "/etc/x".
        dir = QFileInfo(argument.left(slash + 1)).absoluteFilePath();
        while (dir.size() > 1 && dir.endsWith(QLatin1Char('/')))
            dir.chop(1);
    } else {
        file = homeDir + QLatin1Char('/') + argument;
        dir = homeDir;
    }
    if (QFileInfo(file).isFile())
        return {file, dir, {}};
    return {fallback, homeDir, file};
}

// Works up to the nearest existing folder, then creates downwards. A folder that already exists
// keeps its permissions; makePrivateTree is what tightens those.
bool makePrivateDir(const QString &path)
{
    if (QFileInfo(path).isDir())
        return true;
    const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
    const QString parent = QFileInfo(absolute).path();
    // The root is its own parent, which ends the climb.
    if (parent != absolute && !makePrivateDir(parent))
        return false;
    // Made owner-only at once: never readable by others, not even for a moment.
    return ::mkdir(QFile::encodeName(absolute).constData(), 0700) == 0 ||
           QFileInfo(absolute).isDir();
}

namespace {

int g_tightened = 0;

// Called by nftw for each entry. It returns 0 even when chmod fails, since any other value would
// stop the walk.
int tighten(const char *path, const struct stat *st, int type, struct FTW *)
{
    const bool folder = type == FTW_D || type == FTW_DNR;
    // FTW_DNR is a folder that can't be read. Links come under another type and are passed over,
    // as is what belongs to another user or is already closed.
    if ((!folder && type != FTW_F) || st->st_uid != ::geteuid() || (st->st_mode & 0077) == 0)
        return 0;
    // A file keeps only its owner's bits, so 0644 becomes 0600; a folder gets full owner access.
    if (::chmod(path, folder ? 0700 : (st->st_mode & 0700)) == 0)
        ++g_tightened;
    return 0;
}

} // namespace

// nftw passes no data of the caller to its callback, so the count is a global and the mutex lets
// one walk run at a time.
int makePrivateTree(const QString &root)
{
    static QMutex mutex;
    QMutexLocker lock(&mutex);
    g_tightened = 0;
    // Folders before their contents (no FTW_DEPTH): a folder is closed to
    // others before its files are looked at.
    ::nftw(QFile::encodeName(root).constData(), tighten, 32, FTW_PHYS);
    return g_tightened;
}

bool AppPaths::createDirectories() const
{
    // The call stands before "&& ok" so that each folder is tried even after an earlier one
    // failed.
    bool ok = makePrivateDir(homeDir);
    ok = makePrivateDir(pluginsDir()) && ok;
    ok = makePrivateDir(dataDir) && ok;
    ok = makePrivateDir(dbDir()) && ok;
    ok = makePrivateDir(mailDataDir()) && ok;
    return ok;
}

