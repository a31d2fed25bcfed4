// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How the list editors turn what the user typed into list entries, and when
// they refuse it. The texts are untranslated; the editors translate them.
#include "EMailList.h"
#include "IPList.h"

#include <QByteArray>
#include <QList>

enum class IPEntryKind
{
    OneIP,
    Subnet,
    Range, // only when adding
};

enum class SubnetChoice
{
    Custom,
    ClassA, // 255.0.0.0
    ClassB, // 255.255.0.0
    ClassC, // 255.255.255.0
};

// The comment field holds at most this many characters.
inline constexpr int kMaxCommentLength = 100;
// A range adds one entry per address; more than a /16 network's worth is
// almost surely a typing slip and would swamp the list and every lookup.
inline constexpr quint32 kMaxRangeEntries = 65536;

inline constexpr char kNotAnIp[] = "Entered IP is not an IP";
inline constexpr char kNotAMask[] = "Entered Mask is not a mask";
inline constexpr char kRangeTooLarge[] = "IP range is too large: at most 65536 addresses";
inline constexpr char kEMailEmpty[] = "E-Mail field can't be empty";
inline constexpr char kErrorCaption[] = "Error";

// What the "Edit IP entry" window holds when OK is pressed.
struct IPEntryInput
{
    IPEntryKind kind = IPEntryKind::OneIP;
    QByteArray address;     // first address of a range
    QByteArray lastAddress; // last address of a range
    SubnetChoice subnet = SubnetChoice::Custom;
    QByteArray mask; // dotted mask, or a prefix length 0..32 with useCIDR
    bool useCIDR = false;
    QByteArray comment;
};

struct IPEntryResult
{
    QList<QByteArray> entries; // "address/mask" texts; all share the comment
    QByteArray comment;
    QByteArray error; // empty when accepted
    enum Field
    {
        None,
        Address,
        LastAddress,
        Mask
    } faultyField = None;
};

// Four numbers 0..255 separated by ".", nothing else but blanks around them.
bool ParseIPAddress(QByteArrayView text, IPOctets &out);
// The entries the window adds, or the error that keeps it open.
IPEntryResult MakeIPEntries(const IPEntryInput &input);
// How an existing entry shows in the window: One IP for a full mask, else a
// subnet with the matching choice.
IPEntryInput DescribeIPEntry(const QByteArray &entry, const QByteArray &comment);
// The mask of a subnet choice; Custom gives an empty text.
QByteArray SubnetMask(SubnetChoice choice);

// An e-mail entry from the window's fields: blanks around the address are
// removed; an empty field (as typed) is refused with kEMailEmpty in *error.
bool MakeEMailEntry(const QByteArray &addressField, const QByteArray &comment, int position,
                    EMailInfo &out, QByteArray *error);
