// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The small windows the configuration dialog opens to edit one list entry, one
// RBL zone, or to import addresses. The dialog asks through this interface so
// that its own tests can answer for the user.
#include "EMailList.h"
#include "RBLServersClass.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QString>

#include <optional>

class QWidget;

// What the "Edit IP entry" window hands back on OK: the list entries
// ("address/mask"; a range gives one per address, ascending) and their comment.
struct IPEntryEdit
{
    QList<QByteArray> entries;
    QByteArray comment;
};

class ConfigEditors
{
public:
    virtual ~ConfigEditors() = default;

    // "Edit IP entry" for a new entry (One IP, Subnet or IP range); nothing on
    // Cancel.
    virtual std::optional<IPEntryEdit> addIPEntry(QWidget *parent) = 0;
    // The same window for an existing entry (One IP or Subnet only).
    virtual std::optional<IPEntryEdit> editIPEntry(QWidget *parent, const QByteArray &entry,
                                                   const QByteArray &comment) = 0;
    // The e-mail entry window with the caption the caller chose ("E-Mail
    // BlackList entry" or "E-Mail WhiteList entry", translated); existing is
    // null when adding.
    virtual std::optional<EMailInfo> editEMailEntry(QWidget *parent, const QString &caption,
                                                    const EMailInfo *existing) = 0;
    // "Server Info" for a zone; existing is null when adding. dnsServers are the
    // servers the zone may be told to skip, in the order to show them.
    virtual std::optional<RBLServerInfo> editZone(QWidget *parent, const RBLServerInfo *existing,
                                                  const QByteArrayList &dnsServers) = 0;
    // "E-Mail's list import": the entries the user chose to add after seeing
    // them; empty when the user closed the window without adding.
    virtual QList<EMailInfo> importAddresses(QWidget *parent, bool blackList) = 0;
};
