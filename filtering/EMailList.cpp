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
    MultiStringMatcher matcher[2];
    std::vector<qsizetype> firstEntry[2];
};

void EMailList::append(const EMailInfo &entry)
{
    m_entries.append(entry);
    m_lowered.append(LowerWin1251(entry.Address));
    m_index.reset();
}

void EMailList::buildIndex()
{
    auto index = std::make_shared<Index>();
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const int position = m_entries[i].Position;
        if ((position != EMailInfo::From && position != EMailInfo::To) || m_lowered[i].isEmpty())
            continue;
        const int id = index->matcher[position].add(m_lowered[i]);
        if (size_t(id) == index->firstEntry[position].size())
            index->firstEntry[position].push_back(i);
    }
    index->matcher[0].build();
    index->matcher[1].build();
    m_index = std::move(index);
}

const EMailInfo *EMailList::find(QByteArrayView sender, QByteArrayView recipients) const
{
    if (m_entries.isEmpty())
        return nullptr;
    const QByteArray texts[2] = {LowerWin1251(sender), LowerWin1251(recipients)};
    if (m_index) {
        qsizetype first = m_entries.size();
        std::vector<quint64> found;
        for (int position = 0; position < 2; ++position) {
            const MultiStringMatcher &m = m_index->matcher[position];
            if (m.count() == 0)
                continue;
            found.assign(size_t(m.words()), 0);
            m.scan(texts[position], found.data());
            for (qsizetype w = 0; w < m.words(); ++w) {
                for (quint64 bits = found[size_t(w)]; bits != 0; bits &= bits - 1) {
                    const int id = int(w * 64) + std::countr_zero(bits);
                    first = std::min(first, m_index->firstEntry[position][size_t(id)]);
                }
            }
        }
        return first < m_entries.size() ? &m_entries[first] : nullptr;
    }
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const int position = m_entries[i].Position;
        if (position != EMailInfo::From && position != EMailInfo::To)
            continue;
        if (!m_lowered[i].isEmpty() && texts[position].contains(m_lowered[i]))
            return &m_entries[i];
    }
    return nullptr;
}

EMailList LoadEMailList(const QString &path)
{
    EMailList list;
    for (const QByteArray &line : ReadListFileLines(path)) {
        EMailInfo e;
        const qsizetype first = line.indexOf(kFieldSeparator);
        if (first < 0) {
            e.Address = line;
        } else {
            e.Address = line.left(first);
            const qsizetype second = line.indexOf(kFieldSeparator, first + 1);
            if (second < 0) {
                e.Comment = line.mid(first + 1);
            } else {
                e.Comment = line.mid(first + 1, second - first - 1);
                bool ok = false;
                const int position = line.mid(second + 1).trimmed().toInt(&ok);
                e.Position = ok ? position : EMailInfo::From;
            }
        }
        list.append(e);
    }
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
