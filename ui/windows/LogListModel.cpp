// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogListModel.h"

#include "Charset.h"

// Keeps a copy of one log's records as rows for a view. A call to update() asks the log for what
// follows the last row held, trims rows from the front, then appends the new ones; data() turns
// the stored bytes into text when a view asks.
LogListModel::LogListModel(Logs &logs, LogKind kind, QObject *parent)
    : QAbstractListModel(parent), m_logs(logs), m_kind(kind)
{
}

bool LogListModel::update()
{
    const Logs::Slice s = m_logs.recordsFrom(m_kind, m_first + quint64(m_rows.size()));
    bool changed = false;
    if (s.oldest > m_first && !m_rows.isEmpty()) {
        // With m_first 10, five rows and oldest 12, two rows go. The minimum stops at the rows
        // held when the log has moved past them all.
        const qsizetype gone = qsizetype(std::min<quint64>(s.oldest - m_first, m_rows.size()));
        beginRemoveRows({}, 0, int(gone) - 1);
        m_rows.remove(0, gone);
        endRemoveRows();
        changed = true;
    }
    if (m_rows.isEmpty())
        m_first = s.first;
    else
        m_first = std::max(m_first, s.oldest);
    if (!s.records.isEmpty()) {
        const int at = int(m_rows.size());
        beginInsertRows({}, at, at + int(s.records.size()) - 1);
        m_rows.append(s.records);
        endInsertRows();
        changed = true;
    }
    return changed;
}

int LogListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant LogListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    if (role == Qt::DisplayRole)
        return Charset::fromWin1251(m_rows[index.row()]);
    return {};
}
