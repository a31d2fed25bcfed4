// SPDX-License-Identifier: GPL-3.0-or-later
// Mailbox store figures: the time of one AddMessage into an empty box and into
// a box of 20,000, the sync step after them, and GetSummary over 20,000
// messages of 5-50 KB with cold files and with a warm cache.
//   bench_store [folder]   (default: a temporary folder, removed afterwards)
#include "MessInfoClass.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Size of one timed batch and the divisor for the time per message. The printed heading spells out
// 1000 as text, so the two have to be changed together.
constexpr int kTimed = 1000;
constexpr int kBigBox = 20000;

// Builds one message with CRLF line ends, closed by a line holding a single dot. The target size
// is drawn between minBytes and maxBytes inclusive and reached in whole body lines of 78 bytes, so
// the text may pass it by up to 77 bytes, plus 3 for the closing line.
QByteArray message(QRandomGenerator &rng, int seq, int minBytes, int maxBytes)
{
    QByteArray text = "Received: from relay.example.org ([192.0.2.7]) by mx.example.net\r\n"
                      "\tfor <user@example.net>; Mon, 3 Jun 2024 10:00:00 +0300\r\n"
                      "From: Sender " +
                      QByteArray::number(seq) +
                      " <s@example.org>\r\nTo: user@example.net\r\nCc: other@example.net\r\n"
                      "Subject: message number " +
                      QByteArray::number(seq) +
                      "\r\nX-Quorvel-Time: 3.6.2024 10:00:01\r\nMessage-ID: <" +
                      QByteArray::number(rng.generate64()) + "@example.org>\r\n\r\n";
    // bounded() leaves out its upper end, hence the + 1: for 5000 and 5000 it draws from 5000 up
    // to but not including 5001, which gives 5000.
    const int size = int(rng.bounded(minBytes, maxBytes + 1));
    while (text.size() < size)
        text += QByteArray(76, char('a' + rng.bounded(26))) + "\r\n";
    return text + ".\r\n";
}

// The rchar figure counts the bytes handed over by read calls, whether they came from the disk or
// from the page cache. The difference of two calls therefore shows how much was asked for. Gives
// -1 when the figure can't be had.
qint64 readBytesOfProcess()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

// Drops our files from the page cache so that the next read goes to the disk.
void evict(const QString &folder)
{
    for (const QString &name : QDir(folder).entryList(QDir::Files)) {
        // A length of 0 in the advice reaches to the end of the file. Pages not yet written out
        // stay cached, so this works fully only on files that have reached the disk.
        const int fd =
            ::open(QFile::encodeName(folder + QLatin1Char('/') + name).constData(), O_RDONLY);
        if (fd >= 0) {
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
    }
}

// Returns microseconds per AddMessage and puts the milliseconds of the Sync after them into
// syncMs, which must not be null. The texts are all built before the clock starts, so making them
// isn't counted.
double timeFiling(MessInfoClass &box, QRandomGenerator &rng, double *syncMs)
{
    QList<QByteArray> texts;
    for (int i = 0; i < kTimed; ++i)
        texts.append(message(rng, i, 5000, 5000));
    QElapsedTimer t;
    t.start();
    for (const QByteArray &text : std::as_const(texts))
        box.AddMessage(text);
    // Nanoseconds over 1e3 are microseconds: 50,000,000 ns for the batch give 50 us a message.
    const double perMessage = double(t.nsecsElapsed()) / 1e3 / kTimed;
    t.restart();
    box.Sync();
    *syncMs = double(t.nsecsElapsed()) / 1e6;
    return perMessage;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir temp;
    const QString root = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path();
    // A fixed seed gives the same sequence of messages in each run, so figures of two runs can be
    // compared.
    QRandomGenerator rng(42);

    // Filing.
    double syncEmpty = 0, syncBig = 0;
    MessInfoClass empty;
    empty.SetFolder(root + QStringLiteral("/empty"));
    empty.LoadAndCheck();
    const double usEmpty = timeFiling(empty, rng, &syncEmpty);

    MessInfoClass big;
    big.SetFolder(root + QStringLiteral("/big"));
    big.LoadAndCheck();
    for (int i = 0; i < kBigBox; ++i)
        big.AddMessage(message(rng, i, 5000, 5000));
    // Settles what the untimed filling left behind, so that it isn't charged to the Commit and the
    // batch timed next.
    big.Commit();
    big.Sync();
    QElapsedTimer t;
    t.start();
    big.Commit(); // one full rewrite of a 20,000 line list, for comparison
    const double commitMs = double(t.nsecsElapsed()) / 1e6;
    const double usBig = timeFiling(big, rng, &syncBig);
    std::printf("AddMessage, 1000 messages of 5 KB:\n");
    std::printf("  into an empty box     %8.1f us/message, then Sync %7.1f ms\n", usEmpty,
                syncEmpty);
    std::printf("  into a box of 20,000  %8.1f us/message, then Sync %7.1f ms\n", usBig, syncBig);
    std::printf("  ratio big/empty       %8.2f\n", usBig / usEmpty);
    std::printf("  (one Commit rewriting the 20,000 line list: %.1f ms)\n", commitMs);

    // Summaries.
    const QString sumFolder = root + QStringLiteral("/summaries");
    {
        // This box lives in a block of its own, so it is destroyed before another object opens the
        // same folder.
        MessInfoClass box;
        box.SetFolder(sumFolder);
        box.LoadAndCheck();
        qint64 bytes = 0;
        for (int i = 0; i < kBigBox; ++i) {
            const QByteArray text = message(rng, i, 5 * 1024, 50 * 1024);
            bytes += text.size();
            box.AddMessage(text);
        }
        box.Sync();
        std::printf("GetSummary, %d messages of 5-50 KB (%.0f MB):\n", kBigBox,
                    double(bytes) / 1e6);
    }
    // Without this the first pass could be answered from messages cached while filing, and would
    // not be cold.
    MESSAGES_CACHE_CLASS::instance().clear();
    MessInfoClass box;
    box.SetFolder(sumFolder);
    box.LoadAndCheck();
    // Comes after LoadAndCheck, since whatever that reads would bring pages back into the cache.
    evict(sumFolder);
    const qint64 before = readBytesOfProcess();
    t.restart();
    for (int i = 0; i < box.Count(); ++i)
        box.GetSummary(i);
    const double coldMs = double(t.nsecsElapsed()) / 1e6;
    const qint64 readCold = readBytesOfProcess() - before;
    // The second pass makes the same calls on the same box with nothing cleared in between.
    t.restart();
    for (int i = 0; i < box.Count(); ++i)
        box.GetSummary(i);
    const double warmMs = double(t.nsecsElapsed()) / 1e6;
    std::printf("  cold (files evicted, cache empty) %8.1f ms total, %6.1f us/message, %5.1f KB "
                "read per message\n",
                coldMs, coldMs * 1e3 / box.Count(), double(readCold) / 1024 / box.Count());
    std::printf("  warm (cache filled)               %8.1f ms total, %6.2f us/message\n", warmMs,
                warmMs * 1e3 / box.Count());
    return 0;
}
