// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One DNS question to one server over UDP, on c-ares, answered within a time-out.
// The client tells a server that replied with an error from one that did not
// reply at all, which the RBL checks need and a resolver library hides.
#include <QByteArray>
#include <QByteArrayList>

#include <functional>
#include <memory>
#include <optional>

enum class DnsType
{
    A = 1,
    NS = 2,
    SOA = 6,
    TXT = 16
};

// How a DNS question ended. For one reply: Answer is RCODE 0 whatever records
// it carries, ErrorReply another RCODE (NXDOMAIN, SERVFAIL, REFUSED...). For a
// whole RBL question (askDns): Answer means listed (A) or served (NS, SOA),
// ErrorReply not listed or not served.
enum class DnsOutcome
{
    Answer,
    ErrorReply,
    NoReply, // nothing within the time-out, or the server is unusable
    Offline  // the machine went offline while waiting
};

struct DnsReply
{
    DnsOutcome outcome = DnsOutcome::NoReply;
    QByteArray message; // the reply as received, with Answer and ErrorReply
    qint64 elapsedMs = 0;
};

class DnsChannel;
struct ProcessState;

class DnsClient
{
public:
    // A question waits no longer than the machine stays online (state's flag);
    // state must outlive the client.
    DnsClient(int timeoutMs, const ProcessState &state);
    ~DnsClient();
    DnsClient(const DnsClient &) = delete;
    DnsClient &operator=(const DnsClient &) = delete;

    // server: an IPv4 address, optionally ":port" (53 otherwise).
    DnsReply ask(const QByteArray &server, const QByteArray &name, DnsType type);
    // Drives the channel until done() holds; false (with every question
    // dropped) when the machine went offline first.
    bool waitUntil(const std::function<bool()> &done);
    DnsChannel &channel() { return *m_channel; }
    const ProcessState &state() const { return m_state; }

    // How a server's bytes count: NoReply when they are too short to be a DNS
    // message, else Answer or ErrorReply by the header's RCODE.
    static DnsOutcome replyOutcome(const QByteArray &message);
    // The listing text of a reply: the first TXT record's data with every byte
    // below 0x20 made "?" and the leading length byte dropped; empty without one
    // or when the reply does not parse.
    static QByteArray firstTxtText(const QByteArray &message);
    // The addresses of the A records of a reply that answer the question (its
    // name or where its CNAMEs lead), as a.b.c.d; empty when there is none (a
    // NODATA reply, a CNAME chain that ends nowhere or loops). Nothing when the
    // reply does not parse: records counted beyond its end, a name that loops.
    static std::optional<QByteArrayList> aAddresses(const QByteArray &message);

private:
    const ProcessState &m_state;
    std::unique_ptr<DnsChannel> m_channel;
};
