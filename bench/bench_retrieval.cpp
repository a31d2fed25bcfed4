// Retrieval against fetchmail, on the same Dovecot mailbox in the same run:
// 2,000 messages of 5-50 KB; Quorvel's time from the start of a check to all
// messages filed, divided by `fetchmail --bsmtp FILE`'s time. Then the peak
// resident memory while five 30 MB messages are retrieved. Then the same
// mailbox over TLS (Dovecot's pop3s port, a certificate from a CA made here
// and trusted by Quorvel's check) against `fetchmail --ssl`.
//
//   bench_retrieval [messages [TLS rounds]]
#include "BenchMemory.h"
#include "DovecotFixture.h"
#include "GlobalSettings.h"
#include "Logs.h"
#include "MessInfoClass.h"
#include "RetrievalRig.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

QByteArray message(int i, int size)
{
    QByteArray m = "From: sender" + QByteArray::number(i) +
                   "@example.org\r\nTo: me@example.org\r\n"
                   "Subject: message " +
                   QByteArray::number(i) + "\r\nMessage-ID: <" + QByteArray::number(i) +
                   "@bench>\r\n\r\n";
    int l = 0;
    while (m.size() < size)
        m += QByteArray(72, char('a' + (l++ % 26))) + "\r\n";
    return m;
}

double runQuorvel(RetrievalRig &rig, int account)
{
    // The previous run's written files are flushed first, not on this run's time.
    ::sync();
    QElapsedTimer t;
    t.start();
    if (!rig.check(account, 600000))
        return -1;
    return t.elapsed() / 1000.0;
}

// tls: implicit TLS on the pop3s port, certificate not checked (self-signed CA).
double runFetchmail(const DovecotFixture &dovecot, const QString &user, const QString &dir,
                    bool tls = false)
{
    const QString rc = dir + QStringLiteral("/fetchmailrc");
    QFile f(rc);
    f.open(QIODevice::WriteOnly);
    f.write(QStringLiteral("poll 127.0.0.1 port %1 proto pop3 user \"%2\" password \"pw\" "
                           "%3 no keep fetchall\n")
                .arg(tls ? dovecot.pop3sPort() : dovecot.port())
                .arg(user)
                .arg(tls ? QStringLiteral("ssl no sslcertck") : QStringLiteral("sslproto \"\""))
                .toUtf8());
    f.close();
    QFile::setPermissions(rc, QFile::ReadOwner | QFile::WriteOwner);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FETCHMAILHOME"), dir);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    ::sync();
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral("fetchmail"),
            {QStringLiteral("-f"), rc, QStringLiteral("--nodetach"), QStringLiteral("--nosyslog"),
             QStringLiteral("--bsmtp"), dir + QStringLiteral("/out.bsmtp")});
    if (!p.waitForFinished(600000))
        return -1;
    const double secs = t.elapsed() / 1000.0;
    if (p.exitCode() != 0 && p.exitCode() != 1)
        std::fprintf(stderr, "fetchmail exited %d: %s\n", p.exitCode(), p.readAll().constData());
    return secs;
}

