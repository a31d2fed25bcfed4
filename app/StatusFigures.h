// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the status bar and the notification icon show.
#include <QByteArray>

struct StatusFigures
{
    int total = 0;    // messages in Inbox, Processing and Server of all accounts
    int flashing = 0; // the same for accounts whose icon flashes
    bool dns = false; // DNS questions under way
    int picture = 0;  // icon picture 0..8
    QByteArray summary() const { return "Summary " + QByteArray::number(total) + " message(s)"; }
};

// The icon picture: sessions and local clients, online, DNS activity.
int TrayPicture(bool connectorActive, bool localClientsActive, bool online, bool dns);
