#include "AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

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

bool makePrivateDir(const QString &path)
{
    QDir d(path);
    if (d.exists())
        return true;
    if (!QDir().mkpath(path))
        return false;
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return true;
}

bool AppPaths::createDirectories() const
{
    bool ok = makePrivateDir(homeDir);
    ok = makePrivateDir(pluginsDir()) && ok;
    ok = makePrivateDir(dataDir) && ok;
    ok = makePrivateDir(dbDir()) && ok;
    ok = makePrivateDir(mailDataDir()) && ok;
    return ok;
}

AppPaths &AppPaths::instance()
{
    static AppPaths paths;
    return paths;
}