bool openssl(const QString &dir, const QStringList &args)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// ca.pem, and server.pem/server.key signed by it for 127.0.0.1.
bool makeCertificate(const QString &dir)
{
    QFile ext(dir + QStringLiteral("/server.ext"));
    if (!ext.open(QIODevice::WriteOnly))
        return false;
    ext.write("subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
    ext.close();
    const auto split = [](const char *args) { return QString::fromLatin1(args).split(u' '); };
    return openssl(dir, split("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                              "-keyout ca.key -out ca.pem -days 2 -subj /CN=bench-CA")) &&
           openssl(dir, split("req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                              "-keyout server.key -out server.csr -subj /CN=127.0.0.1")) &&
           openssl(dir, split("x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
                              "-out server.pem -days 2 -extfile server.ext"));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    Logs::instance().setLimit(300);
    if (QStandardPaths::findExecutable(QStringLiteral("fetchmail")).isEmpty() ||
        !DovecotFixture::isInstalled()) {
        std::fprintf(stderr, "needs fetchmail and dovecot (./test.sh installs them)\n");
        return 2;
    }
    QTemporaryDir pki;
    if (!makeCertificate(pki.path())) {
        std::fprintf(stderr, "needs openssl to make the TLS certificate\n");
        return 2;
    }
    QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
    trusted.addCaCertificates(QSslCertificate::fromPath(pki.filePath(QStringLiteral("ca.pem"))));
    QSslConfiguration::setDefaultConfiguration(trusted);

    DovecotFixture dovecot;
    dovecot.setTls(pki.filePath(QStringLiteral("server.pem")),
                   pki.filePath(QStringLiteral("server.key")));
    for (const char *user : {"big", "q", "f", "qt", "ft"})
        dovecot.addUser(QLatin1String(user), QStringLiteral("pw"));
    QString error;
    if (!dovecot.start(&error)) {
        std::fprintf(stderr, "dovecot: %s\n", qPrintable(error));
        return 2;
    }

    // Memory first, in a process that has held nothing big yet.
    {
        for (int i = 0; i < 5; ++i)
            dovecot.deliver(QStringLiteral("big"), message(i, 30 * 1024 * 1024));
        RetrievalRig rig;
        const int acc = rig.addAccount("big", "pw", dovecot.port());
        const qint64 idle = statusKb("VmRSS:");
        resetPeak();
        const double secs = runQuorvel(rig, acc);
        const qint64 peak = statusKb("VmHWM:");
        std::printf(
            "five 30 MB messages: %.2f s, resident before %lld KiB, peak %lld KiB (%.1f MiB), "
            "%d filed\n",
            secs, idle, peak, peak / 1024.0, int(rig.box(acc, MailBox::Processing).size()));
    }

    QRandomGenerator rng(42);
    qint64 bytes = 0;
    for (int i = 0; i < count; ++i) {
        const QByteArray m = message(i, 5 * 1024 + int(rng.bounded(45 * 1024)));
        bytes += m.size();
        for (const char *user : {"q", "f"})
            dovecot.deliver(QLatin1String(user), m);
    }
    std::printf("%d messages, %.1f MB, in two identical mailboxes\n", count, bytes / 1048576.0);

    QTemporaryDir fdir;
    const double fetchmail = runFetchmail(dovecot, QStringLiteral("f"), fdir.path());
    RetrievalRig rig;
    const int acc = rig.addAccount("q", "pw", dovecot.port());
    const double quorvel = runQuorvel(rig, acc);
    std::printf("quorvel:   %.2f s (%d messages filed)\n", quorvel,
                int(rig.accounts.At(acc).Processing->Count()));
    std::printf("fetchmail: %.2f s (left on server: %d)\n", fetchmail,
                dovecot.messageCount(QStringLiteral("f")));
    std::printf("ratio quorvel / fetchmail: %.2f (goal <= 1.0)\n", quorvel / fetchmail);

    // TLS: the machine is shared, so each figure is the best of a few rounds,
    // Quorvel plain, Quorvel over TLS and fetchmail --ssl side by side in each.
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    double bestPlain = 1e9, bestTls = 1e9, bestFetchmailTls = 1e9;
    for (int r = 0; r < rounds; ++r) {
        QRandomGenerator again(42);
        for (int i = 0; i < count; ++i) {
            const QByteArray m = message(i, 5 * 1024 + int(again.bounded(45 * 1024)));
            for (const char *user : {"q", "qt", "ft"})
                dovecot.deliver(QLatin1String(user), m);
        }
        // Fresh accounts each round: boxes that grow from round to round would
        // slow the later rounds down.
        RetrievalRig trig;
        const int pacc = trig.addAccount("q", "pw", dovecot.port());
        const int tacc = trig.addAccount("qt", "pw", dovecot.pop3sPort());
        trig.accounts.At(tacc).Settings.Security = Security::Tls; // certificate verified
        QTemporaryDir ftdir;
        const double f = runFetchmail(dovecot, QStringLiteral("ft"), ftdir.path(), true);
        const double t = runQuorvel(trig, tacc);
        const double p = runQuorvel(trig, pacc);
        std::printf("round %d: quorvel TLS %.2f s, quorvel plain %.2f s, fetchmail --ssl %.2f s "
                    "(%d filed over TLS, left on server %d)\n",
                    r + 1, t, p, f, int(trig.accounts.At(tacc).Processing->Count()),
                    dovecot.messageCount(QStringLiteral("ft")) +
                        dovecot.messageCount(QStringLiteral("qt")));
        bestPlain = std::min(bestPlain, p);
        bestTls = std::min(bestTls, t);
        bestFetchmailTls = std::min(bestFetchmailTls, f);
    }
    std::printf("best of %d: quorvel TLS %.2f s, quorvel plain %.2f s, fetchmail --ssl %.2f s\n",
                rounds, bestTls, bestPlain, bestFetchmailTls);
    std::printf("ratio quorvel TLS / quorvel plain: %.2f\n", bestTls / bestPlain);
    std::printf("ratio quorvel TLS / fetchmail --ssl: %.2f (goal <= 1.0)\n",
                bestTls / bestFetchmailTls);
    return 0;
}
