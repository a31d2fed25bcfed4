// SPDX-License-Identifier: GPL-3.0-or-later
#include "RelayChoice.h"

#include "ReceivedScanner.h"
#include "RegistrableDomain.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

namespace {

bool isSeparator(char c)
{
    // The '=' splits "helo=mail.example.org" so that the name stands alone. A colon is no
    // separator: "IPv6:2001:db8::1" has to stay one word for ipv6Text.
    return c == ' ' || c == '\t' || c == '(' || c == ')' || c == '[' || c == ']' || c == '=' ||
           c == ';' || c == ',' || c == '<' || c == '>';
}

QByteArrayList words(QByteArrayView text)
{
    QByteArrayList out;
    QByteArray word;
    // Runs one step past the end, so that the last word is stored even when no separator follows
    // it.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isSeparator(text[i])) {
            word += text[i];
            continue;
        }
        // Neighbouring separators, as in " ([", leave no empty word.
        if (!word.isEmpty())
            out.append(word);
        word.clear();
    }
    return out;
}

// The part of a "Received: " line that names the sending host: after its
// first "from " and before the " by " that names the receiving one.
QByteArrayView fromPart(QByteArrayView line)
{
    static constexpr QByteArrayView kReceived = "Received: ";
    if (line.size() < kReceived.size() ||
        qstrnicmp(line.data(), kReceived.size(), kReceived.data(), kReceived.size()) != 0)
        return {};
    const qsizetype from = line.indexOf(QByteArrayView("from "));
    if (from < 0)
        return {};
    QByteArrayView rest = line.sliced(from + 5);
    // Searched only after the "from ", so a " by " earlier in the line does not cut it. Without
    // one, the whole rest counts.
    const qsizetype by = rest.indexOf(QByteArrayView(" by "));
    if (by >= 0)
        rest = rest.first(by);
    return rest;
}

// Going to binary and back gives each address one spelling: "IPv6:2001:DB8:0:0:0:0:0:1" becomes
// "2001:db8::1". Words that are no IPv6 address give nullopt.
std::optional<QByteArray> ipv6Text(QByteArray word)
{
    if (word.size() > 5 && qstrnicmp(word.constData(), 5, "ipv6:", 5) == 0)
        word = word.mid(5);
    if (!word.contains(':') || word.size() > INET6_ADDRSTRLEN)
        return std::nullopt;
    unsigned char bytes[16];
    if (inet_pton(AF_INET6, word.constData(), bytes) != 1)
        return std::nullopt;
    char text[INET6_ADDRSTRLEN];
    if (!inet_ntop(AF_INET6, bytes, text, sizeof text))
        return std::nullopt;
    return QByteArray(text);
}

