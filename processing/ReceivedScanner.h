// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The relay addresses named in a "Received: " header line.
#include "IPList.h"

#include <QByteArray>
#include <QList>

struct RelayAddress
{
    IPOctets octets{};
    QByteArray text; // decimal, no leading zeros
};

// For a line starting with "Received: " (any letter case): the dotted quads
// after its first "from ", in order, each number 0..255. Other lines give none.
QList<RelayAddress> RelayAddresses(QByteArrayView line);
