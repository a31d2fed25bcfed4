// SPDX-License-Identifier: GPL-3.0-or-later
#include "SessionBound.h"

#include <algorithm>

namespace SessionBound {

std::optional<qint64> limitMs(qint64 moved, int minRateKiB, int graceSeconds)
{
    if (minRateKiB <= 0)
        return std::nullopt;
    const qint64 bytesPerSecond = qint64(minRateKiB) * 1024;
    // Bytes times 1000 overflows only past 9 PB; a session never moves that.
    const qint64 forBytes = std::max<qint64>(moved, 0) * 1000 / bytesPerSecond;
    return qint64(std::max(graceSeconds, 0)) * 1000 + forBytes;
}

} // namespace SessionBound
