// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The settings files Config.ini and Account.cfg: a small INI file held in memory.
// Section and key names match without regard to case; lines and sections the
// program does not know survive a rewrite in their places. Read with CR, LF or
// CR LF line ends, written with CR LF, replaced atomically, owner-only.
#include "StoredFiles.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// Config.ini and Account.cfg: the program writes a few kilobytes into either;
// anything past this is not a settings file.
inline constexpr StoredFiles::SizeLimit kSettingsFileLimit{4 << 20};

class IniFile
{
public:
    IniFile() = default;
    explicit IniFile(const QString &path) { load(path); }

    // Missing file: an empty INI file; returns false only when it exists but
    // cannot be read, is no regular file or is larger than limit (it is then
    // never saved over in this run).
    bool load(const QString &path, StoredFiles::SizeLimit limit = kSettingsFileLimit);
    void parse(QByteArrayView text);
    // Writes the whole file through a temporary file (commit or nothing) with
    // permissions 0600, unless it already holds these bytes; its folder is
    // created 0700 when missing. False when it may not be replaced (unread at
    // start, not writable) or the write failed.
    bool save(const QString &path) const;
    bool save() const { return save(m_path); }
    QByteArray serialize() const;
    QString path() const { return m_path; }

    bool hasSection(QByteArrayView section) const;
    // The names of the sections in file order (the lines before the first
    // section are no section).
    QList<QByteArray> sectionNames() const;
    std::optional<QByteArray> value(QByteArrayView section, QByteArrayView key) const;
    QByteArray readString(QByteArrayView section, QByteArrayView key,
                          const QByteArray &def = {}) const;
    // Decimal with optional sign and blanks around it; anything else reads as def.
    int readInteger(QByteArrayView section, QByteArrayView key, int def) const;
    qint64 readInteger64(QByteArrayView section, QByteArrayView key, qint64 def) const;
    // Read as an integer, non-zero true; a value that is not an integer reads as def.
    bool readBool(QByteArrayView section, QByteArrayView key, bool def) const;

    void writeString(QByteArrayView section, QByteArrayView key, const QByteArray &value);
    void writeInteger(QByteArrayView section, QByteArrayView key, qint64 value);
    void writeBool(QByteArrayView section, QByteArrayView key, bool value);

    void eraseSection(QByteArrayView section);
    // Empties a section but keeps its place in the file, so that rewriting a
    // list section does not move it around on every save.
    void clearSection(QByteArrayView section);
    // Key and value pairs of a section in file order.
    QList<std::pair<QByteArray, QByteArray>> sectionValues(QByteArrayView section) const;

private:
    // One allocation a line: a key line is held as "key=value" with both
    // trimmed, any other line as it stands.
    struct Line
    {
        QByteArray text;
        qsizetype eq = -1; // where "=" is in a key line; -1 for any other line
        bool isKey() const { return eq > 0; }
        QByteArrayView key() const { return QByteArrayView(text).first(eq); }
        QByteArray value() const { return text.sliced(eq + 1); }
        static Line keyLine(QByteArrayView key, QByteArrayView value);
    };
    struct Section
    {
        QByteArray name; // empty name: lines before the first section
        QList<Line> lines;
    };
    Section *find(QByteArrayView section);
    const Section *find(QByteArrayView section) const;

    QString m_path;
    QList<Section> m_sections;
};

// Whole decimal number with optional sign and surrounding blanks.
std::optional<qint64> parseDecimal(QByteArrayView text);
