// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The IP white and black lists: ordered "address/mask" entries, each
// with a comment, held as two parallel lists. The first matching entry wins.
#include "StoredFiles.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <array>
#include <functional>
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
    void append(QByteArrayView entry, QByteArrayView comment);
    qsizetype count() const { return qsizetype(m_rules.size()); }
    bool isEmpty() const { return m_rules.empty(); }
    QByteArray entry(qsizetype i) const { return text(2 * size_t(i)); }
    QByteArray comment(qsizetype i) const { return text(2 * size_t(i) + 1); }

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
    QByteArray text(size_t k) const
    {
        const quint32 begin = k == 0 ? 0 : m_ends[k - 1];
        return m_text.mid(begin, m_ends[k] - begin);
    }

    // The entries and comments one after the other, and where each ends
    // (entry, comment, entry...): arrays of their own took 40 times the file.
    QByteArray m_text;
    std::vector<quint32> m_ends;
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

// Calls f with each line of a list file, empty ones dropped. A file that
// cannot be loaded reads as an empty list and is not written over in this run.
void ForEachListFileLine(const QString &path, const std::function<void(QByteArrayView)> &f);
// Replaces path with the lines, each ended by CR LF.
bool WriteListFileLines(const QString &path, const QList<QByteArray> &lines, QString *error);
