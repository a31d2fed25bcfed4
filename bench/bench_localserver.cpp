// Local POP3 server figures:
//  1. the same 2,000 messages (5-50 KB) retrieved by the same client (Python
//     poplib) from Dovecot and from Quorvel in one run: time ratio (goal <= 1);
//  2. peak resident memory while a client retrieves a 100 MB message, above
//     the idle figure (goal < 16 MiB).
//   usage: bench_localserver [MESSAGES]
#include "../tests/store/LocalServerTestUtil.h"
#include "BenchMemory.h"
#include "DovecotFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <cstdio>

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
    Logs::instance().setLimit(300);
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
    LocalServer server(accounts.list, {});
    const quint16 port = freePort();
    if (!server.Start(port))
        return 1;
    QString error;
    if (!DovecotFixture::isInstalled() || !dovecot.start(&error)) {
        std::printf("Dovecot not available: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("%d messages, Python poplib retrieving all (LIST + RETR each):\n", count);
    const double d1 = fetchSeconds(dovecot.port(), QStringLiteral("bench"), QStringLiteral("pw"));
    const double q1 = fetchSeconds(port, QStringLiteral("bench@pop.test"), QStringLiteral("pw"));
    const double d2 = fetchSeconds(dovecot.port(), QStringLiteral("bench"), QStringLiteral("pw"));
    const double q2 = fetchSeconds(port, QStringLiteral("bench@pop.test"), QStringLiteral("pw"));
    const double d = std::min(d1, d2), q = std::min(q1, q2);
    std::printf(
        "Dovecot %.3f s, Quorvel %.3f s (best of 2): Quorvel/Dovecot = %.2f (goal <= 1.0)\n", d, q,
        q / d);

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
