#include "DnsClient.h"

#include "ProcessState.h"

#include <QElapsedTimer>

#include <ares.h>
#include <mutex>
#include <poll.h>

namespace {
// The online flag is looked at this often while a question waits.
constexpr int kOnlinePollMs = 100;

void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

struct Pending
{
    bool done = false;
    int status = ARES_ETIMEOUT;
    QByteArray message;
};

void onReply(void *arg, int status, int, unsigned char *abuf, int alen)
{
    auto *p = static_cast<Pending *>(arg);
    p->done = true;
    p->status = status;
    if (status == ARES_SUCCESS && abuf && alen > 0)
        p->message = QByteArray(reinterpret_cast<const char *>(abuf), alen);
}

// Skips a possibly compressed name; -1 when it runs past the end.
qsizetype skipName(const QByteArray &m, qsizetype at)
{
    while (at < m.size()) {
        const auto len = static_cast<unsigned char>(m[at]);
        if ((len & 0xC0) == 0xC0)
            return at + 2 <= m.size() ? at + 2 : -1;
        if (len == 0)
            return at + 1;
        at += 1 + len;
    }
    return -1;
}

int be16(const QByteArray &m, qsizetype at)
{
    return (static_cast<unsigned char>(m[at]) << 8) | static_cast<unsigned char>(m[at + 1]);
}
} // namespace

struct DnsClient::Channel
{
    ares_channel channel = nullptr;
    bool ok = false;
};

DnsClient::DnsClient(int timeoutMs)
    : m_timeoutMs(timeoutMs > 0 ? timeoutMs : 1), m_channel(new Channel)
{
    initLibrary();
    ares_options options{};
    // Replies with an error code are handed to us instead of being retried
    // elsewhere: an error reply is an answer for the RBL checks.
    options.flags = ARES_FLAG_NOCHECKRESP | ARES_FLAG_NOSEARCH;
    options.timeout = m_timeoutMs;
    options.tries = 1;
    options.lookups = const_cast<char *>("b");
    const int mask = ARES_OPT_FLAGS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_LOOKUPS;
    m_channel->ok = ares_init_options(&m_channel->channel, &options, mask) == ARES_SUCCESS;
}

DnsClient::~DnsClient()
{
    if (m_channel->ok)
        ares_destroy(m_channel->channel);
}

DnsReply DnsClient::ask(const QByteArray &server, const QByteArray &name, DnsType type)
{
    DnsReply reply;
    ProcessState &state = ProcessState::instance();
    QElapsedTimer clock;
    clock.start();
    if (!m_channel->ok || name.isEmpty() || server.trimmed().isEmpty() ||
        ares_set_servers_ports_csv(m_channel->channel, server.trimmed().constData()) !=
            ARES_SUCCESS) {
        reply.kind = state.Online ? DnsReply::NoReply : DnsReply::Offline;
        return reply;
    }
    unsigned char *query = nullptr;
    int queryLength = 0;
    if (ares_create_query(name.constData(), 1 /* IN */, static_cast<int>(type), 0, 1, &query,
                          &queryLength, 0) != ARES_SUCCESS) {
        reply.kind = state.Online ? DnsReply::NoReply : DnsReply::Offline;
        return reply;
    }
    Pending pending;
    ares_send(m_channel->channel, query, queryLength, onReply, &pending);
    ares_free_string(query);

    while (!pending.done) {
        // c-ares keeps its own time-out; this bound only makes sure a question
        // can never outlive it by much, whatever happens inside the library.
        if (clock.elapsed() > m_timeoutMs + kOnlinePollMs) {
            ares_cancel(m_channel->channel);
            reply.kind = state.Online ? DnsReply::NoReply : DnsReply::Offline;
            reply.elapsedMs = clock.elapsed();
            return reply;
        }
        if (!state.Online) {
            ares_cancel(m_channel->channel);
            reply.kind = DnsReply::Offline;
            reply.elapsedMs = clock.elapsed();
            return reply;
        }
        ares_socket_t socks[ARES_GETSOCK_MAXNUM];
        const int bits = ares_getsock(m_channel->channel, socks, ARES_GETSOCK_MAXNUM);
        pollfd fds[ARES_GETSOCK_MAXNUM];
        nfds_t n = 0;
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            const bool r = ARES_GETSOCK_READABLE(bits, i);
            const bool w = ARES_GETSOCK_WRITABLE(bits, i);
            if (!r && !w)
                continue;
            fds[n].fd = socks[i];
            fds[n].events = static_cast<short>((r ? POLLIN : 0) | (w ? POLLOUT : 0));
            fds[n].revents = 0;
            ++n;
        }
        timeval limit{0, kOnlinePollMs * 1000};
        timeval next{};
        const timeval *wait = ares_timeout(m_channel->channel, &limit, &next);
        const int waitMs = static_cast<int>(wait->tv_sec * 1000 + (wait->tv_usec + 999) / 1000);
        const int ready = poll(fds, n, waitMs);
        if (ready <= 0) {
            ares_process_fd(m_channel->channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
            continue;
        }
        for (nfds_t i = 0; i < n && !pending.done; ++i) {
            const bool r = fds[i].revents & (POLLIN | POLLERR | POLLHUP);
            const bool w = fds[i].revents & POLLOUT;
            if (r || w)
                ares_process_fd(m_channel->channel, r ? fds[i].fd : ARES_SOCKET_BAD,
                                w ? fds[i].fd : ARES_SOCKET_BAD);
        }
    }
    reply.elapsedMs = clock.elapsed();
    if (!state.Online) {
        reply.kind = DnsReply::Offline;
    } else if (pending.status == ARES_SUCCESS && pending.message.size() >= 12) {
        reply.message = pending.message;
        reply.kind = (pending.message[3] & 0x0F) == 0 ? DnsReply::Answer : DnsReply::ErrorReply;
    } else {
        reply.kind = DnsReply::NoReply;
    }
    return reply;
}

QByteArray DnsClient::firstTxtText(const QByteArray &m)
{
    if (m.size() < 12)
        return {};
    const int questions = be16(m, 4);
    const int answers = be16(m, 6);
    qsizetype at = 12;
    for (int i = 0; i < questions; ++i) {
        at = skipName(m, at);
        if (at < 0 || at + 4 > m.size())
            return {};
        at += 4;
    }
    for (int i = 0; i < answers; ++i) {
        at = skipName(m, at);
        if (at < 0 || at + 10 > m.size())
            return {};
        const int type = be16(m, at);
        const int length = be16(m, at + 8);
        at += 10;
        if (at + length > m.size())
            return {};
        if (type == static_cast<int>(DnsType::TXT)) {
            QByteArray text = m.mid(at, length);
            for (char &c : text) {
                if (static_cast<unsigned char>(c) < 0x20)
                    c = '?';
            }
            return text.mid(1);
        }
        at += length;
    }
    return {};
}
