// SPDX-License-Identifier: GPL-3.0-or-later
#include "DnsAsk.h"

#include "DNSCacheClass.h"
#include "DnsChannel.h"
#include "ProcessState.h"
#include "RBLServersClass.h"
#include "Translation.h"

#include <optional>

namespace {
// The reasons an answer is no listing, as the log lines write them.
constexpr char kOutsideLoopback[] = "outside 127.0.0.0/8";
// notAListingText() recognises this reason by its address, not its text, so notAListing() has to
// return this very array.
constexpr char kQueryRefused[] = "query refused";
using AskDone = std::function<void(const DnsAskResult &)>;

// A listing found just as the machine went offline is not trusted.
DnsOutcome listedUnlessOffline(const ProcessState &state)
{
    return state.Online ? DnsOutcome::Answer : DnsOutcome::Offline;
}

// The last step of an A question. The A reply has already shown a listing, so even an error reply
// here counts as listed, just without text.
void onTxt(const DnsReply &txt, const ProcessState &state, const QByteArray &name,
           ZoneStatistics *statistics, DNSCacheClass *cache, const AskDone &done)
{
    switch (txt.outcome) {
    case DnsOutcome::Offline:
        done({DnsOutcome::Offline, {}, {}});
        return;
    case DnsOutcome::NoReply:
        // Nothing is cached, so the next question about this name goes to the server again.
        if (statistics)
            statistics->addError();
        done({DnsOutcome::NoReply, {}, {}});
        return;
    case DnsOutcome::ErrorReply:
        if (statistics)
            statistics->addTxt(txt.elapsedMs);
        // "0" with nothing behind it is a listing without text; askLater() later turns it into
        // Answer with an empty text.
        if (cache)
            cache->add(name, "0");
        done({listedUnlessOffline(state), {}, {}});
        return;
    case DnsOutcome::Answer:
        break;
    }
    const QByteArray text = DnsClient::firstTxtText(txt.message);
    if (statistics)
        statistics->addTxt(txt.elapsedMs);
    if (cache)
        cache->add(name, "0" + text);
    done({listedUnlessOffline(state), text, {}});
}

// What an A reply means; nothing when it is a listing whose text is still to
// be asked for.
std::optional<DnsAskResult> onA(const DnsReply &reply, const QByteArray &name,
                                ZoneStatistics *statistics, DNSCacheClass *cache)
{
    if (reply.outcome == DnsOutcome::Offline)
        return DnsAskResult{DnsOutcome::Offline, {}, {}};
    if (reply.outcome == DnsOutcome::NoReply) {
        if (statistics)
            statistics->addError();
        return DnsAskResult{DnsOutcome::NoReply, {}, {}};
    }
    // Any reply counts with its time, even one that is found unusable further down and then adds
    // an error as well.
    if (statistics)
        statistics->addA(reply.elapsedMs);
    if (reply.outcome == DnsOutcome::ErrorReply) {
        // "1" stands for not listed and comes back from the cache as ErrorReply.
        if (cache)
            cache->add(name, "1");
        return DnsAskResult{DnsOutcome::ErrorReply, {}, {}};
    }
    const std::optional<QByteArrayList> addresses = DnsClient::aAddresses(reply.message);
    if (!addresses) {
        // A reply that does not parse says nothing: a failed question, never
        // cached, as one without a reply.
        if (statistics)
            statistics->addError();
        return DnsAskResult{DnsOutcome::NoReply, {}, {}};
    }
    if (addresses->isEmpty()) {
        // No A record for the name (NODATA, a CNAME leading nowhere): the name
        // is not listed, as with an error reply.
        if (cache)
            cache->add(name, "1");
        return DnsAskResult{DnsOutcome::ErrorReply, {}, {}};
    }
    for (const QByteArray &address : *addresses) {
        if (notAListing(address)) {
            // A failed question, never cached: the next one may be answered.
            if (statistics)
                statistics->addError();
            return DnsAskResult{DnsOutcome::NoReply, {}, address};
        }
    }
    // Every address is a listing, which tells askLater() to go on with the TXT question.
    return std::nullopt;
}

// Chains the steps of a question: cache, A, then TXT for a listing. Each path ends in one call of
// done, unless the channel drops its questions through cancelAll(); then done is never called.
void askLater(DnsChannel &channel, const ProcessState &state, const QByteArray &server,
              const QByteArray &name, DnsType type, ZoneStatistics *statistics,
              DNSCacheClass *cache, AskDone done)
{
    // Other types are a single question that touches neither the cache nor the statistics.
    if (type != DnsType::A) {
        channel.send(server, name, type, [done = std::move(done)](const DnsReply &r) {
            done({r.outcome, {}, {}});
        });
        return;
    }
    if (cache) {
        if (const auto answer = cache->lookup(name)) {
            // The first character is the verdict, the rest the text: "0spam source" gives Answer
            // with "spam source", "1" gives ErrorReply with an empty text.
            done({answer->startsWith('0') ? DnsOutcome::Answer : DnsOutcome::ErrorReply,
                  answer->mid(1),
                  {}});
            return;
        }
    }
    // The names are captured by value because the reply comes after this call has returned;
    // channel, state, statistics and cache must still exist then. The lambda is mutable so that
    // done can be moved on into the TXT question.
    channel.send(server, name, DnsType::A,
                 [&channel, &state, server, name, statistics, cache,
                  done = std::move(done)](const DnsReply &a) mutable {
                     if (const auto ended = onA(a, name, statistics, cache)) {
                         done(*ended);
                         return;
                     }
                     // Runs inside the channel's process(), which allows callbacks to send further
                     // questions.
                     channel.send(server, name, DnsType::TXT,
                                  [&state, name, statistics, cache,
                                   done = std::move(done)](const DnsReply &txt) {
                                      onTxt(txt, state, name, statistics, cache, done);
                                  });
                 });
}
} // namespace

const char *notAListing(const QByteArray &address)
{
    if (!address.startsWith("127."))
        return kOutsideLoopback;
    if (address.startsWith("127.255.255.")) {
        bool ok = false;
        const int last = address.mid(12).toInt(&ok);
        if (ok && last >= 252 && last <= 255)
            return kQueryRefused;
    }
    return nullptr;
}

QByteArray notAListingText(const QByteArray &address)
{
    const char *why = notAListing(address);
    if (!why)
        return {};
    if (why == kQueryRefused)
        return TrOther(kQueryRefused);
    return TrOther(kOutsideLoopback);
}

// The callback writes to a local variable. That holds because waitUntil() returns only after it
// has run or after all questions were dropped.
DnsAskResult askDns(DnsClient &client, const QByteArray &server, const QByteArray &name,
                    DnsType type, ZoneStatistics *statistics, DNSCacheClass *cache)
{
    std::optional<DnsAskResult> got;
    askLater(client.channel(), client.state(), server, name, type, statistics, cache,
             [&got](const DnsAskResult &r) { got = r; });
    // waitUntil() tests the condition before the online flag, so a cached answer is returned even
    // while offline. Going offline drops every question on this client's channel, including those
    // from askDnsLater().
    if (!client.waitUntil([&got] { return got.has_value(); }))
        return {DnsOutcome::Offline, {}, {}};
    return *got;
}

// As done may run before this returns, whatever it uses must be ready before the call.
void askDnsLater(DnsChannel &channel, const ProcessState &state, const QByteArray &server,
                 const QByteArray &name, DnsType type, ZoneStatistics *statistics,
                 DNSCacheClass *cache, std::function<void(const DnsAskResult &)> done)
{
    askLater(channel, state, server, name, type, statistics, cache, std::move(done));
}
