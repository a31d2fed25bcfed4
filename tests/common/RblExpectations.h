// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the RBL checks are expected to add and log.
#include "Logs.h"

#include <QByteArray>

// The header lines of a zone that did not answer.
inline QByteArray failedLines(const QByteArray &ip, const QByteArray &name)
{
    return "X-RBL-IP: " + ip + "\r\nX-RBL-ZONE: " + name +
           "\r\nX-RBL-ERROR: all DNS servers are no responce\r\nX-ERROR-RBL: " + ip + " on " +
           name + ": DNS error\r\n";
}

// The records of logs' RBL log ending with text.
inline int logCount(const Logs &logs, const QByteArray &text)
{
    int n = 0;
    for (const QByteArray &r : logs.records(LogKind::RBL))
        n += r.endsWith(text) ? 1 : 0;
    return n;
}
