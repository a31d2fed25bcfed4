// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a POP3 client stores of a message it retrieved: the lines as the server
// sent them (lines beginning with a dot doubled), each with CR LF, and the
// terminating ".\r\n" line.
#include <QByteArray>
#include <QList>

inline QByteArray transferForm(const QByteArray &text)
{
    QByteArray out;
    QList<QByteArray> lines = text.split('\n');
    if (lines.last().isEmpty())
        lines.removeLast();
    for (QByteArray l : lines) {
        if (l.endsWith('\r'))
            l.chop(1);
        out += (l.startsWith('.') ? "." + l : l) + "\r\n";
    }
    return out + ".\r\n";
}
