// SPDX-License-Identifier: GPL-3.0-or-later
#include "EMailList.h"

#include "Cyrillic.h"
#include "IPList.h"
#include "MultiStringMatcher.h"

#include <algorithm>
#include <bit>
#include <vector>

// One matcher per position; for each distinct address, the first entry that
// has it.
struct EMailList::Index
{
    // Both arrays are indexed by EMailInfo::Position, From = 0 and To = 1.
    MultiStringMatcher matcher[2];
    // Indexed by the id the matcher gave the address; the value is the entry's place in the list.
    std::vector<qsizetype> firstEntry[2];
};

// Adds two ends for each entry, the address's and the comment's. "A@b" with comment "hi" gives the
// ends 3 and 5, and the next address begins at 5. The ends are 32-bit, so the whole text must stay
// below 4 GiB.
void EMailList::append(const EMailInfo &entry)
{
    m_text.append(entry.Address);
    // The lowered address must be as long as the original, because m_ends serves both buffers.
    m_lowered.append(LowerWin1251(entry.Address));
    m_ends.push_back(quint32(m_text.size()));
    m_text.append(entry.Comment);
    // The comment is not searched; it is here to keep the offsets of m_lowered equal to those of
    // m_text.
    m_lowered.append(entry.Comment);
    m_ends.push_back(quint32(m_text.size()));
    m_positions.push_back(entry.Position);
    m_index.reset();
}

QByteArrayView EMailList::address(size_t i) const
{
    // An address begins where the comment before it ends: for entry 1 that is m_ends[1], and its
    // own end is m_ends[2]. Entry 0 has nothing before it.
    const quint32 begin = i == 0 ? 0 : m_ends[2 * i - 1];
    return QByteArrayView(m_text).sliced(begin, m_ends[2 * i] - begin);
}

QByteArrayView EMailList::lowered(size_t i) const
{
    const quint32 begin = i == 0 ? 0 : m_ends[2 * i - 1];
    return QByteArrayView(m_lowered).sliced(begin, m_ends[2 * i] - begin);
}

EMailInfo EMailList::entry(qsizetype i) const
{
    const size_t k = size_t(i);
    return {address(k).toByteArray(),
            QByteArrayView(m_text)
                .sliced(m_ends[2 * k], m_ends[2 * k + 1] - m_ends[2 * k])
                .toByteArray(),
            m_positions[k]};
}

QList<EMailInfo> EMailList::entries() const
{
    QList<EMailInfo> out;
    out.reserve(count());
    for (qsizetype i = 0; i < count(); ++i)
        out.append(entry(i));
    return out;
}

// Builds the matchers in a fresh object and puts it in m_index only when it is complete. Entries
// that find would skip, those with an empty address or another position, are left out here too, so
// both ways of searching give the same answer.
void EMailList::buildIndex()
{
    auto index = std::make_shared<Index>();
    for (qsizetype i = 0; i < count(); ++i) {
        const int position = m_positions[size_t(i)];
        if ((position != EMailInfo::From && position != EMailInfo::To) ||
            lowered(size_t(i)).isEmpty())
            continue;
        const int id = index->matcher[position].add(lowered(size_t(i)));
        // A new address gets the next id, which equals the vector's size. A repeated one gets its
        // earlier id back, and the first entry that had it stays recorded.
        if (size_t(id) == index->firstEntry[position].size())
            index->firstEntry[position].push_back(i);
    }
    index->matcher[0].build();
    index->matcher[1].build();
    m_index = std::move(index);
}

// With an index, each text is scanned once and the lowest entry number among all hits wins;
// without one, the entries are tried in list order and the first hit ends the search.
std::optional<EMailInfo> EMailList::find(QByteArrayView sender, QByteArrayView recipients) const
{
    if (isEmpty())
        return std::nullopt;
    const QByteArray texts[2] = {LowerWin1251(sender), LowerWin1251(recipients)};
    if (m_index) {
        // count() stands for no hit, since it is larger than any entry number.
        qsizetype first = count();
        std::vector<quint64> found;
        for (int position = 0; position < 2; ++position) {
            const MultiStringMatcher &m = m_index->matcher[position];
            if (m.count() == 0)
                continue;
            found.assign(size_t(m.words()), 0);
            m.scan(texts[position], found.data());
            for (qsizetype w = 0; w < m.words(); ++w) {
                // Takes one set bit per turn, and bits & (bits - 1) clears the lowest. Bit 3 of
                // word 1 is id 67.
                for (quint64 bits = found[size_t(w)]; bits != 0; bits &= bits - 1) {
                    const int id = int(w * 64) + std::countr_zero(bits);
                    // Ids follow the first appearance within one position, so the minimum over
                    // both positions is needed to respect the order of the whole list.
                    first = std::min(first, m_index->firstEntry[position][size_t(id)]);
                }
            }
        }
        return first < count() ? std::optional(entry(first)) : std::nullopt;
    }
    for (qsizetype i = 0; i < count(); ++i) {
        const int position = m_positions[size_t(i)];
        if (position != EMailInfo::From && position != EMailInfo::To)
            continue;
        const QByteArrayView address = lowered(size_t(i));
        if (!address.isEmpty() && texts[position].contains(address))
            return entry(i);
    }
    return std::nullopt;
}

EMailList LoadEMailList(const QString &path)
{
    EMailList list;
    ForEachListFileLine(path, [&list](QByteArrayView line) {
        EMailInfo e;
        const qsizetype first = line.indexOf(kFieldSeparator);
        // A line without a separator is an address alone; with one separator the rest is the
        // comment, and the position stays From.
        if (first < 0) {
            e.Address = line.toByteArray();
        } else {
            e.Address = line.first(first).toByteArray();
            const qsizetype second = line.indexOf(kFieldSeparator, first + 1);
            if (second < 0) {
                e.Comment = line.sliced(first + 1).toByteArray();
            } else {
                e.Comment = line.sliced(first + 1, second - first - 1).toByteArray();
                bool ok = false;
                const int position = line.sliced(second + 1).trimmed().toInt(&ok);
                // Text that is not a number falls back to From. A number such as 7 is kept and
                // saved again, though find skips that entry.
                e.Position = ok ? position : EMailInfo::From;
            }
        }
        list.append(e);
    });
    return list;
}

bool SaveEMailList(const QString &path, const EMailList &list, QString *error)
{
    QList<QByteArray> lines;
    lines.reserve(list.count());
    for (const EMailInfo &e : list.entries())
        lines.append(e.Address + kFieldSeparator + e.Comment + kFieldSeparator +
                     QByteArray::number(e.Position));
    return WriteListFileLines(path, lines, error);
}
