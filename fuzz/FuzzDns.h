// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Checks of the DNS reply fuzz target, kept apart so that a test can replay its
// findings. check() returns nullptr when every property held, else what broke.
//
// Input: the first byte chooses the mode. Even: the rest is a reply as a server
// might send it, whatever its bytes. Odd: the rest describes a well-formed TXT
// reply (see Built), whose listing text is known in advance.
#include "DnsClient.h"

#include <QByteArray>
#include <QList>
#include <cstddef>
#include <cstdint>

namespace FuzzDns {

// A reply to one question, written record by record (RFC 1035 4.1).
class ReplyWriter
{
public:
    static constexpr uint16_t kTypeA = 1, kTypeCname = 5, kTypeTxt = 16;

    // qtype: the question's type, which a client matches with its own.
    explicit ReplyWriter(const QByteArray &question, int rcode = 0, uint16_t qtype = kTypeTxt)
        : m_question(question)
    {
        m_bytes = QByteArray("\x12\x34\x81\x80", 4);
        m_bytes[3] = char(0x80 | (rcode & 0x0F));
        be16(1); // one question
        be16(0); // answers, counted as they are added
        be16(0);
        be16(0);
        name(question);
        be16(qtype);
        be16(1); // IN
    }

    // An answer owned by the question's name, written out or as a pointer to it.
    void answer(uint16_t type, const QByteArray &rdata, bool compressed)
    {
        if (compressed)
            m_bytes += QByteArray("\xC0\x0C", 2); // the question's name at offset 12
        else
            name(m_question);
        record(type, rdata);
    }
    // An answer whose owner is given in wire form (nameData(), or a pointer).
    void answerOwnedBy(const QByteArray &owner, uint16_t type, const QByteArray &rdata)
    {
        m_bytes += owner;
        record(type, rdata);
    }
    // A name in wire form, labels written out, as owner or CNAME data.
    static QByteArray nameData(const QByteArray &dotted)
    {
        ReplyWriter w(dotted);
        return w.m_bytes.mid(12, w.m_bytes.size() - 16);
    }
    // Sets the answer count, whatever records follow.
    void setAnswerCount(uint16_t count)
    {
        m_bytes[6] = char(count >> 8);
        m_bytes[7] = char(count);
    }
    // Where the next record starts, for pointers to it.
    qsizetype size() const { return m_bytes.size(); }

    // TXT data: every string after its length byte (RFC 1035 3.3.14).
    static QByteArray txtData(const QList<QByteArray> &strings)
    {
        QByteArray out;
        for (const QByteArray &s : strings)
            out += char(s.size()) + s;
        return out;
    }

    QByteArray bytes() const { return m_bytes; }

private:
    void record(uint16_t type, const QByteArray &rdata)
    {
        be16(type);
        be16(1);
        m_bytes += QByteArray("\0\0\x0E\x10", 4); // TTL one hour
        be16(uint16_t(rdata.size()));
        m_bytes += rdata;
        setAnswerCount(uint16_t(((uchar(m_bytes[6]) << 8) | uchar(m_bytes[7])) + 1));
    }
    void be16(uint16_t v)
    {
        m_bytes += char(v >> 8);
        m_bytes += char(v & 0xFF);
    }
    void name(const QByteArray &dotted)
    {
        for (const QByteArray &label : dotted.split('.')) {
            if (!label.isEmpty())
                m_bytes += char(label.size()) + label;
        }
        m_bytes += '\0';
    }

    QByteArray m_question;
    QByteArray m_bytes;
};

// The listing text of a TXT record's data: bytes below 0x20 shown as "?",
// the first length byte dropped.
inline QByteArray expectedText(const QByteArray &txtData)
{
    QByteArray text = txtData;
    for (char &c : text) {
        if (uchar(c) < 0x20)
            c = '?';
    }
    return text.mid(1);
}

// Odd first byte. Second byte: bits 0-1 other answers before the TXT record
// (an A record, a CNAME, then A again), bit 2 names written as pointers, bit 3
// a second TXT record after the first, bits 4-7 RCODE when bit 3 of the first
// byte is set. The rest: the TXT strings, each a length byte (cut to what is
// left) and its bytes; at least one string, empty when nothing is left.
struct Built
{
    QByteArray message;
    QByteArray text;
    int rcode = 0;

