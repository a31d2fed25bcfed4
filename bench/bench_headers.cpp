// SPDX-License-Identifier: GPL-3.0-or-later
// Throughput of the header helpers on generated, real-looking headers: long
// folded Received chains, Cyrillic in Windows-1251 and KOI8-R, encoded words.
//   usage: bench_headers [MEGABYTES of header text, default 20]
#include "HeaderHelpers.h"
#include "RegExp.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <cstdio>

namespace {

// Draws one item with equal chance: bounded(n) gives 0 to n - 1, so the list must not be empty.
// The text ends at the first NUL, so an item can't contain one.
QByteArray pick(QRandomGenerator &rng, std::initializer_list<const char *> items)
{
    return QByteArray(*(items.begin() + rng.bounded(int(items.size()))));
}

// The upper bound of bounded() is exclusive: the first number is 1 to 223, the other three 0 to
// 255.
QByteArray ip(QRandomGenerator &rng)
{
    return QByteArray::number(rng.bounded(1, 224)) + '.' + QByteArray::number(rng.bounded(256)) +
           '.' + QByteArray::number(rng.bounded(256)) + '.' + QByteArray::number(rng.bounded(256));
}

QByteArray makeHeader(QRandomGenerator &rng)
{
    QByteArray h;
    // 3 to 11 hops. The seconds below are 10 + i, so they run from 10 to at most 20 and keep two
    // digits.
    const int hops = rng.bounded(3, 12);
    for (int i = 0; i < hops; ++i) {
        h += "Received: from " +
             pick(rng, {"mx1.mail.ru", "relay.yandex.ru", "smtp.example.com", "unknown",
                        "mail-ot1.google.com"}) +
             " (" + pick(rng, {"HELO pc", "EHLO relay", "localhost"}) + " [" + ip(rng) +
             "])\r\n\tby " + pick(rng, {"mx.example.org", "pop.provider.ru", "fe3.mail.ru"}) +
             " with ESMTP id " + QByteArray::number(rng.generate64(), 36) +
             "\r\n\tfor <user@example.org>; Fri, 18 Jul 2003 09:05:" + QByteArray::number(10 + i) +
             " +0400\r\n";
    }
    h += "Message-ID: <" + QByteArray::number(rng.generate64(), 16) + "@example.ru>\r\n";
    h += "Date: Fri, 18 Jul 2003 09:05:07 +0400\r\n";
    // Encoded words, raw 8-bit bytes and plain ASCII are mixed, so that decoding meets both
    // headers with work to do and headers without.
    h += "From: " +
         pick(rng, {"=?koi8-r?B?8NLJ18XU?= <ivan@example.ru>",
                    "\"\xC8\xE2\xE0\xED \xCF\xE5\xF2\xF0\xEE\xE2\" <ivan@example.ru>",
                    "John Smith <john@example.com>",
                    "=?windows-1251?Q?=CF=E5=F2=F0=EE=E2_=C8=E2=E0=ED?= <p@example.ru>"}) +
         "\r\n";
    h += "To: user@example.org\r\n";
    // About half of the headers get this folded line. It is the one place where "friend" occurs,
    // so the recipient pattern in main() has both hits and misses.
    if (rng.bounded(2))
        h += "Cc: =?koi8-r?Q?=F0=D2=C9=D7=C5=D4?= <friend@example.ru>,\r\n\tother@example.com\r\n";
    // The first choice splits its text into two encoded words across a fold, which is why main()
    // unfolds a header before decoding it.
    h += "Subject: " +
         pick(rng, {"=?koi8-r?B?8NLJ18XU?=\r\n =?koi8-r?B?INfTxc0=?=",
                    "Re: \xEE\xF2\xF7\xE5\xF2 \xE7\xE0 \xE8\xFE\xEB\xFC",
                    "\xF0\xD2\xC9\xD7\xC5\xD4 (KOI8-R without a charset)",
                    "Best Casino offers for you", "=?windows-1251?B?z/Do4uXyLCDs6PAh?="}) +
         "\r\n";
    // The empty line that ends a header is included, so it counts towards the corpus size too.
    h += "MIME-Version: 1.0\r\nContent-Type: text/plain;\r\n\tcharset=\"koi8-r\"\r\n"
         "Content-Transfer-Encoding: 8bit\r\nX-Mailer: The Bat! (v1.62r)\r\n\r\n";
    return h;
}

// One filter string: where to look, the bytes to look for, and whether they are a regular
// expression or plain text.
struct Pattern
{
    HeaderArea area;
    QByteArray text;
    bool regExp;
};

// Megabytes are 10^6 bytes here: 20,000,000 bytes in 100,000,000 ns are 20 / 0.1 = 200 MB/s. A
// time of zero gives 0 instead of a division by zero.
double megabytesPerSecond(qint64 bytes, qint64 nanoseconds)
{
    return nanoseconds > 0 ? (double(bytes) / 1e6) / (double(nanoseconds) / 1e9) : 0.0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // atoi() turns text that isn't a number into 0, which qMax raises to 1.
    const int megabytes = argc > 1 ? qMax(1, atoi(argv[1])) : 20;
    // A fixed seed, so that repeated runs of one build measure the same corpus.
    QRandomGenerator rng(20030718);
    QList<QByteArray> corpus;
    qint64 total = 0;
    // The last header may cross the target, so total ends up to one header above it. The rates are
    // worked out from total, not from the requested size.
    while (total < qint64(megabytes) * 1000 * 1000) {
        corpus.append(makeHeader(rng));
        total += corpus.last().size();
    }
    // A typical filter set: plain and regular-expression strings in every area.
    const QList<Pattern> patterns = {
        {HeaderArea::Subject, "casino", false},
        {HeaderArea::Sender, "@example.com", false},
        {HeaderArea::Recipient, "friend", false},
        {HeaderArea::Subject, "^re:\\s*[\xE0-\xFF]+", true},
        {HeaderArea::Sender, "\\b(viagra|casino|\xEA\xE0\xE7\xE8\xED\xEE)\\b", true},
        {HeaderArea::Headers, "^X-Mailer: The Bat", true},
        {HeaderArea::Headers, "\\[(\\d{1,3}\\.){3}\\d{1,3}\\]", true},
    };
    SetDefaultModifiers(RegExpModifiers{true, true, true, true, true, false});

    QElapsedTimer timer;
    // Collects the sizes of the results and decides the exit code, so that the timed calls have a
    // visible use and can't be optimized away.
    qint64 sink = 0;
    timer.start();
    for (const QByteArray &h : corpus)
        sink += UnfoldHeader(h).size();
    const qint64 unfoldNs = timer.nsecsElapsed();

    int matches = 0;
    timer.restart();
    for (const QByteArray &h : corpus) {
        // Unfolded once and shared by all the patterns: this figure holds one unfolding and seven
        // area tests per header.
        const QByteArray unfolded = UnfoldHeader(h);
        for (const Pattern &p : patterns)
            matches += MatchHeaderArea(unfolded, p.area, p.text, p.regExp);
    }
    const qint64 matchNs = timer.nsecsElapsed();

    timer.restart();
    // Unfolds again on purpose, so this figure includes that cost. To get decoding alone, subtract
    // the times: 400 MB/s for unfolding and 200 MB/s for both leave 1/200 - 1/400 = 1/400 s per
    // MB, or 400 MB/s.
    for (const QByteArray &h : corpus)
        sink += DecodeEncodedWords(UnfoldHeader(h), true).size();
    const qint64 decodeNs = timer.nsecsElapsed();

    std::printf("corpus: %lld headers, %.1f MB\n", qlonglong(corpus.size()), double(total) / 1e6);
    std::printf("unfold:                          %8.1f MB/s\n",
                megabytesPerSecond(total, unfoldNs));
    std::printf("unfold + %lld area tests (%d hits): %8.1f MB/s\n", qlonglong(patterns.size()),
                matches, megabytesPerSecond(total, matchNs));
    std::printf("unfold + decode encoded words:   %8.1f MB/s\n",
                megabytesPerSecond(total, decodeNs));
    return sink > 0 ? 0 : 1;
}
