// SPDX-License-Identifier: GPL-3.0-or-later
// Taking DNS replies apart without a server: the reply outcome by RCODE, the
// listing text of TXT replies and the A records, on well-formed and broken
// messages; what one RBL question makes of hostile replies from a scripted
// server; and the fuzz inputs kept in fuzz/seeds-dns/ replayed through the
// fuzz target's checks.
#include "../../fuzz/FuzzDns.h"
#include "../common/HostileDnsReplies.h"
#include "../common/UnboundFixture.h"
#include "DNSCacheClass.h"
#include "DnsAsk.h"
#include "DnsClient.h"
#include "Logs.h"
#include "ProcessState.h"
#include "RBLServersClass.h"

#include <QDir>
#include <QFile>
#include <QTest>

using FuzzDns::ReplyWriter;

namespace {
const QByteArray kName = "7.2.0.192.bl.zone.test";

// Builds a whole reply holding one TXT record. With compressed set, the record's owner is a
// pointer back to the question name; otherwise the name is written out again, so a parser has to
// cope with both forms.
QByteArray txtReply(const QList<QByteArray> &strings, bool compressed = true)
{
    ReplyWriter w(kName);
    w.answer(ReplyWriter::kTypeTxt, ReplyWriter::txtData(strings), compressed);
    return w.bytes();
}
} // namespace

class TestDnsReplies : public QObject
{
    Q_OBJECT

    static QDir seedDir() { return QDir(QStringLiteral(QUORVEL_SOURCE_DIR "/fuzz/seeds-dns")); }

private Q_SLOTS:
    void replyOutcome_data()
    {
        // Outcomes are stored as int so that the column needs no metatype for the enum;
        // replyOutcome() casts its result the same way.
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<int>("outcome");
        QTest::newRow("empty") << QByteArray() << int(DnsOutcome::NoReply);
        // A DNS header takes 12 bytes, so 11 is the longest input that still counts as no reply at
        // all.
        QTest::newRow("short of a header") << txtReply({"x"}).left(11) << int(DnsOutcome::NoReply);
        // The bare header already gives Answer: the outcome is judged from the header, and a
        // missing body does not change it.
        QTest::newRow("header only") << txtReply({"x"}).left(12) << int(DnsOutcome::Answer);
        QTest::newRow("answer") << txtReply({"x"}) << int(DnsOutcome::Answer);
        // RCODE fills four bits of the header, which makes 15 the largest value it can hold there.
        // Every code tried here ends as the same ErrorReply.
        for (int rcode : {1, 2, 3, 5, 15}) {
            QTest::newRow(qPrintable(QStringLiteral("rcode %1").arg(rcode)))
                << ReplyWriter(kName, rcode).bytes() << int(DnsOutcome::ErrorReply);
        }
    }
    void replyOutcome()
    {
        QFETCH(QByteArray, message);
        QTEST(int(DnsClient::replyOutcome(message)), "outcome");
    }