// A host name as a Received line writes it (HELO or reverse DNS): at least
// one dot and one letter, nothing an address has alone.
bool isHostName(const QByteArray &word)
{
    if (!word.contains('.') || word.contains(':') || word.contains('@'))
        return false;
    return std::any_of(word.begin(), word.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// A network block in network byte order. Bytes not listed are zero, and an IPv4 block uses only
// the first four.
struct Prefix
{
    std::array<unsigned char, 16> bytes;
    int bits;
};

bool matches(const unsigned char *address, const Prefix &p)
{
    const int whole = p.bits / 8;
    if (std::memcmp(address, p.bytes.data(), size_t(whole)) != 0)
        return false;
    const int rest = p.bits % 8;
    // Returns before the next byte is read: for a 128-bit prefix that would be index 16, past the
    // array.
    if (rest == 0)
        return true;
    const unsigned char mask = static_cast<unsigned char>(0xff << (8 - rest));
    return (address[whole] & mask) == (p.bytes[size_t(whole)] & mask);
}

bool reservedV4(const unsigned char *a)
{
    // RFC 6890 section 2.2.2, the blocks not "Global", and multicast and
    // 240.0.0.0/4 beside them: none is a mail relay on the Internet.
    static const Prefix kBlocks[] = {
        {{0}, 8},
        {{10}, 8},
        {{100, 64}, 10},
        {{127}, 8},
        {{169, 254}, 16},
        {{172, 16}, 12},
        {{192, 0, 0}, 24},
        {{192, 0, 2}, 24},
        {{192, 88, 99}, 24},
        {{192, 168}, 16},
        {{198, 18}, 15},
        {{198, 51, 100}, 24},
        {{203, 0, 113}, 24},
        {{224}, 4},
        {{240}, 4},
    };
    return std::any_of(std::begin(kBlocks), std::end(kBlocks),
                       [a](const Prefix &p) { return matches(a, p); });
}

bool reservedV6(const unsigned char *a)
{
    // Only 2000::/3 is global unicast; inside it RFC 6890's IETF protocol
    // assignments (Teredo, benchmarking, ORCHID) and the documentation prefix.
    static const Prefix kGlobal = {{0x20}, 3};
    // With 23 bits the third byte is masked with 0xfe, so the first block runs from 2001:0000 to
    // 2001:01ff.
    static const Prefix kBlocks[] = {{{0x20, 0x01, 0x00, 0x00}, 23},
                                     {{0x20, 0x01, 0x0d, 0xb8}, 32}};
    if (!matches(a, kGlobal))
        return true;
    return std::any_of(std::begin(kBlocks), std::end(kBlocks),
                       [a](const Prefix &p) { return matches(a, p); });
}

} // namespace

// Both lists are filled in lower case, because owns() lowers the name it is asked about before
// comparing.
ProviderHosts ProviderHosts::from(const QByteArray &pop3Server, const QByteArray &trustedHosts)
{
    ProviderHosts p;
    auto isAddress = [](const QByteArray &text) {
        unsigned char bytes[16];
        return inet_pton(AF_INET, text.constData(), bytes) == 1 ||
               inet_pton(AF_INET6, text.constData(), bytes) == 1;
    };
    // The POP3 server stands for all its provider's hosts; a trusted entry
    // for itself and the names under it, as the user wrote it.
    const QByteArray server = pop3Server.trimmed().toLower();
    const QByteArray domain = RegistrableDomain(server);
    if (!domain.isEmpty())
        p.domains.append(domain);
    else if (!server.isEmpty())
        p.hosts.append(server); // an address, "localhost", a public suffix
    QByteArray list = trustedHosts.toLower();
    for (char &c : list) {
        if (c == ',' || c == ';' || c == '\t')
            c = ' ';
    }
    for (const QByteArray &entry : list.split(' ')) {
        QByteArray host = entry.trimmed();
        // ".example.org" and "example.org" mean the same entry; one of dots only becomes empty and
        // is dropped below.
        while (host.startsWith('.'))
            host.remove(0, 1);
        if (host.isEmpty())
            continue;
        // An address has no names under it, so it must match exactly; any other entry also covers
        // its subdomains.
        QByteArrayList &into = isAddress(host) ? p.hosts : p.domains;
        if (!into.contains(host))
            into.append(host);
    }
    return p;
}

bool ProviderHosts::owns(QByteArrayView hostOrAddress) const
{
    const QByteArray name = hostOrAddress.toByteArray().toLower();
    if (hosts.contains(name))
        return true;
    return std::any_of(domains.begin(), domains.end(),
                       [&name](const QByteArray &d) { return IsWithinDomain(name, d); });
}

bool IsReservedAddress(QByteArrayView address)
{
    // inet_pton needs a terminating zero, which a view does not promise; the copy has one.
    const QByteArray text = address.toByteArray();
    unsigned char bytes[16];
    if (inet_pton(AF_INET, text.constData(), bytes) == 1)
        return reservedV4(bytes);
    if (inet_pton(AF_INET6, text.constData(), bytes) == 1)
        return reservedV6(bytes);
    return true;
}

// Unlike fromPart, this does not stop at " by ", so addresses of the receiving host are returned
// too. Repeated addresses stay in the list.
QByteArrayList RelayAddressesV6(QByteArrayView line)
{
    QByteArrayList found;
    static constexpr QByteArrayView kReceived = "Received: ";
    if (line.size() < kReceived.size() ||
        qstrnicmp(line.data(), kReceived.size(), kReceived.data(), kReceived.size()) != 0)
        return found;
    const qsizetype from = line.indexOf(QByteArrayView("from "));
    if (from < 0)
        return found;
    for (const QByteArray &w : words(line.sliced(from + 5))) {
        if (const auto a = ipv6Text(w))
            found.append(*a);
    }
    return found;
}

// Each hop is first judged by its host names, then its addresses one by one. The first address
// neither the provider's nor reserved ends the search; those passed before it are kept in skipped
// with their reason.
RelayChoice ChooseProviderRelay(QByteArrayView header, const ProviderHosts &provider)
{
    RelayChoice choice;
    qsizetype start = 0;
    while (start < header.size()) {
        qsizetype end = header.indexOf(QByteArrayView("\r\n"), start);
        if (end < 0)
            end = header.size();
        const QByteArrayView line = header.sliced(start, end - start);
        // After a last line without CR LF this lies beyond the end, which the loop condition
        // handles.
        start = end + 2;
        // The empty line ends the header, so a "Received: " line quoted in the body is not read.
        if (line.isEmpty())
            break;
        const QByteArrayView part = fromPart(line);
        if (part.isEmpty())
            continue;
        const QByteArrayList w = words(part);
        // A hop inside the provider names only the provider's hosts. "unknown"
        // (no reverse DNS) is nobody's: a sender cannot hide behind a HELO.
        bool providers = false;
        bool others = false;
        for (const QByteArray &word : w) {
            if (word.compare("unknown", Qt::CaseInsensitive) == 0)
                others = true;
            else if (isHostName(word))
                (provider.owns(word) ? providers : others) = true;
        }
        // One foreign name is enough to lose the provider's standing: "from mx.isp.example
        // (unknown [...])" sets both flags, and its address is judged on its own. A hop without
        // host names is treated the same way.
        const bool providerHop = providers && !others;
        QByteArrayList addresses;
        // RelayAddresses accepts only a full "Received: from " line, so the start that fromPart
        // removed is put back. Working on the part keeps the receiving host's addresses out.
        for (const RelayAddress &a : RelayAddresses("Received: from " + part.toByteArray()))
            addresses.append(a.text);
        for (const QByteArray &word : w) {
            if (const auto a = ipv6Text(word))
                addresses.append(*a);
        }
        for (const QByteArray &a : std::as_const(addresses)) {
            if (providerHop || provider.owns(a)) {
                choice.skipped.append({a, SkippedRelay::Why::Provider});
            } else if (IsReservedAddress(a)) {
                choice.skipped.append({a, SkippedRelay::Why::Reserved});
            } else {
                choice.relay = a;
                // Lines further down were written before this relay took part and could be forged
                // by the sender, so they are not read.
                return choice;
            }
        }
    }
    return choice;
}
