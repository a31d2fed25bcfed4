// SPDX-License-Identifier: GPL-3.0-or-later
#include "IPList.h"

#include "IntegerScan.h"
#include "StoredFiles.h"
#include "TextLines.h"

#include <QFile>
#include <algorithm>
#include <climits>

// Reads dotted quads and keeps the IP lists. Each entry's text is stored as given and also reduced
// to a value and a mask, so that a lookup costs one AND and one comparison per entry, in list
// order. Loading feeds the lines of a list file to append(); saving joins entry and comment again
// and hands the lines to the shared list-file writer. The last two functions convert between a
// prefix length and a dotted mask.
bool ReadQuad(const char *&cursor, const char *end, IPOctets &out, int *numbersRead)
{
    const char *p = cursor;
    int n = 0;
    for (; n < 4; ++n) {
        if (n > 0) {
            if (p == end || *p != '.')
                break;
            ++p;
        }
        // Each number as "%d" reads it: blanks, sign, decimal digits.
        if (scanInt(p, end, out[size_t(n)]) == IntScan::NoNumber)
            break;
    }
    if (numbersRead)
        *numbersRead = n;
    if (n < 4)
        return false;
    cursor = p;
    return true;
}

void IPList::append(QByteArrayView entry, QByteArrayView comment)
{
    // Two ends go in per entry: entry i ends at m_ends[2 * i] and its comment at m_ends[2 * i +
    // 1]. text() relies on this order.
    m_text.append(entry);
    m_ends.push_back(quint32(m_text.size()));
    m_text.append(comment);
    m_ends.push_back(quint32(m_text.size()));
    // "%d.%d.%d.%d/%d.%d.%d.%d"; an octet k matches when (o & m) == (a & m).
    IPOctets a{}, m{};
    const char *p = entry.constData();
    const char *end = p + entry.size();
    std::optional<Rule> rule;
    if (ReadQuad(p, end, a) && p < end && *p++ == '/' && ReadQuad(p, end, m)) {
        rule = Rule{};
        for (size_t k = 0; k < 4; ++k) {
            // An octet of 300 under mask 511 leaves 300, which has bit 0x100 set, so the rule is
            // dropped; under mask 255 it leaves 44, which an address can match.
            const int wanted = a[k] & m[k];
            if (wanted & ~0xff) { // an octet never has these bits: never matches
                rule.reset();
                break;
            }
            rule->value = (rule->value << 8) | quint32(wanted);
            rule->mask = (rule->mask << 8) | quint32(m[k] & 0xff);
        }
    }
    // An entry without a rule still takes its place, so that rule i belongs to entry i and count()
    // includes it; find() passes over it.
    m_rules.push_back(rule);
}

int IPList::find(const IPOctets &address) const
{
    quint32 o = 0;
    for (int octet : address)
        o = (o << 8) | quint32(octet & 0xff);
    for (size_t i = 0; i < m_rules.size(); ++i) {
        if (m_rules[i] && (o & m_rules[i]->mask) == m_rules[i]->value)
            return int(i) + 1;
    }
    return 0;
}

void ForEachListFileLine(const QString &path, const std::function<void(QByteArrayView)> &f)
{
    const StoredFiles::Loaded file = StoredFiles::load(path, kListFileLimit);
    if (file.status == StoredFiles::LoadStatus::Refused)
        StoredFiles::markUnreadable(path, file.why);
    TextLines::forEach(file.bytes, [&f](QByteArrayView line) {
        if (!line.isEmpty())
            f(line);
    });
}

bool WriteListFileLines(const QString &path, const QList<QByteArray> &lines, QString *error)
{
    QByteArray text;
    for (const QByteArray &line : lines)
        text += line + "\r\n";
    QString why;
    const StoredFiles::Outcome outcome = StoredFiles::write(path, text, {}, &why);
    const bool ok =
        outcome == StoredFiles::Outcome::Written || outcome == StoredFiles::Outcome::Unchanged;
    if (!ok && error)
        *error = path + QStringLiteral(": ") + why;
    return ok;
}

IPList LoadIPList(const QString &path)
{
    IPList list;
    ForEachListFileLine(path, [&list](QByteArrayView line) {
        // Only the first blank separates, so a comment may hold blanks itself.
        const qsizetype blank = line.indexOf(' ');
        if (blank < 0)
            list.append(line, {});
        else
            list.append(line.first(blank), line.sliced(blank + 1));
    });
    return list;
}

bool SaveIPList(const QString &path, const IPList &list, QString *error)
{
    QList<QByteArray> lines;
    lines.reserve(list.count());
    // The blank is written even before an empty comment; loading splits there and gets the empty
    // comment back.
    for (qsizetype i = 0; i < list.count(); ++i)
        lines.append(list.entry(i) + ' ' + list.comment(i));
    return WriteListFileLines(path, lines, error);
}

QByteArray PrefixToMask(int prefix)
{
    prefix = std::clamp(prefix, 0, 32);
    // Shifting a 32-bit value by 32 is undefined, hence the case for 0. For 24 the shift is 8 and
    // gives 0xFFFFFF00.
    const quint32 m = prefix == 0 ? 0 : ~quint32(0) << (32 - prefix);
    return QByteArray::number(m >> 24) + '.' + QByteArray::number((m >> 16) & 0xff) + '.' +
           QByteArray::number((m >> 8) & 0xff) + '.' + QByteArray::number(m & 0xff);
}

int MaskToPrefix(QByteArrayView mask)
{
    IPOctets n{};
    const char *p = mask.data();
    if (!ReadQuad(p, p + mask.size(), n))
        return 0;
    const quint32 m =
        (quint32(n[0]) << 24) | (quint32(n[1]) << 16) | (quint32(n[2]) << 8) | quint32(n[3]);
    int ones = 0;
    while (ones < 32 && (m & (quint32(1) << (31 - ones))))
        ++ones;
    return ones;
}
