// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The upper bound of a whole connector session: once its grace time is over
// it must have moved, on average, at least the minimum rate. The idle time-out
// alone lets a server that sends a byte a second hold a session (and, checking
// one account after another, every other account) for ever.
#include <QtGlobal>

#include <optional>

namespace SessionBound {

// The time, in milliseconds from the session's start, by which a session that
// has moved `moved` bytes must have ended: the grace time plus what those
// bytes take at minRateKiB KiB a second. None when minRateKiB is 0 (no bound).
[[nodiscard]] std::optional<qint64> limitMs(qint64 moved, int minRateKiB, int graceSeconds);

} // namespace SessionBound
