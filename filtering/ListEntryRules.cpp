// SPDX-License-Identifier: GPL-3.0-or-later
#include "ListEntryRules.h"

namespace {

// Checks what was typed for a list entry and turns it into the stored "address/mask" text, and
// back into window fields for editing. ParseIPAddress() decides on each dotted field; the address
// then becomes a 32-bit number and is written out again from it, so that stored entries have one
// spelling. A refusal comes back as an error text with the field at fault, and without entries.
QByteArray quadText(quint32 a)
{
    return QByteArray::number(a >> 24) + '.' + QByteArray::number((a >> 16) & 0xff) + '.' +
           QByteArray::number((a >> 8) & 0xff) + '.' + QByteArray::number(a & 0xff);
}

quint32 toNumber(const IPOctets &o)
{
    return (quint32(o[0]) << 24) | (quint32(o[1]) << 16) | (quint32(o[2]) << 8) | quint32(o[3]);
}

const QByteArray kFullMask = QByteArrayLiteral("255.255.255.255");

} // namespace

bool ParseIPAddress(QByteArrayView text, IPOctets &out)
{
    const QByteArray t = text.toByteArray().trimmed();
    const char *p = t.constData();
    const char *end = p + t.size();
    if (!ReadQuad(p, end, out) || p != end)
        return false;
    for (int o : out) {
        if (o < 0 || o > 255)
            return false;
    }
    // A sign or inner blanks pass sscanf but are no address.
    for (char c : t) {
        if (c != '.' && (c < '0' || c > '9'))
            return false;
    }
    return true;
}

QByteArray SubnetMask(SubnetChoice choice)
{
    switch (choice) {
    case SubnetChoice::ClassA:
        return PrefixToMask(8);
    case SubnetChoice::ClassB:
        return PrefixToMask(16);
    case SubnetChoice::ClassC:
        return PrefixToMask(24);
    // The empty text tells MakeIPEntries() to take the mask from the typed field.
    case SubnetChoice::Custom:
        break;
    }
    return {};
}

IPEntryResult MakeIPEntries(const IPEntryInput &in)
{
    IPEntryResult r;
    r.comment = in.comment.left(kMaxCommentLength);
    IPOctets first{};
    if (!ParseIPAddress(in.address, first)) {
        r.error = kNotAnIp;
        r.faultyField = IPEntryResult::Address;
        return r;
    }
    switch (in.kind) {
    case IPEntryKind::OneIP:
        r.entries.append(quadText(toNumber(first)) + '/' + kFullMask);
        break;
    case IPEntryKind::Subnet: {
        QByteArray mask = SubnetMask(in.subnet);
        IPOctets m{};
        // A class choice wins over the typed mask. With useCIDR, a prefix that is no number or out
        // of range leaves mask empty and is refused below; it is not tried as a dotted mask.
        if (mask.isEmpty() && in.useCIDR) {
            bool ok = false;
            const int prefix = in.mask.trimmed().toInt(&ok);
            if (ok && prefix >= 0 && prefix <= 32)
                mask = PrefixToMask(prefix);
        } else if (mask.isEmpty() && ParseIPAddress(in.mask, m)) {
            mask = quadText(toNumber(m));
        }
        if (mask.isEmpty()) {
            r.error = kNotAMask;
            r.faultyField = IPEntryResult::Mask;
            return r;
        }
        r.entries.append(quadText(toNumber(first)) + '/' + mask);
        break;
    }
    case IPEntryKind::Range: {
        IPOctets last{};
        if (!ParseIPAddress(in.lastAddress, last)) {
            r.error = kNotAnIp;
            r.faultyField = IPEntryResult::LastAddress;
            return r;
        }
        const quint32 a = toNumber(first), b = toNumber(last);
        if (a > b)
            break; // an empty range adds nothing
        // The difference is one less than the number of addresses, so 65535 still passes and makes
        // 65536 entries. Comparing b - a + 1 instead would wrap to 0 for the whole address space.
        if (b - a >= kMaxRangeEntries) {
            r.error = kRangeTooLarge;
            r.faultyField = IPEntryResult::LastAddress;
            return r;
        }
        r.entries.reserve(qsizetype(b - a) + 1);
        // The end is tested after the append because x <= b would hold forever when b is
        // 255.255.255.255.
        for (quint32 x = a;; ++x) {
            r.entries.append(quadText(x) + '/' + kFullMask);
            if (x == b)
                break;
        }
        break;
    }
    }
    return r;
}

IPEntryInput DescribeIPEntry(const QByteArray &entry, const QByteArray &comment)
{
    IPEntryInput in;
    in.comment = comment;
    const qsizetype slash = entry.indexOf('/');
    in.address = slash < 0 ? entry : entry.left(slash);
    in.mask = slash < 0 ? QByteArray() : entry.mid(slash + 1);
    if (in.mask == kFullMask) {
        in.kind = IPEntryKind::OneIP;
        return in;
    }
    in.kind = IPEntryKind::Subnet;
    // A mask equal to none of the three leaves the default, Custom, with its text in in.mask.
    for (SubnetChoice c : {SubnetChoice::ClassA, SubnetChoice::ClassB, SubnetChoice::ClassC}) {
        if (in.mask == SubnetMask(c))
            in.subnet = c;
    }
    return in;
}

bool MakeEMailEntry(const QByteArray &addressField, const QByteArray &comment, int position,
                    EMailInfo &out, QByteArray *error)
{
    if (addressField.isEmpty()) {
        if (error)
            *error = kEMailEmpty;
        return false;
    }
    out.Address = addressField.trimmed();
    out.Comment = comment.left(kMaxCommentLength);
    // Any position other than To is stored as From.
    out.Position = position == EMailInfo::To ? EMailInfo::To : EMailInfo::From;
    return true;
}
