// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Replies to an A question as broken or hostile DNS servers send them, by the
// name of their shape, for the scripted UdpResponder and the parsers' tests.
//
//   UdpResponder dns([](const QByteArray &name, int type) {
//       return HostileDnsReplies::reply("nodata", name, type);
//   });
#include "../../fuzz/FuzzDns.h"

#include <QByteArray>
#include <QByteArrayList>

namespace HostileDnsReplies {

using FuzzDns::ReplyWriter;

// Shapes whose A records (if any) do not answer the name: no listing, and
// nothing wrong with the message itself.
inline QByteArrayList withoutARecord()
{
    return {"nodata", "txt only", "other name", "cname nowhere", "cname loop", "cname to itself"};
}
// Shapes that do not parse.
inline QByteArrayList unreadable()
{
    return {"count 65535", "pointer loop", "cut record"};
}

// shape "listed": A 127.0.0.2, and a TXT question gets "Listed by script".
// Other TXT questions get no record. An unknown shape answers nothing.
inline QByteArray reply(const QByteArray &shape, const QByteArray &name, int type)
{
    const QByteArray listed("\x7f\0\0\x02", 4);
    ReplyWriter w(name, 0, uint16_t(type));
    if (type == ReplyWriter::kTypeTxt) {
        if (shape == "listed")
            w.answer(ReplyWriter::kTypeTxt, ReplyWriter::txtData({"Listed by script"}), true);
        return w.bytes();
    }
    if (shape == "listed") {
        w.answer(ReplyWriter::kTypeA, listed, true);
    } else if (shape == "nodata") {
    } else if (shape == "txt only") {
        w.answer(ReplyWriter::kTypeTxt, ReplyWriter::txtData({"no A here"}), true);
    } else if (shape == "other name") {
        w.answerOwnedBy(ReplyWriter::nameData("other.test"), ReplyWriter::kTypeA, listed);
    } else if (shape == "cname nowhere") {
        w.answer(ReplyWriter::kTypeCname, ReplyWriter::nameData("nowhere.test"), true);
    } else if (shape == "cname loop") {
        w.answer(ReplyWriter::kTypeCname, ReplyWriter::nameData("loop.test"), true);
        w.answerOwnedBy(ReplyWriter::nameData("loop.test"), ReplyWriter::kTypeCname,
                        ReplyWriter::nameData(name));
    } else if (shape == "cname to itself") {
        w.answer(ReplyWriter::kTypeCname, ReplyWriter::nameData(name), true);
    } else if (shape == "count 65535") {
        // One record where the header promises 65,535.
        w.answer(ReplyWriter::kTypeA, listed, true);
        w.setAnswerCount(65535);
    } else if (shape == "pointer loop") {
        // The record's owner is a pointer to itself.
        const qsizetype at = w.size();
        w.answerOwnedBy(QByteArray("\xC0", 1) + char(at), ReplyWriter::kTypeA, listed);
    } else if (shape == "cut record") {
        w.answer(ReplyWriter::kTypeA, listed, true);
        return w.bytes().chopped(2);
    } else {
        return {};
    }
    return w.bytes();
}

} // namespace HostileDnsReplies
