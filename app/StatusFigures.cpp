// SPDX-License-Identifier: GPL-3.0-or-later
#include "StatusFigures.h"

int TrayPicture(bool connectorActive, bool localClientsActive, bool online, bool dns)
{
    const int add = dns ? 4 : 0;
    if (connectorActive && localClientsActive)
        return 4 + add;
    if (connectorActive)
        return 3 + add;
    if (localClientsActive)
        return 2 + add;
    if (online)
        return 1 + add;
    return 0; // offline and idle: DNS activity alone shows no picture of its own
}
