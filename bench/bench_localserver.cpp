// SPDX-License-Identifier: GPL-3.0-or-later
// Local POP3 server figures:
//  1. the same 2,000 messages (5-50 KB) retrieved from Dovecot and from Quorvel
//     in one run by two clients: Python poplib (LIST + RETR each) and curl (one
//     connection, RETR each): time ratio per client (goal <= 0.8). Each figure
//     is the best of five rounds whose order alternates, so that neither
//     server always runs first; beside it the median of the five rounds' own
//     ratios (each round's two runs meet the same load on a shared machine),
//     and the clients' own CPU time, since poplib spends most of the time in
//     Python;
//  2. peak resident memory while a client retrieves a 100 MB message, above
//     the idle figure (goal < 16 MiB).
//   usage: bench_localserver [MESSAGES]
#include "../tests/store/LocalServerTestUtil.h"
#include "BenchMemory.h"
#include "DovecotFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

using namespace LocalServerTestUtil;

namespace {

// Raw text (for Dovecot) of about size bytes with some lines starting with a dot.
QByteArray rawMessage(int i, int size)
{
    QByteArray m = "From: a@example.org\r\nSubject: message " + QByteArray::number(i) + "\r\n\r\n";
    for (int line = 0; m.size() < size; ++line)
        m += (line % 17 == 0 ? ".dot " : "text ") + QByteArray(70, char('a' + line % 26)) + "\r\n";
    return m;
}

QByteArray transferForm(const QByteArray &raw)
{
    QByteArray out;
    for (QByteArray line : raw.split('\n')) {
        if (line.isEmpty())
            continue;
        out += (line.startsWith('.') ? "." : "") + line + "\n";
    }
    return out + ".\r\n";
}

struct Cpu
{
    double self = 0, children = 0;
};

Cpu cpuNow()
{
    const auto seconds = [](int who) {
        rusage u{};
        getrusage(who, &u);
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    return {seconds(RUSAGE_SELF), seconds(RUSAGE_CHILDREN)};
}

struct Figure
{
    double wall = 1e9;
    double clientCpu = 0;
    double serverCpu = 0; // this process: Quorvel's server (0 for Dovecot)
};

enum class Client
{
    Poplib,
    Curl
};

struct Server
{
    quint16 port;
    QString user;
};

// One retrieval of every message; keeps the best time in best. Returns the time.
double fetch(Client client, const Server &server, int count, Figure &best)
{
    QTemporaryDir out;
    const QString port = QString::number(server.port);
    QStringList arguments;
    QString program;
    if (client == Client::Poplib) {
        program = QStringLiteral("python3");
        arguments = {clientScript(),
                     QStringLiteral("fetch"),
                     QStringLiteral("127.0.0.1"),
                     port,
                     server.user,
                     QStringLiteral("pw"),
                     out.path(),
                     QStringLiteral("user"),
                     QStringLiteral("keep")};
    } else {
        // One curl, one connection: it logs in once and sends RETR per URL.
        program = QStringLiteral("curl");
        arguments = {QStringLiteral("-s"),
                     QStringLiteral("-u"),
                     server.user + QStringLiteral(":pw"),
                     QStringLiteral("pop3://127.0.0.1:") + port + QStringLiteral("/[1-") +
                         QString::number(count) + QLatin1Char(']'),
                     QStringLiteral("-o"),
                     out.filePath(QStringLiteral("#1"))};
    }
    const Cpu before = cpuNow();
    QElapsedTimer t;
    t.start();
    const Process p = run(program, arguments, 600000);
    const double wall = t.elapsed() / 1000.0;
    const Cpu after = cpuNow();
    const qsizetype files = QDir(out.path()).entryList(QDir::Files).size();
    if (p.exitCode != 0 || files != count)
        std::fprintf(stderr, "%s failed (%lld files): %s\n", qPrintable(program), qlonglong(files),
                     p.err.constData());
    if (wall < best.wall)
        best = {wall, after.children - before.children, after.self - before.self};
    return wall;
}

void report(const char *client, const Figure &d, const Figure &q, QList<double> ratios)
{
    std::sort(ratios.begin(), ratios.end());
    std::printf("%s: Dovecot %.3f s (client CPU %.3f s), Quorvel %.3f s (client CPU %.3f s,"
                " server CPU %.3f s): Quorvel/Dovecot = %.2f, median of the rounds %.2f"
                " (goal <= 0.8)\n",
                client, d.wall, d.clientCpu, q.wall, q.clientCpu, q.serverCpu, q.wall / d.wall,
                ratios.at(ratios.size() / 2));
}

double fetchSeconds(quint16 port, const QString &user, const QString &password)
{
    QTemporaryDir out;
    QElapsedTimer t;
    t.start();
    const Process p = run(QStringLiteral("python3"),
                          {clientScript(), QStringLiteral("fetch"), QStringLiteral("127.0.0.1"),
                           QString::number(port), user, password, out.path(),
                           QStringLiteral("user"), QStringLiteral("keep")},
                          600000);
    const double s = t.elapsed() / 1000.0;
    if (p.exitCode != 0)
        std::fprintf(stderr, "client failed: %s\n", p.err.constData());
    std::printf("  client said: %s", p.out.constData());
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? atoi(argv[1]) : 2000;
    Accounts accounts;
    accounts.logs.setLimit(300);
    QList<QByteArray> stored;
    DovecotFixture dovecot;
    dovecot.addUser(QStringLiteral("bench"), QStringLiteral("pw"));
    QRandomGenerator rng(7);
    for (int i = 0; i < count; ++i) {
        const QByteArray raw = rawMessage(i, 5000 + int(rng.bounded(45001)));
        dovecot.deliver(QStringLiteral("bench"), raw);
        stored.append(transferForm(raw));
    }
    accounts.add("bench", "bench", "pw", stored);
    stored.clear();
    LocalServer server(accounts.list, accounts.shared(), {});
    const quint16 port = freePort();
    if (!server.Start(port))
        return 1;
    QString error;
    if (!DovecotFixture::isInstalled() || !dovecot.start(&error)) {
        std::printf("Dovecot not available: %s\n", qPrintable(error));
        return 1;
    }
    const Server d{dovecot.port(), QStringLiteral("bench")};
    const Server q{port, QStringLiteral("bench@pop.test")};
    constexpr int kRounds = 5;
    std::printf("%d messages, best of %d rounds:\n", count, kRounds);
    for (const Client client : {Client::Poplib, Client::Curl}) {
        Figure dBest, qBest;
        QList<double> ratios;
        for (int round = 0; round < kRounds; ++round) {
            double dWall = 0, qWall = 0;
            if (round % 2 == 0) {
                dWall = fetch(client, d, count, dBest);
                qWall = fetch(client, q, count, qBest);
            } else {
                qWall = fetch(client, q, count, qBest);
                dWall = fetch(client, d, count, dBest);
            }
            ratios.append(qWall / dWall);
        }
        report(client == Client::Poplib ? "Python poplib (LIST + RETR each)"
                                        : "curl (RETR each, one connection)",
               dBest, qBest, ratios);
    }

    // Memory: one 100 MB message.
    const auto big = accounts.placeBigMessage("big", 100 * 1024 * 1024);
    accounts.add("big", "big", "pw");
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) {
        clear.write("5"); // resets the peak resident figure
        clear.close();
    }
    QTest::qWait(100);
    const qint64 idle = statusKb("VmRSS:");
    const double s = fetchSeconds(port, QStringLiteral("big@pop.test"), QStringLiteral("pw"));
    const qint64 peak = statusKb("VmHWM:");
    std::printf(
        "100 MB message (%lld bytes un-stuffed) in %.2f s: idle RSS %lld KiB, peak %lld KiB,"
        " +%.1f MiB (goal < 16 MiB)\n",
        big.second, s, idle, peak, (peak - idle) / 1024.0);
    return 0;
}
