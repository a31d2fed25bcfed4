// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Language files ("*.lng"): an INI-like text with a [Language] section about
// the file, [Translations] for the windows' controls and one
// "<area>_Messages" section per area for the texts code builds.
//
// Encoding: Windows-1251, like the program's other files; a file that begins
// with the UTF-8 byte order mark is read as UTF-8 instead.
//
// A file is parsed once into a LanguageTable when it is taken into use; the
// table is immutable and shared, so worker threads translate without locks
// and a switch replaces it whole.
#include <QHash>
#include <QList>
#include <QString>
#include <memory>
#include <utility>

// "{ENTER}" becomes CR LF, then "{SPACE}" a blank.
QString ReplaceEnter(const QString &text);
// A text as a message key: one blank at either end becomes "{SPACE}", then
// every CR LF, LF and CR "{ENTER}".
QString EscapeMessage(const QString &text);

struct LanguageInfo
{
    QString fileName; // bare name, as Config.ini's Language holds it
    QString path;
    QString lang;
    QString author;
    QString date;
    QString version;
    QString misc; // "{ENTER}" and "{SPACE}" replaced
};

class LanguageTable
{
public:
    // Parses file contents (bytes as read from disk).
    static std::shared_ptr<const LanguageTable> parse(const QByteArray &bytes);
    // Null when the file cannot be read.
    static std::shared_ptr<const LanguageTable> load(const QString &path);

    // The translation of a message, or the English text, line breaks as CR LF.
    QString TranslateMessage(const QString &area, const QString &text) const;
    // The [Translations] entries in file order: (key, value as written).
    const QList<std::pair<QString, QString>> &translations() const { return m_translations; }
    // A key of [Language], compared exactly; empty when missing.
    QString languageKey(const QString &key) const;
    // Whether section (any letter case) holds key (any letter case).
    bool hasKey(const QString &section, const QString &key) const;

private:
    // Section (lower case) -> key (lower case) -> value.
    QHash<QString, QHash<QString, QString>> m_sections;
    QHash<QString, QString> m_language; // exact keys
    QList<std::pair<QString, QString>> m_translations;
};

namespace LanguageFiles {

// Where language files are found: the home directory first, then the
// install's share/quorvel beside the executable's bin folder.
QStringList searchDirectories(const QString &homeDir, const QString &executableDir);

// Every "*.lng" (any letter case) that is a file and names its language, in
// the order of the directories; a name found again in a later directory is
// skipped.
QList<LanguageInfo> discover(const QStringList &directories);

// Whether a stored Language value may be used: a bare file name, no path.
bool isBareFileName(const QString &value);

// The file of a stored value among the discovered ones (letter case ignored),
// or null.
const LanguageInfo *find(const QList<LanguageInfo> &found, const QString &fileName);

// Completes key lines without "=" and ends lines with CR LF, writing the file
// back only when that changes it, and only when it is a regular file (not a
// link) directly in homeDir. Written through a temporary file that replaces
// the old one. False with a reason when it could not be written; the file is
// usable either way.
bool normalise(const QString &path, const QString &homeDir, QString *why = nullptr);

// Installs a table as the process's translation (null: English).
void install(std::shared_ptr<const LanguageTable> table);

} // namespace LanguageFiles

// The language in use and the files found at start; changed on the main thread
// only (a switch), while Tr reads the installed table from any thread.
class LanguageState
{
public:
    static LanguageState &instance();

    // Finds the language files and takes the stored choice into use: a bare
    // name of a found file (a path, or a file not found, gives English).
    void start(const QStringList &directories, const QString &homeDir, const QString &stored);
    const QList<LanguageInfo> &files() const { return m_files; }
    // The full path of the language file in use; empty for English.
    const QString &LangFile() const { return m_langFile; }
    // The bare name of the file in use; empty for English.
    QString fileName() const;
    const std::shared_ptr<const LanguageTable> &table() const { return m_table; }

    // Takes a file into use (normalised first when it lies in the home
    // directory); nothing happens when it is the one in use. An empty path,
    // or one that cannot be read, gives English. True when it changed.
    bool SetLangFile(const QString &path);
    // Why the last normalisation did not write the file; empty when it did.
    const QString &normaliseProblem() const { return m_normaliseProblem; }

private:
    QList<LanguageInfo> m_files;
    QString m_homeDir;
    QString m_langFile;
    QString m_normaliseProblem;
    std::shared_ptr<const LanguageTable> m_table;
};
