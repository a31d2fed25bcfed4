// SPDX-License-Identifier: GPL-3.0-or-later
// Log write-through: 10,000 records written with the files on, without a
// record limit (the file grows with the log) and with the default limit of
// 300 (every record drops the oldest), from one thread and from four at once;
// against the same records with write-through off.
//   bench_logs [folder]   (default: a temporary folder, removed afterwards)
#include "Logs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int kRecords = 10000;

double run(Logs &logs, bool writeThrough, std::optional<int> limit, int threads)
{
    logs.setWriteThrough(false);
    logs.clearAll();
    logs.setLimit(limit);
    logs.setWriteThrough(writeThrough);
    QElapsedTimer timer;
    timer.start();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&logs, t, threads] {
            for (int i = t; i < kRecords; i += threads)
                logs.write(LogKind::Connector, "<account>:",
                           "Connected to pop.example.org:110, record " + QByteArray::number(i));
        });
    }
    for (std::thread &w : workers)
        w.join();
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : tmp.path();
    Logs logs;
    logs.setWriteThroughDir(dir);
    std::printf("%d records, milliseconds in all (and per record)\n", kRecords);
    for (const auto &[label, limit] :
         {std::pair<const char *, std::optional<int>>{"no limit", std::nullopt},
          std::pair<const char *, std::optional<int>>{"limit 300", 300}}) {
        for (int threads : {1, 4}) {
            const double off = run(logs, false, limit, threads);
            const double on = run(logs, true, limit, threads);
            std::printf("%-9s %d thread(s): write-through off %9.1f (%.4f), on %9.1f (%.4f), "
                        "ratio %.1f\n",
                        label, threads, off, off / kRecords, on, on / kRecords, on / off);
        }
    }
    return 0;
}
