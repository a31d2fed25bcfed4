// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Many DNS questions at once on the thread that owns the channel: one c-ares
// channel per DNS server asked (c-ares cannot change a channel's server while
// questions wait), all waited on by one poll(). The owner drives it with
// process(); replies and time-outs reach the questions' callbacks from there.
#include "DnsClient.h"

#include <QByteArray>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class DnsChannel
{
public:
    using Done = std::function<void(const DnsReply &)>;

    // timeoutMs: how long one question waits for its reply.
    explicit DnsChannel(int timeoutMs);
    ~DnsChannel();
    DnsChannel(const DnsChannel &) = delete;
    DnsChannel &operator=(const DnsChannel &) = delete;

    int timeoutMs() const { return m_timeoutMs; }

    // Sends a question to server (an IPv4 address, optionally ":port"). done is
    // called once, from a later process(): with the reply, or NoReply after the
    // time-out (at once when the server or the name is unusable).
    void send(const QByteArray &server, const QByteArray &name, DnsType type, Done done);
    // Waits at most waitMs for replies and time-outs, then calls the callbacks
    // of the questions that ended. Callbacks may send further questions.
    void process(int waitMs);
    // Questions whose callback is still due.
    int waiting() const { return m_waiting; }
    // Drops every question without calling its callback: the channel is ready
    // for the next owner.
    void cancelAll();

    // For the c-ares callback: q has ended and its callback is due.
    struct Question;
    void questionEnded(Question *q);

private:
    struct Server;
    Server *serverFor(const QByteArray &server);
    void dispatch();
    void giveUpOverdue();

    int m_timeoutMs;
    std::map<QByteArray, std::unique_ptr<Server>> m_servers;
    // Every question c-ares has not called back yet, and those whose callback
    // is due; each is freed once both have happened.
    std::vector<std::unique_ptr<Question>> m_questions;
    std::vector<Question *> m_ended;
    int m_waiting = 0;
};
