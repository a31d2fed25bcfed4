// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConnectorEnvironment.h"

#include "GlobalSettings.h"
#include "Logs.h"
#include "ProcessState.h"

#include <QDir>
#include <QTemporaryFile>

const GlobalSettings &ConnectorEnvironment::settings() const
{
    return m_shared.settings;
}

StatisticsCounters &ConnectorEnvironment::statistics()
{
    return m_shared.statistics;
}

void ConnectorEnvironment::log(QByteArrayView prefix, QByteArrayView line, bool repeatCandidate)
{
    m_shared.logs.write(LogKind::Connector, prefix, line, repeatCandidate);
}

std::unique_ptr<QFile> ConnectorEnvironment::createTemporaryFile()
{
    auto file = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/QVLXXXXXX"));
    // The file outlives the object when the store refuses it: then it holds
    // the only local copy of the message.
    file->setAutoRemove(false);
    if (!file->open())
        return nullptr;
    return file;
}

void ConnectorEnvironment::activeSessionsChanged(int by)
{
    m_shared.state.ActiveConnectorSessions += by;
}
