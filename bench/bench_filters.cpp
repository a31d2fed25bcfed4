// SPDX-License-Identifier: GPL-3.0-or-later
// Filter evaluation per message against the time of one TOP round trip to a
// local Dovecot, measured in the same run. 100 filters of 3 sets x 50 strings,
// half of the filters with regular expressions, every tenth set with a list
// file of 1,000 lines; a 4 KB header.
//   usage: bench_filters [ROUNDS]
#include "DovecotFixture.h"
#include "FilterEvaluation.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <cstdio>
#include <ctime>

namespace {

QByteArray makeHeader()
{
    QByteArray h = "Return-Path: <news@shop.example>\r\n";
    for (int i = 0; h.size() < 3300; ++i)
        h += "Received: from relay" + QByteArray::number(i) + ".example.net (relay" +
             QByteArray::number(i) + ".example.net [10.0.0." + QByteArray::number(i) +
             "]) by mx.example.org with ESMTP id x" + QByteArray::number(i * 7919) + "\r\n";
    h += "From: Shop News <news@shop.example>\r\nTo: Bob <bob@example.org>\r\n"
         "Cc: team@example.org\r\nSubject: Weekly offers and news number 42\r\n"
         "Message-ID: <1234.5678@shop.example>\r\nMIME-Version: 1.0\r\n";
    while (h.size() + 69 <= 4096)
        h += "X-Pad: " + QByteArray(60, 'p') + "\r\n";
    return h;
}

// Words of the header: strings made of them are present.
const QList<QByteArray> kPresent = {"relay", "example", "ESMTP",  "Shop",   "news",
                                    "Bob",   "team",    "Weekly", "offers", "Message-ID"};
const char *const kPresentRe[] = {"relay\\d+", "ex.mple", "E[S]MTP", "Sh(o|0)p", "n[e]ws",
                                  "B.b",       "te+am",   "W\\w+ly", "off?ers",  "Message-\\w+"};

// The set fails only at its last string: every string before it is tested.
SetClass string(int filter, int set, int i, bool regExp, int area)
{
    const QByteArray unique =
        QByteArray::number(filter) + "q" + QByteArray::number(set) + "q" + QByteArray::number(i);
    if (i == FilterInfo::kMaxStrings - 1) // must be present, is not
        return {"zz" + unique, area, true};
    if (i % 2 == 0) { // absent and must be absent
        return {regExp ? "abs\\d?" + unique : "abs" + unique, area, false};
    }
    const int w = (filter + set + i) % 10; // present; unique through an optional tail
    return {regExp ? QByteArray(kPresentRe[w]) + "(?:" + unique + ")?" : kPresent[w], 2, true};
}

void buildFilters(FiltersClass &list, const QString &listFile, bool failFirst)
{
    for (int n = 0; n < 100; ++n) {
        FilterInfo &f = list.filter(list.add("filter " + QByteArray::number(n)));
        f.RegExp = n % 2 == 1;
        f.CaseSensitive = n % 4 < 2;
        f.Encoding = n % 3;
        f.SetCount = 3;
        for (int s = 0; s < 3; ++s) {
            f.StringCount[size_t(s)] = 50;
            for (int i = 0; i < 50; ++i)
                f.Sets[size_t(s)][size_t(i)] = string(n, s, i, f.RegExp, i % 4);
            if ((n * 3 + s) % 10 == 0) // a list file no line of which occurs
                f.Sets[size_t(s)][1] = {"{$$FromFile=" + listFile.toLocal8Bit() + "}", 2, true};
            if (failFirst)
                f.Sets[size_t(s)][0] = {"zz-first", 3, true};
        }
    }
}

double evaluateMicros(const FiltersClass &list, const QByteArray &header, int rounds)
{
    FilterEnvironment env;
    int caught = 0;
    Evaluate(list, "Home", header, 5000, env); // compiles and caches the patterns
    // The thread's processor time: other work on a shared machine would
    // otherwise count as ours.
    const auto cpuNs = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
    };
    const double start = cpuNs();
    for (int r = 0; r < rounds; ++r)
        caught += Evaluate(list, "Home", header, 5000, env);
    const double us = (cpuNs() - start) / 1000.0 / rounds;
    if (caught)
        std::printf("unexpected catch\n");
    return us;
}

