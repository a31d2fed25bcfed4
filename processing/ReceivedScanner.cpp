// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReceivedScanner.h"

#include <algorithm>

QList<RelayAddress> RelayAddresses(QByteArrayView line)
{
    QList<RelayAddress> found;
    static constexpr QByteArrayView kReceived = "Received: ";
    if (line.size() < kReceived.size() ||
        qstrnicmp(line.data(), kReceived.data(), kReceived.size()) != 0)
        return found;
    const qsizetype from = line.indexOf(QByteArrayView("from "));
    if (from < 0)
        return found;
    const char *end = line.data() + line.size();
    const char *p = line.data() + from + 5;
    while (p < end) {
        if (*p < '0' || *p > '9') {
            ++p;
            continue;
        }
        const char *cursor = p;
        IPOctets o{};
        if (!ReadQuad(cursor, end, o)) {
            ++p;
            continue;
        }
        // A quad moves the scan eight characters on, whether or not it is an
        // address, so its own tail is scanned again.
        p += std::min<qsizetype>(8, end - p);
        if (std::all_of(o.begin(), o.end(), [](int n) { return n >= 0 && n <= 255; })) {
            RelayAddress a;
            a.octets = o;
            for (size_t k = 0; k < 4; ++k)
                a.text += (k ? "." : "") + QByteArray::number(o[k]);
            found.append(a);
        }
    }
    return found;
}
