// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The registrable domain of a host name, from the Public Suffix List (libpsl):
// "www.mail.example.co.uk" gives "example.co.uk". The list is never our own.
#include <QByteArray>
#include <QByteArrayView>

// Lower case, without a trailing dot; empty for a host that is an address, a
// public suffix itself ("co.uk") or no host name at all.
QByteArray RegistrableDomain(QByteArrayView host);

// Whether host is domain or a name under it (letter case ignored).
bool IsWithinDomain(QByteArrayView host, QByteArrayView domain);
