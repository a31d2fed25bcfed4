// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The commands of a POP3 client session sent and not answered yet, oldest
// first (replies come in the order the commands went out), with what they
// hold in flight: headers asked for, bodies and their listed bytes.
#include "ConnectorPhase.h"

#include <QtGlobal>
#include <algorithm>
#include <deque>

class PipelineWindow
{
public:
    // With a server that takes pipelined commands (RFC 2449 PIPELINING):
    // commands in flight at most, so that a break or a stop has little to
    // drain. Without it one command at a time.
    static constexpr int kMaxInFlight = 32;

    struct Awaited
    {
        ConnectorPhase phase = ConnectorPhase::Idle;
        int number = 0;  // the message of TOP, RETR and DELE
        qint64 size = 0; // RETR: the listed size, counted against free space
    };

    void setPipelining(bool on) { m_pipelining = on; }
    bool pipelining() const { return m_pipelining; }
    int limit() const { return m_pipelining ? kMaxInFlight : 1; }
    // No further command may go out before a reply comes.
    bool full() const { return count() >= limit(); }

    bool isEmpty() const { return m_awaited.empty(); }
    int count() const { return int(m_awaited.size()); }
    const Awaited &oldest() const { return m_awaited.front(); }
    bool awaits(ConnectorPhase phase) const
    {
        return std::any_of(m_awaited.begin(), m_awaited.end(),
                           [phase](const Awaited &a) { return a.phase == phase; });
    }
    int headersInFlight() const { return m_headers; }
    int bodiesInFlight() const { return m_bodies; }
    qint64 bodyBytesInFlight() const { return m_bodyBytes; }

    void push(const Awaited &sent)
    {
        m_awaited.push_back(sent);
        count(sent, +1);
    }
    // The oldest command's reply has been taken.
    Awaited pop()
    {
        const Awaited done = m_awaited.front();
        m_awaited.pop_front();
        count(done, -1);
        return done;
    }
    // The connection is gone: nothing is awaited any more. Whether the server
    // pipelines stays known.
    void clear()
    {
        m_awaited.clear();
        m_headers = m_bodies = 0;
        m_bodyBytes = 0;
    }

private:
    void count(const Awaited &a, int sign)
    {
        if (a.phase == ConnectorPhase::Top)
            m_headers += sign;
        if (a.phase == ConnectorPhase::Retr) {
            m_bodies += sign;
            m_bodyBytes += sign * a.size;
        }
    }

    std::deque<Awaited> m_awaited;
    int m_headers = 0;
    int m_bodies = 0;
    qint64 m_bodyBytes = 0;
    bool m_pipelining = false;
};
