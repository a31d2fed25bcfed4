#include "EMailList.h"

#include "Cyrillic.h"
#include "IPList.h"

void EMailList::append(const EMailInfo &entry)
{
    m_entries.append(entry);
    m_lowered.append(LowerWin1251(entry.Address));
}

const EMailInfo *EMailList::find(QByteArrayView sender, QByteArrayView recipients) const
{
    if (m_entries.isEmpty())
        return nullptr;
    const QByteArray texts[2] = {LowerWin1251(sender), LowerWin1251(recipients)};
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
