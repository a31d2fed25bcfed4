// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the configuration dialog edits besides the settings record: copies of
// the four lists, the two DNS server lists and the RBL zones, taken when it
// opens and handed back whole on OK.
#include "DnsServers.h"
#include "EMailList.h"
#include "RBLServersClass.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QList>

struct IPListEntry
{
    QByteArray entry; // "address/mask"
    QByteArray comment;
    bool operator==(const IPListEntry &) const = default;
};

struct ConfigurationLists
{
    QList<EMailInfo> blackEMail, whiteEMail;
    QList<IPListEntry> blackIP, whiteIP;
    QList<DnsServerEntry> userDns;
    // The system's servers with the ticks to store for them.
    QList<DnsServerEntry> systemDns;
    QList<RBLServerInfo> zones;
    // The servers WinDNS.db has flags for, sorted: the zone editor offers them.
    QByteArrayList storedSystemDns;
};

// A loaded plug-in as the dialog lists it.
struct PluginLine
{
    int index = -1;
    QByteArray caption; // the menu caption, as the plug-in gives it
};
