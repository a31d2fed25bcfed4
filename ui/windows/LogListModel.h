// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One log as a list model that follows the log by its record serials: each
// update takes in only the records written since the last one and drops the
// rows the log has let go of, so a log without a limit is never read whole
// again.
#include "Logs.h"

#include <QAbstractListModel>

class LogListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    LogListModel(Logs &logs, LogKind kind, QObject *parent = nullptr);

    // Brings the rows in line with the log; true when anything changed.
    bool update();
    LogKind kind() const { return m_kind; }
    const QList<QByteArray> &rows() const { return m_rows; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    Logs &m_logs;
    LogKind m_kind;
    QList<QByteArray> m_rows;
    quint64 m_first = 0; // serial of m_rows.first()
};
