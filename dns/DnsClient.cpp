// SPDX-License-Identifier: GPL-3.0-or-later
#include "DnsClient.h"

#include "ProcessState.h"

#include "DnsChannel.h"

#include <ares.h>
#include <arpa/inet.h>
#include <limits>
#include <memory>
#include <netdb.h>
#include <optional>

namespace {
// The online flag is looked at this often while a question waits.
constexpr int kOnlinePollMs = 100;
// Bytes of a DNS message header; anything shorter is not a reply.
constexpr qsizetype kHeaderSize = 12;
} // namespace

DnsClient::DnsClient(int timeoutMs, const ProcessState &state)
    : m_state(state), m_channel(std::make_unique<DnsChannel>(timeoutMs))
{
}

DnsClient::~DnsClient() = default;

bool DnsClient::waitUntil(const std::function<bool()> &done)
{
    while (!done()) {
        if (!m_state.Online) {
            m_channel->cancelAll();
            return false;
        }
        m_channel->process(kOnlinePollMs);
    }
    return true;
}

DnsReply DnsClient::ask(const QByteArray &server, const QByteArray &name, DnsType type)
{
    std::optional<DnsReply> got;
    m_channel->send(server, name, type, [&got](const DnsReply &r) { got = r; });
    DnsReply reply;
    if (!waitUntil([&got] { return got.has_value(); }) || !m_state.Online) {
        reply.outcome = DnsOutcome::Offline;
        if (got)
            reply.elapsedMs = got->elapsedMs;
        return reply;
    }
    return *got;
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

std::optional<QByteArrayList> DnsClient::aAddresses(const QByteArray &message)
{
    if (message.size() < kHeaderSize || message.size() > std::numeric_limits<int>::max())
        return std::nullopt;
    // More records than a blacklist ever answers with are not looked at.
    constexpr int kMostRecords = 16;
    ares_addrttl records[kMostRecords];
    int count = kMostRecords;
    const int status =
        ares_parse_a_reply(reinterpret_cast<const unsigned char *>(message.constData()),
                           int(message.size()), nullptr, records, &count);
    if (status == ARES_ENODATA)
        return QByteArrayList();
    if (status != ARES_SUCCESS)
        return std::nullopt;
    QByteArrayList out;
    for (int i = 0; i < count; ++i) {
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &records[i].ipaddr, text, sizeof text))
            out.append(QByteArray(text));
    }
    return out;
}
