// SPDX-License-Identifier: GPL-3.0-or-later
#include "LoginThrottle.h"

#include "Charset.h"

#include <QElapsedTimer>

#include <algorithm>

namespace {
// Doublings until the longest wait is reached; more failures change nothing.
constexpr int kMostDoublings = 16;
} // namespace

// Turns repeated failed logins into growing waits, kept per client and login name. failed() counts
// a failure and sets the pair's release time, waitMs() reads what is left of it, and succeeded()
// drops the pair. All times come from the same clock, so they can be compared.
LoginThrottle::LoginThrottle(Clock clock) : m_clock(std::move(clock))
{
    if (!m_clock) {
        m_clock = [timer = std::make_shared<QElapsedTimer>()] {
            if (!timer->isValid())
                timer->start();
            return timer->elapsed();
        };
    }
}

QByteArray LoginThrottle::key(const QByteArray &client, const QByteArray &login)
{
    // The line feed keeps the two parts from running together.
    return client + '\n' + Charset::toWin1251(Charset::fromWin1251(login).toCaseFolded());
}

qint64 LoginThrottle::waitMs(const QByteArray &client, const QByteArray &login) const
{
    const auto it = m_pairs.find(key(client, login));
    if (it == m_pairs.end())
        return 0;
    return std::max<qint64>(0, it->second.releaseAt - now());
}

qint64 LoginThrottle::failed(const QByteArray &client, const QByteArray &login)
{
    const qint64 at = now();
    const QByteArray k = key(client, login);
    // Room is made before the insertion: a new pair, its lastFailure still 0, could be evicted as
    // the oldest, leaving p dangling.
    if (!m_pairs.contains(k))
        makeRoom(at);
    Pair &p = m_pairs[k];
    if (p.failures > 0 && at - p.lastFailure > kForgetMs)
        p = {};
    p.failures = std::min(p.failures + 1, kMostDoublings + 1);
    // Failures 1, 2 and 5 give 1, 2 and 16 s; the sixth would give 32 s and is cut to 30. The
    // capped count keeps the shift from overflowing.
    const qint64 delay = std::min(kFirstDelayMs << (p.failures - 1), kLongestDelayMs);
    p.lastFailure = at;
    p.releaseAt = at + delay;
    return delay;
}

void LoginThrottle::succeeded(const QByteArray &client, const QByteArray &login)
{
    m_pairs.erase(key(client, login));
}

void LoginThrottle::makeRoom(qint64 now)
{
    if (m_pairs.size() < kMaxPairs)
        return;
    std::erase_if(m_pairs, [now](const auto &entry) {
        return entry.second.releaseAt <= now && now - entry.second.lastFailure > kForgetMs;
    });
    if (m_pairs.size() < kMaxPairs)
        return;
    // Nothing had expired, so even a pair still waiting may go.
    const auto oldest =
        std::min_element(m_pairs.begin(), m_pairs.end(), [](const auto &a, const auto &b) {
            return a.second.lastFailure < b.second.lastFailure;
        });
    m_pairs.erase(oldest);
}