    void firstTxtText_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("one string") << txtReply({"Listed here"}) << QByteArray("Listed here");
        QTest::newRow("name written out")
            << txtReply({"Listed here"}, false) << QByteArray("Listed here");
        // Later strings keep their length byte, shown as "?" below 0x20.
        QTest::newRow("two strings") << txtReply({"abc", "def"}) << QByteArray("abc?def");
        // The length byte of the second string is 40, which is 0x28 or "(", so it shows as that
        // character and not as "?".
        QTest::newRow("long second string")
            << txtReply({"a", QByteArray(40, 'x')}) << "a(" + QByteArray(40, 'x');
        // The explicit size of 6 keeps the NUL inside the array; without it the text would end
        // after "b". Tab, NUL and 0x1f each turn into one "?".
        QTest::newRow("control bytes")
            << txtReply({QByteArray("a\tb\0c\x1f", 6)}) << QByteArray("a?b?c?");
        QTest::newRow("8-bit bytes kept")
            << txtReply({"\xcf\xf0\xe8\xe2\xe5\xf2"}) << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2");
        QTest::newRow("empty string") << txtReply({""}) << QByteArray();
        {
            // The records ahead of the TXT have to be stepped over by their own lengths, with
            // owner names in both forms. The second TXT record must not be joined to the first.
            ReplyWriter w(kName);
            w.answer(ReplyWriter::kTypeA, QByteArray("\x7f\0\0\x02", 4), true);
            // The data is the label "bl" and a pointer to offset 12, where the question name
            // starts: 1 + 2 + 2 = 5 bytes. The literal is split because "b" is a hex digit and
            // would otherwise be read as part of the \x02 escape.
            w.answer(ReplyWriter::kTypeCname,
                     QByteArray("\x02"
                                "bl\xC0\x0C",
                                5),
                     false);
            w.answer(ReplyWriter::kTypeTxt, ReplyWriter::txtData({"after others"}), true);
            w.answer(ReplyWriter::kTypeTxt, ReplyWriter::txtData({"second"}), true);
            QTest::newRow("first TXT after other records")
                << w.bytes() << QByteArray("after others");
        }
        {
            ReplyWriter w(kName);
            w.answer(ReplyWriter::kTypeA, QByteArray("\x7f\0\0\x02", 4), true);
            QTest::newRow("no TXT record") << w.bytes() << QByteArray();
        }
        QTest::newRow("no answer") << ReplyWriter(kName).bytes() << QByteArray();
        QTest::newRow("error reply") << ReplyWriter(kName, 3).bytes() << QByteArray();
        // The record's data is a length byte and 11 characters. Losing 3 bytes leaves "Listed h",
        // and the expected result is empty text, not that fragment.
        QTest::newRow("cut in the record") << txtReply({"Listed here"}).chopped(3) << QByteArray();
        QTest::newRow("string longer than its record") << [] {
            QByteArray m = txtReply({"Listed here"});
            // "z" is 122, while only 11 bytes follow it, so trusting this length would read past
            // the end of the message.
            m[m.size() - 12] = 'z'; // the length byte of "Listed here"
            return m;
        }() << QByteArray();
        // At 22 bytes this is longer than a header, so size alone does not rule it out.
        QTest::newRow("not DNS") << QByteArray("hello, this is not DNS") << QByteArray();
    }
    void firstTxtText()
    {
        QFETCH(QByteArray, message);
        QTEST(DnsClient::firstTxtText(message), "text");
    }

    void aAddresses_data()
    {
        // The readable column separates two results that both carry no address: an empty list for
        // a reply that parsed, and no value for one that did not.
        QTest::addColumn<QByteArray>("shape");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QByteArrayList>("addresses");
        QTest::newRow("listed") << QByteArray("listed") << true << QByteArrayList{"127.0.0.2"};
        for (const QByteArray &shape : HostileDnsReplies::withoutARecord())
            QTest::newRow(shape.constData()) << shape << true << QByteArrayList();
        for (const QByteArray &shape : HostileDnsReplies::unreadable())
            QTest::newRow(shape.constData()) << shape << false << QByteArrayList();
    }
    void aAddresses()
    {
        QFETCH(QByteArray, shape);
        QFETCH(bool, readable);
        const auto got =
            DnsClient::aAddresses(HostileDnsReplies::reply(shape, kName, ReplyWriter::kTypeA));
        // Presence is compared first, because the list may be dereferenced only when there is one.
        // The addresses column is not looked at for unreadable rows.
        QCOMPARE(got.has_value(), readable);
        if (got)
            QTEST(*got, "addresses");
    }

    // Only an A record in 127.0.0.0/8 lists the name; a reply without one says
    // "not listed", and one that does not parse is a failed question.
    void askHostileServer_data()
    {
        // A cached answer starts with "0" for a listed name, followed by the listing text, or is
        // "1" for one that is not listed. A failed question leaves nothing in the cache and adds
        // one error to the zone's statistics, so a broken reply is not remembered as "not listed".
        QTest::addColumn<QByteArray>("shape");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QByteArray>("cached"); // the cache's answer afterwards
        QTest::addColumn<qint64>("errors");
        QTest::newRow("listed") << QByteArray("listed") << int(DnsOutcome::Answer)
                                << QByteArray("0Listed by script") << qint64(0);
        for (const QByteArray &shape : HostileDnsReplies::withoutARecord()) {
            QTest::newRow(shape.constData())
                << shape << int(DnsOutcome::ErrorReply) << QByteArray("1") << qint64(0);
        }
        for (const QByteArray &shape : HostileDnsReplies::unreadable()) {
            QTest::newRow(shape.constData())
                << shape << int(DnsOutcome::NoReply) << QByteArray() << qint64(1);
        }
    }
    void askHostileServer()
    {
        QFETCH(QByteArray, shape);
        QFETCH(QByteArray, cached);
        ProcessState state;
        state.Online = true;
        Logs logs;
        // The responder passes on the type of each question, so one shape can serve both the A
        // question and the TXT question after it.
        UdpResponder server([shape](const QByteArray &name, int type) {
            return HostileDnsReplies::reply(shape, name, type);
        });
        // Port 0 means there is no server to ask, so the test stops before the question is sent.
        QVERIFY(server.port());
        DnsClient client(300, state);
        DNSCacheClass cache(logs);
        ZoneStatistics stats;
        const DnsAskResult r = askDns(client, server.server(), kName, DnsType::A, &stats, &cache);
        QTEST(int(r.outcome), "outcome");
        QVERIFY(r.badCode.isEmpty());
        QTEST(stats.errors(), "errors");
        // A listed name costs two questions, the A record and then the listing text. The other
        // shapes stop after the first, which also shows that an unreadable reply is not asked for
        // again.
        QCOMPARE(server.questions(), r.outcome == DnsOutcome::Answer ? 2 : 1);
        const std::optional<QByteArray> answer = cache.lookup(kName);
        // A missing entry becomes an empty array here, which is what the unreadable rows expect.
        QCOMPARE(answer.value_or(QByteArray()), cached);
    }

    // replay() gets its rows from the files in this directory, so an empty or missing directory
    // would leave it with nothing to check. This makes that case a failure of its own.
    void seedsPresent() { QVERIFY(!seedDir().entryList(QDir::Files).isEmpty()); }

    void replay_data()
    {
        QTest::addColumn<QString>("path");
        // Sorting by name keeps the row order stable, and the file name as row tag tells which
        // seed failed.
        for (const QFileInfo &f : seedDir().entryInfoList(QDir::Files, QDir::Name))
            QTest::newRow(qPrintable(f.fileName())) << f.filePath();
    }
    void replay()
    {
        QFETCH(QString, path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // check() returns null when all its checks hold, otherwise a text naming the failure,
        // which QVERIFY2 prints.
        const char *failure =
            FuzzDns::check(reinterpret_cast<const uint8_t *>(bytes.data()), size_t(bytes.size()));
        QVERIFY2(!failure, failure);
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc file is included below because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestDnsReplies)
#include "tst_dnsreplies.moc"
