#include "DnsClient.h"

#include "ProcessState.h"

#include <QElapsedTimer>

#include <ares.h>
#include <limits>
#include <memory>
#include <mutex>
#include <poll.h>

namespace {
// The online flag is looked at this often while a question waits.
constexpr int kOnlinePollMs = 100;
// Bytes of a DNS message header; anything shorter is not a reply.
constexpr qsizetype kHeaderSize = 12;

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

// Hands the question to c-ares; false when the server or the name is unusable.
bool sendQuery(ares_channel channel, const QByteArray &server, const QByteArray &name, DnsType type,
               Pending &pending)
{
    if (name.isEmpty() || server.trimmed().isEmpty() ||
        ares_set_servers_ports_csv(channel, server.trimmed().constData()) != ARES_SUCCESS)
        return false;
    unsigned char *query = nullptr;
    int queryLength = 0;
    if (ares_create_query(name.constData(), 1 /* IN */, static_cast<int>(type), 0, 1, &query,
                          &queryLength, 0) != ARES_SUCCESS)
        return false;
    ares_send(channel, query, queryLength, onReply, &pending);
    ares_free_string(query);
    return true;
}

// The sockets c-ares waits on, as poll() takes them; their count.
nfds_t socketsToPoll(ares_channel channel, pollfd (&fds)[ARES_GETSOCK_MAXNUM])
{
    ares_socket_t socks[ARES_GETSOCK_MAXNUM];
    const int bits = ares_getsock(channel, socks, ARES_GETSOCK_MAXNUM);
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
    return n;
}

// Waits at most until c-ares's next time-out or the next look at the online
// flag, and lets c-ares handle what arrived (or the time-out).
void processOnce(ares_channel channel, const Pending &pending)
{
    pollfd fds[ARES_GETSOCK_MAXNUM];
    const nfds_t n = socketsToPoll(channel, fds);
    timeval limit{0, kOnlinePollMs * 1000};
    timeval next{};
    const timeval *wait = ares_timeout(channel, &limit, &next);
    const int waitMs = static_cast<int>(wait->tv_sec * 1000 + (wait->tv_usec + 999) / 1000);
    if (poll(fds, n, waitMs) <= 0) {
        ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
        return;
    }
    for (nfds_t i = 0; i < n && !pending.done; ++i) {
        const bool r = fds[i].revents & (POLLIN | POLLERR | POLLHUP);
        const bool w = fds[i].revents & POLLOUT;
        if (r || w)
            ares_process_fd(channel, r ? fds[i].fd : ARES_SOCKET_BAD,
                            w ? fds[i].fd : ARES_SOCKET_BAD);
    }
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
    Pending pending;
    if (!m_channel->ok || !sendQuery(m_channel->channel, server, name, type, pending)) {
        reply.outcome = state.Online ? DnsOutcome::NoReply : DnsOutcome::Offline;
        return reply;
    }
    while (!pending.done) {
        // c-ares keeps its own time-out; this bound only makes sure a question
        // can never outlive it by much, whatever happens inside the library.
        if (clock.elapsed() > m_timeoutMs + kOnlinePollMs) {
            ares_cancel(m_channel->channel);
            reply.outcome = state.Online ? DnsOutcome::NoReply : DnsOutcome::Offline;
            reply.elapsedMs = clock.elapsed();
            return reply;
        }
        if (!state.Online) {
            ares_cancel(m_channel->channel);
            reply.outcome = DnsOutcome::Offline;
            reply.elapsedMs = clock.elapsed();
            return reply;
        }
        processOnce(m_channel->channel, pending);
    }
    reply.elapsedMs = clock.elapsed();
    if (!state.Online) {
        reply.outcome = DnsOutcome::Offline;
    } else if (pending.status == ARES_SUCCESS) {
        reply.outcome = replyOutcome(pending.message);
        if (reply.outcome != DnsOutcome::NoReply)
            reply.message = pending.message;
    } else {
        reply.outcome = DnsOutcome::NoReply;
    }
    return reply;
}

DnsOutcome DnsClient::replyOutcome(const QByteArray &message)
{
    // The header is 12 bytes; RCODE is the low half of its fourth (RFC 1035 4.1.1).
    if (message.size() < kHeaderSize)
        return DnsOutcome::NoReply;
    return (message[3] & 0x0F) == 0 ? DnsOutcome::Answer : DnsOutcome::ErrorReply;
}

QByteArray DnsClient::firstTxtText(const QByteArray &message)
{
    if (message.size() < kHeaderSize || message.size() > std::numeric_limits<int>::max())
        return {};
    ares_txt_ext *first = nullptr;
    if (ares_parse_txt_reply_ext(reinterpret_cast<const unsigned char *>(message.constData()),
                                 int(message.size()), &first) != ARES_SUCCESS)
        return {};
    const std::unique_ptr<ares_txt_ext, void (*)(void *)> owned(first, ares_free_data);
    // The record's data as it came: each string behind its length byte.
    QByteArray text;
    for (const ares_txt_ext *s = first; s && (s == first || !s->record_start); s = s->next) {
        text += char(s->length);
        text += QByteArrayView(s->txt, qsizetype(s->length));
    }
    for (char &c : text) {
        if (static_cast<unsigned char>(c) < 0x20)
            c = '?';
    }
    return text.mid(1);
}
