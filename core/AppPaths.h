// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the program keeps its files. The home directory takes the place of the
// executable's folder: $QUORVEL_HOME, else the executable's folder when it holds
// Config.ini (portable install), else $XDG_DATA_HOME/quorvel.
#include <QString>

struct SettingsChoice
{
    QString settingsFile; // absolute path of the settings file in use
    QString dataDir;      // the folder that holds it; receives DB and MailData
    QString missingFile;  // the named file that did not exist, or empty
};

struct AppPaths
{
    QString homeDir; // the program directory of the original layout
    QString dataDir;
    QString settingsFile;

    QString dbDir() const { return dataDir + QStringLiteral("/DB"); }
    QString mailDataDir() const { return dataDir + QStringLiteral("/MailData"); }
    QString pluginsDir() const { return homeDir + QStringLiteral("/Plugins"); }
    QString homeConfig() const { return homeDir + QStringLiteral("/Config.ini"); }
    QString dbFile(const QString &name) const { return dbDir() + QLatin1Char('/') + name; }

    // Chooses the home directory from the environment and the executable's folder.
    static QString findHomeDirectory(const QString &executableDir);
    // The settings file named by the first command-line argument (empty: none).
    // A name with "/" names its own folder; a plain name is taken inside homeDir.
    // A named file that does not exist falls back to homeDir's Config.ini.
    static SettingsChoice chooseSettingsFile(const QString &homeDir, const QString &argument);

    // Creates the home directory, Plugins, DB and MailData where missing. The
    // folders may hold passwords (Config.ini, Account.cfg): owner-only.
    bool createDirectories() const;

};

// Creates a folder (and its missing parents) owner-only; true when it exists
// afterwards.
bool makePrivateDir(const QString &path);

// Takes every permission of group and others from the folders and files under
// root (root included) that this user owns: they hold passwords, mail and
// which mail arrived. Links are not followed. The count of those changed.
int makePrivateTree(const QString &root);
