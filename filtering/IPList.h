// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The IP white and black lists: ordered "address/mask" entries, each
// with a comment, held as two parallel lists. The first matching entry wins.
#include "StoredFiles.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <array>
#include <optional>
#include <vector>

using IPOctets = std::array<int, 4>;

// Reads "%d.%d.%d.%d" at cursor the way sscanf does: blanks before each number,
// an optional sign, at least one digit; a '.' must follow each of the first
// three numbers at once. Numbers too big for an int are clamped. On success
// cursor stands after the fourth number; *numbersRead tells how many were read.
[[nodiscard]] bool ReadQuad(const char *&cursor, const char *end, IPOctets &out,
                            int *numbersRead = nullptr);

class IPList
{
public:
    void append(const QByteArray &entry, const QByteArray &comment);
    qsizetype count() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    const QList<QByteArray> &entries() const { return m_entries; }
    const QList<QByteArray> &comments() const { return m_comments; }

    // 1-based index of the first entry matching the address, 0 when none.
    int find(const IPOctets &address) const;

private:
    // An entry reduced to one 32-bit test; never set when the entry
    // does not parse or asks for bits no octet can have.
    struct Rule
    {
        quint32 value = 0;
        quint32 mask = 0;
    };
    QList<QByteArray> m_entries;
    QList<QByteArray> m_comments;
    std::vector<std::optional<Rule>> m_rules;
};

// A missing file is an empty list; lines end with CR, LF or CR LF.
IPList LoadIPList(const QString &path);
// Writes "entry comment" CR LF per entry, replacing the file whole; false with
// *error set when it cannot be written.
bool SaveIPList(const QString &path, const IPList &list, QString *error = nullptr);

// "255.255.255.0" for 24; the prefix is taken within 0..32.
QByteArray PrefixToMask(int prefix);
// Leading one bits of a dotted mask, 0..32; 0 when it does not parse.
int MaskToPrefix(QByteArrayView mask);

// The four list files (IP and e-mail, white and black): some 100,000 entries
// at the most, many times any list a user keeps.
inline constexpr StoredFiles::SizeLimit kListFileLimit{4 << 20};

// The lines of a list file, empty ones dropped. A file that cannot be loaded
// reads as an empty list and is not written over in this run.
QList<QByteArray> ReadListFileLines(const QString &path);
// Replaces path with the lines, each ended by CR LF.
bool WriteListFileLines(const QString &path, const QList<QByteArray> &lines, QString *error);
