// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which relay of a message is looked up on the address zones when only the
// relay that handed it to the account's provider counts: the "Received:"
// lines are read from the top (the provider's own first), the provider's own
// hops and the private and reserved addresses (RFC 6890) are passed over, and
// the first address left is the relay. Lists such as Spamhaus's PBL name the
// home and dial-up addresses that senders write from: looking those up marks
// a friend's mail as spam.
#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <QList>

// Whose "Received:" lines are the provider's own.
struct ProviderHosts
{
    // Domains (the registrable domain of the POP3 server, and the user's
    // trusted domains): a host named under one of them is the provider's.
    QByteArrayList domains;
    // Host names or addresses that count exactly (a POP3 server named by its
    // address, a trusted relay's address).
    QByteArrayList hosts;

    // From the account's POP3 server and the trusted hosts of the settings
    // (separated by blanks, commas or semicolons).
    static ProviderHosts from(const QByteArray &pop3Server, const QByteArray &trustedHosts);
    bool owns(QByteArrayView hostOrAddress) const;
};

struct SkippedRelay
{
    enum class Why
    {
        Provider, // the provider's own host
        Reserved, // private, loopback, link-local or otherwise reserved
    };
    QByteArray address;
    Why why;
};

struct RelayChoice
{
    QByteArray relay; // empty: no address is left to look up
    QList<SkippedRelay> skipped;
};

// From the unfolded header block (CR LF lines up to the first empty one).
// Within one line IPv4 addresses come before IPv6 ones: most zones list only
// IPv4, and a zone that lists IPv6 lists IPv4 as well.
RelayChoice ChooseProviderRelay(QByteArrayView header, const ProviderHosts &provider);

// RFC 6890's special-purpose addresses that are not globally reachable, and
// everything outside IPv6's global unicast range; text that is no address too.
bool IsReservedAddress(QByteArrayView address);

// The IPv6 addresses after the first "from " of a "Received: " line (bare or
// as "[IPv6:...]"), each in its compressed form.
QByteArrayList RelayAddressesV6(QByteArrayView line);
