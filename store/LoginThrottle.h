// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Failed logins at the local server, per client address and login name: after
// each failure the answers for that pair wait longer (1 s, doubling up to
// 30 s), so that a password cannot be guessed at thousands of tries a second.
// A success forgets the pair, and so does a quiet spell; other names and other
// addresses are never held up. Plain logic: the clock is given (tests pass
// their own), and the caller decides what waiting means.
#include <QByteArray>

#include <functional>
#include <map>

class LoginThrottle
{
public:
    // The first failure's wait; each further one doubles it ...
    static constexpr qint64 kFirstDelayMs = 1000;
    // ... up to this: long enough to make guessing hopeless, short enough for
    // a person who mistyped a few times.
    static constexpr qint64 kLongestDelayMs = 30000;
    // A pair without a failure for this long starts again at the first wait.
    static constexpr qint64 kForgetMs = 15 * 60 * 1000;
    // Pairs kept at most, so that a client trying many names cannot grow the
    // table without bound; the pair failed longest ago goes first.
    static constexpr size_t kMaxPairs = 4096;

    // Monotonic milliseconds.
    using Clock = std::function<qint64()>;
    // Without a clock, a steady clock of the process.
    explicit LoginThrottle(Clock clock = {});

    qint64 now() const { return m_clock(); }
    // How long an attempt of the pair must wait before it is checked; 0: now.
    qint64 waitMs(const QByteArray &client, const QByteArray &login) const;
    // A failed attempt; returns how long its answer (and the pair's next
    // attempt) waits.
    qint64 failed(const QByteArray &client, const QByteArray &login);
    void succeeded(const QByteArray &client, const QByteArray &login);
    size_t pairCount() const { return m_pairs.size(); }

private:
    struct Pair
    {
        int failures = 0;
        qint64 lastFailure = 0;
        qint64 releaseAt = 0;
    };
    // Login names compare without regard to letter case, as logins do.
    static QByteArray key(const QByteArray &client, const QByteArray &login);
    void makeRoom(qint64 now);

    Clock m_clock;
    std::map<QByteArray, Pair> m_pairs;
};