    static Built parse(const uint8_t *data, size_t size)
    {
        Built b;
        const uint8_t shape = size > 1 ? data[1] : 0;
        b.rcode = (size > 0 && (data[0] & 8)) ? shape >> 4 : 0;
        const bool compressed = shape & 4;
        QList<QByteArray> strings;
        for (size_t at = 2; at < size;) {
            const size_t length = qMin<size_t>(data[at], size - at - 1);
            strings.append(
                QByteArray(reinterpret_cast<const char *>(data) + at + 1, qsizetype(length)));
            at += 1 + length;
        }
        if (strings.isEmpty())
            strings.append(QByteArray());
        ReplyWriter w("7.2.0.192.bl.zone.test", b.rcode);
        const QByteArray others[] = {QByteArray("\x7F\0\0\x02", 4),
                                     QByteArray("\x02"
                                                "bl\xC0\x0C",
                                                5),
                                     QByteArray("\x7F\0\0\x04", 4)};
        const uint16_t otherTypes[] = {ReplyWriter::kTypeA, ReplyWriter::kTypeCname,
                                       ReplyWriter::kTypeA};
        for (int i = 0; i < (shape & 3); ++i)
            w.answer(otherTypes[i], others[i], compressed);
        const QByteArray data1 = ReplyWriter::txtData(strings);
        w.answer(ReplyWriter::kTypeTxt, data1, compressed);
        if (shape & 8)
            w.answer(ReplyWriter::kTypeTxt, ReplyWriter::txtData({"second record"}), compressed);
        b.message = w.bytes();
        b.text = expectedText(data1);
        return b;
    }
};

// Whatever the bytes: the kind follows the header alone, and the text is
// printable and shorter than the message.
inline const char *checkAny(const QByteArray &m)
{
    const DnsOutcome kind = DnsClient::replyOutcome(m);
    if (m.size() < 12) {
        if (kind != DnsOutcome::NoReply)
            return "bytes shorter than a DNS header taken as a reply";
    } else if (kind != ((m[3] & 0x0F) == 0 ? DnsOutcome::Answer : DnsOutcome::ErrorReply)) {
        return "reply kind does not follow the RCODE";
    }
    const QByteArray text = DnsClient::firstTxtText(m);
    for (char c : text) {
        if (uchar(c) < 0x20)
            return "listing text holds a control byte";
    }
    if (!text.isEmpty() && text.size() >= m.size())
        return "listing text longer than the reply";
    if (const auto addresses = DnsClient::aAddresses(m)) {
        if (DnsClient::replyOutcome(m) == DnsOutcome::NoReply)
            return "A records read from bytes shorter than a DNS header";
        for (const QByteArray &a : *addresses) {
            if (a.count('.') != 3 || a.size() > 15)
                return "an A record that is no dotted IPv4 address";
        }
    }
    return nullptr;
}

inline const char *check(const uint8_t *data, size_t size)
{
    if (size == 0 || !(data[0] & 1))
        return checkAny(
            size ? QByteArray(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1))
                 : QByteArray());
    const Built b = Built::parse(data, size);
    if (const char *failure = checkAny(b.message))
        return failure;
    if (DnsClient::replyOutcome(b.message) !=
        (b.rcode ? DnsOutcome::ErrorReply : DnsOutcome::Answer))
        return "a well-formed reply judged by the wrong RCODE";
    if (DnsClient::firstTxtText(b.message) != b.text)
        return "a well-formed TXT reply gave another listing text";
    return nullptr;
}

} // namespace FuzzDns
