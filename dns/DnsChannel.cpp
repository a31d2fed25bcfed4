// SPDX-License-Identifier: GPL-3.0-or-later
#include "DnsChannel.h"

#include <QElapsedTimer>

#include <algorithm>
#include <ares.h>
#include <mutex>
#include <poll.h>

namespace {
// A question c-ares has not ended this long after its own time-out is given
// up on: whatever happens inside the library, no question outlives it by much.
constexpr int kGraceMs = 100;

void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}
} // namespace

struct DnsChannel::Question
{
    DnsChannel *owner = nullptr;
    Done done;
    QElapsedTimer clock;
    bool inAres = false;   // c-ares still holds it and will call back
    bool reported = false; // its callback has run (or never will)
    int status = ARES_ETIMEOUT;
    QByteArray message;
    qint64 elapsedMs = 0;
};

struct DnsChannel::Server
{
    ares_channel channel = nullptr;
    bool ok = false;
    ~Server()
    {
        if (ok)
            ares_destroy(channel);
    }
};

namespace {
void onReply(void *arg, int status, int, unsigned char *abuf, int alen)
{
    auto *q = static_cast<DnsChannel::Question *>(arg);
    q->inAres = false;
    q->status = status;
    q->elapsedMs = q->clock.elapsed();
    if (status == ARES_SUCCESS && abuf && alen > 0)
        q->message = QByteArray(reinterpret_cast<const char *>(abuf), alen);
    if (!q->reported)
        q->owner->questionEnded(q);
}
} // namespace

DnsChannel::DnsChannel(int timeoutMs) : m_timeoutMs(timeoutMs > 0 ? timeoutMs : 1)
{
    initLibrary();
}

DnsChannel::~DnsChannel()
{
    cancelAll();
}

DnsChannel::Server *DnsChannel::serverFor(const QByteArray &address)
{
    auto &slot = m_servers[address];
    if (slot)
        return slot.get();
    slot = std::make_unique<Server>();
    ares_options options{};
    // Replies with an error code are handed to us instead of being retried
    // elsewhere: an error reply is an answer for the RBL checks. The socket
    // stays open between lookups (channels are pooled): a new socket per
    // message costs more system calls than the questions themselves.
    options.flags = ARES_FLAG_NOCHECKRESP | ARES_FLAG_NOSEARCH | ARES_FLAG_STAYOPEN;
    options.timeout = m_timeoutMs;
    options.tries = 1;
    options.lookups = const_cast<char *>("b");
    const int mask = ARES_OPT_FLAGS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_LOOKUPS;
    if (ares_init_options(&slot->channel, &options, mask) != ARES_SUCCESS)
        return slot.get();
    slot->ok = true;
    if (ares_set_servers_ports_csv(slot->channel, address.constData()) != ARES_SUCCESS) {
        ares_destroy(slot->channel);
        slot->ok = false;
    }
    return slot.get();
}

void DnsChannel::questionEnded(Question *q)
{
    m_ended.push_back(q);
}

void DnsChannel::send(const QByteArray &server, const QByteArray &name, DnsType type, Done done)
{
    auto owned = std::make_unique<Question>();
    Question *q = owned.get();
    q->owner = this;
    q->done = std::move(done);
    q->clock.start();
    m_questions.push_back(std::move(owned));
    ++m_waiting;
    const QByteArray address = server.trimmed();
    Server *s = name.isEmpty() || address.isEmpty() ? nullptr : serverFor(address);
    unsigned char *query = nullptr;
    int queryLength = 0;
    if (!s || !s->ok ||
        ares_create_query(name.constData(), 1 /* IN */, static_cast<int>(type), 0, 1, &query,
                          &queryLength, 0) != ARES_SUCCESS) {
        m_ended.push_back(q); // unusable: no reply, reported at the next process()
        return;
    }
    q->inAres = true;
    ares_send(s->channel, query, queryLength, onReply, q);
    ares_free_string(query);
}

void DnsChannel::process(int waitMs)
{
    std::vector<pollfd> fds;
    std::vector<ares_channel> owners;
    timeval limit{waitMs / 1000, (waitMs % 1000) * 1000};
    if (!m_ended.empty())
        limit = {0, 0};
    for (const auto &[address, s] : m_servers) {
        if (!s->ok)
            continue;
        ares_socket_t socks[ARES_GETSOCK_MAXNUM];
        const int bits = ares_getsock(s->channel, socks, ARES_GETSOCK_MAXNUM);
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            const bool r = ARES_GETSOCK_READABLE(bits, i);
            const bool w = ARES_GETSOCK_WRITABLE(bits, i);
            if (!r && !w)
                continue;
            fds.push_back({socks[i], static_cast<short>((r ? POLLIN : 0) | (w ? POLLOUT : 0)), 0});
            owners.push_back(s->channel);
        }
        timeval next{};
        limit = *ares_timeout(s->channel, &limit, &next);
    }
    const int wait = static_cast<int>(limit.tv_sec * 1000 + (limit.tv_usec + 999) / 1000);
    const int ready = ::poll(fds.data(), fds.size(), wait);
    for (size_t i = 0; ready > 0 && i < fds.size(); ++i) {
        const bool r = fds[i].revents & (POLLIN | POLLERR | POLLHUP);
        const bool w = fds[i].revents & POLLOUT;
        if (r || w)
            ares_process_fd(owners[i], r ? fds[i].fd : ARES_SOCKET_BAD,
                            w ? fds[i].fd : ARES_SOCKET_BAD);
    }
    // Time-outs of every channel, whether or not its sockets had anything.
    for (const auto &[address, s] : m_servers) {
        if (s->ok)
            ares_process_fd(s->channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
    }
    giveUpOverdue();
    dispatch();
}

void DnsChannel::giveUpOverdue()
{
    for (const auto &q : m_questions) {
        if (q->inAres && !q->reported && q->clock.elapsed() > m_timeoutMs + kGraceMs &&
            std::find(m_ended.begin(), m_ended.end(), q.get()) == m_ended.end())
            m_ended.push_back(q.get());
    }
}

void DnsChannel::dispatch()
{
    std::vector<Question *> ended;
    ended.swap(m_ended);
    for (Question *q : ended) {
        if (q->reported)
            continue;
        q->reported = true;
        --m_waiting;
        DnsReply reply;
        reply.elapsedMs = q->inAres ? q->clock.elapsed() : q->elapsedMs;
        if (!q->inAres && q->status == ARES_SUCCESS) {
            reply.outcome = DnsClient::replyOutcome(q->message);
            if (reply.outcome != DnsOutcome::NoReply)
                reply.message = q->message;
        }
        const Done done = std::move(q->done);
        if (done)
            done(reply);
    }
    std::erase_if(m_questions, [](const auto &q) { return q->reported && !q->inAres; });
}

void DnsChannel::cancelAll()
{
    for (const auto &[address, s] : m_servers) {
        if (s->ok)
            ares_cancel(s->channel);
    }
    // c-ares has called every question back by now; none of them is reported.
    m_ended.clear();
    m_questions.clear();
    m_waiting = 0;
}