bool waitFor(QTcpSocket &s, QByteArray &buf, const QByteArray &end)
{
    while (!buf.endsWith(end)) {
        if (!s.waitForReadyRead(5000))
            return false;
        buf += s.readAll();
    }
    return true;
}

// Mean time of "TOP 1 0" over rounds, after login; negative when it failed.
double topMicros(const QByteArray &header, int rounds)
{
    if (!DovecotFixture::isInstalled())
        return -1;
    DovecotFixture dovecot;
    dovecot.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
    QString error;
    if (!dovecot.start(&error) ||
        !dovecot.deliver(QStringLiteral("alice"), header + "\r\nbody\r\n"))
        return -1;
    QTcpSocket s;
    s.connectToHost(dovecot.host(), dovecot.port());
    QByteArray buf;
    if (!s.waitForConnected(5000) || !waitFor(s, buf, "\r\n"))
        return -1;
    for (const QByteArray &cmd : {QByteArray("USER alice\r\n"), QByteArray("PASS secret\r\n")}) {
        buf.clear();
        s.write(cmd);
        if (!waitFor(s, buf, "\r\n") || !buf.startsWith("+OK"))
            return -1;
    }
    QElapsedTimer t;
    for (int r = -5; r < rounds; ++r) { // five to warm up
        if (r == 0)
            t.start();
        buf.clear();
        s.write("TOP 1 0\r\n");
        if (!waitFor(s, buf, "\r\n.\r\n"))
            return -1;
    }
    return double(t.nsecsElapsed()) / 1000.0 / rounds;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 50;
    const QByteArray header = makeHeader();
    QTemporaryDir dir;
    const QString listFile = dir.filePath(QStringLiteral("list.txt"));
    QFile f(listFile);
    if (!f.open(QIODevice::WriteOnly))
        return 1;
    f.write("OR\r\n");
    for (int i = 0; i < 1000; ++i)
        f.write("nowhere-" + QByteArray::number(i) + "\r\n");
    f.close();

    FiltersClass worst, typical;
    buildFilters(worst, listFile, false);
    buildFilters(typical, listFile, true);
    // PROFILE=typical or PROFILE=worst runs one case alone, for a profiler.
    if (qgetenv("PROFILE") == "typical") {
        std::printf("%.1f us\n", evaluateMicros(typical, header, rounds * 20));
        return 0;
    }
    if (qgetenv("PROFILE") == "worst") {
        std::printf("%.1f us\n", evaluateMicros(worst, header, rounds));
        return 0;
    }
    const double worstUs = evaluateMicros(worst, header, rounds);
    const double typicalUs = evaluateMicros(typical, header, rounds * 20);
    const double topUs = topMicros(header, rounds * 20);

    std::printf("header %lld bytes, 100 filters x 3 sets x 50 strings, list files of 1000 lines\n",
                static_cast<long long>(header.size()));
    std::printf("Evaluate, every string tested (nothing caught): %10.1f us/message\n", worstUs);
    std::printf("Evaluate, every set fails at its first string:  %10.1f us/message\n", typicalUs);
    if (topUs < 0) {
        std::printf("TOP round trip: Dovecot not available\n");
        return 0;
    }
    std::printf("TOP 1 0 round trip to local Dovecot:            %10.1f us\n", topUs);
    std::printf("ratio Evaluate/TOP: every string %.2f, first string %.3f\n", worstUs / topUs,
                typicalUs / topUs);
    std::printf("against the goals: every string %.2f of 1 ms, first string %.2f of 20 us "
                "(goal <= 1)\n",
                worstUs / 1000.0, typicalUs / 20.0);
    return 0;
}
