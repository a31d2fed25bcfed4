// SPDX-License-Identifier: GPL-3.0-or-later
// Retrieval against fetchmail and mpop, on the same Dovecot mailbox in the
// same run: 2,000 messages of 5-50 KB; the time from the start of a check
// until the last message is in the Inbox (the account's processing thread
// working beside the session, as in the program), with the time until the
// last is in Processing beside it, against `fetchmail --bsmtp FILE` and mpop
// into a maildir (mpop pipelines its commands, as Quorvel does with a server
// that lists PIPELINING). Then the peak resident memory while five 30 MB messages
// are retrieved. Each round runs the peers in another order, plain and over
// TLS (Dovecot's pop3s port, a certificate from a CA made here and trusted by
// Quorvel's check), so that no peer always meets a cold server; the best of
// the rounds is compared. Last, the same fetch to the Inbox with the learning
// filter on and off (trained on a few hundred messages first), in rounds of
// alternating order; "learning" as the third argument runs only that part.
//
//   bench_retrieval [messages [rounds [learning]]]
#include "BenchMemory.h"
#include "Classifier.h"
#include "DovecotFixture.h"
#include "GlobalSettings.h"
#include "Logs.h"
#include "MessInfoClass.h"
#include "ProcessState.h"
#include "ProcessingParts.h"
#include "ProcessingThreads.h"
#include "RetrievalRig.h"
#include "RuntimeConnectorStages.h"
#include "SharedParts.h"

#include <QCoreApplication>
#include <QDir>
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

// What the benchmark's connector and processing share.
SharedParts &parts()
{
    static SharedParts p;
    return p;
}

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

// A message of words, as the learning filter meets them: a vocabulary of its
// kind (spam or ham) and words of its own.
QByteArray wordyMessage(int i, int size, bool spam)
{
    static const char *const kSpam[] = {"viagra", "cheap", "offer", "winner", "casino",
                                        "click",  "free",  "money", "pills",  "lottery"};
    static const char *const kHam[] = {"meeting", "report", "project", "lunch",  "tomorrow",
                                       "review",  "patch",  "build",   "agenda", "minutes"};
    QRandomGenerator rng(quint32(i) * 2654435761u + (spam ? 1u : 2u));
    const char *const *words = spam ? kSpam : kHam;
    QByteArray m = "From: " + QByteArray(spam ? "promo" : "colleague") + QByteArray::number(i) +
                   "@example.org\r\nTo: me@example.org\r\nSubject: " + words[rng.bounded(10)] +
                   ' ' + QByteArray::number(i) + "\r\nMessage-ID: <" + QByteArray::number(i) +
                   "@learning>\r\n\r\n";
    for (int w = 0; m.size() < size; ++w) {
        m += rng.bounded(3) ? QByteArray(words[rng.bounded(10)])
                            : "w" + QByteArray::number(rng.bounded(100000), 36);
        m += w % 10 == 9 ? "\r\n" : " ";
    }
    return m + "\r\n";
}

// The rig's connector with the processing threads the program gives it.
struct Processing
{
    explicit Processing(RetrievalRig &rig, const ProcessingShared &shared = parts().shared())
        : threads(rig.accounts, shared)
    {
        auto stages = std::make_shared<RuntimeConnectorStages>(rig.accounts);
        stages->setProcessing(&threads);
        rig.connector.setStages(stages);
        threads.setEndOfCheckAction([&rig](AccountId a) { rig.connector.runEndOfCheckAction(a); });
    }
    ProcessingThreads threads;
};

struct QuorvelTimes
{
    double processing = -1; // the session over: every message in Processing
    double inbox = -1;      // the processing thread done: every message in the Inbox
};

QuorvelTimes runQuorvel(RetrievalRig &rig, int account, ProcessingThreads *threads = nullptr)
{
    // The previous run's written files are flushed first, not on this run's time.
    ::sync();
    QuorvelTimes times;
    QElapsedTimer t;
    t.start();
    if (!rig.check(account, 600000))
        return times;
    times.processing = t.elapsed() / 1000.0;
    if (!threads)
        return times;
    // Its hand-overs are events: wait for them rather than spin.
    while (threads->HasThread(rig.accounts.idOf(account)))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    times.inbox = t.elapsed() / 1000.0;
    return times;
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

// mpop into a maildir; tls: implicit TLS on the pop3s port, certificate not checked.
double runMpop(const DovecotFixture &dovecot, const QString &user, const QString &dir,
               bool tls = false)
{
    const QString maildir = dir + QStringLiteral("/maildir");
    for (const char *sub : {"/cur", "/new", "/tmp"})
        QDir().mkpath(maildir + QLatin1String(sub));
    const QString rc = dir + QStringLiteral("/mpoprc");
    QFile f(rc);
    f.open(QIODevice::WriteOnly);
    f.write(QStringLiteral("account bench\nhost 127.0.0.1\nport %1\nuser %2\npassword pw\n"
                           "auth user\ntls %3\ntls_starttls off\ntls_certcheck off\n"
                           "delivery maildir %4\nkeep off\nonly_new off\nuidls_file %5\n")
                .arg(tls ? dovecot.pop3sPort() : dovecot.port())
                .arg(user, tls ? QStringLiteral("on") : QStringLiteral("off"), maildir,
                     dir + QStringLiteral("/uidls"))
                .toUtf8());
    f.close();
    QFile::setPermissions(rc, QFile::ReadOwner | QFile::WriteOwner);
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    ::sync();
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral("mpop"),
            {QStringLiteral("-C"), rc, QStringLiteral("-q"), QStringLiteral("bench")});
    if (!p.waitForFinished(600000))
        return -1;
    const double secs = t.elapsed() / 1000.0;
    if (p.exitCode() != 0)
        std::fprintf(stderr, "mpop exited %d: %s\n", p.exitCode(), p.readAll().constData());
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

// Quorvel against fetchmail and mpop, plain and over TLS.
void benchPeers(DovecotFixture &dovecot, int count, int rounds)
{
    // Each round fills one mailbox per peer and mode with the same messages,
    // then runs the six checks in a rotated order.
    enum Peer
    {
        QuorvelPlain,
        FetchmailPlain,
        MpopPlain,
        QuorvelTls,
        FetchmailTls,
        MpopTls,
        Peers
    };
    static const char *const kNames[Peers] = {"quorvel",     "fetchmail",       "mpop",
                                              "quorvel TLS", "fetchmail --ssl", "mpop TLS"};
    static const char *const kUsers[Peers] = {"q", "f", "m", "qt", "ft", "mt"};
    double best[Peers];
    std::fill(std::begin(best), std::end(best), 1e9);
    // Quorvel's time until the last message was in Processing, plain and TLS.
    double bestProcessing[2] = {1e9, 1e9};
    qint64 bytes = 0;
    for (int r = 0; r < rounds; ++r) {
        QRandomGenerator rng(42);
        bytes = 0;
        for (int i = 0; i < count; ++i) {
            const QByteArray m = message(i, 5 * 1024 + int(rng.bounded(45 * 1024)));
            bytes += m.size();
            for (const char *user : kUsers)
                dovecot.deliver(QLatin1String(user), m);
        }
        // Fresh accounts each round: boxes that grow from round to round would
        // slow the later rounds down.
        RetrievalRig rig{parts().connector()};
        const int pacc = rig.addAccount("q", "pw", dovecot.port());
        const int tacc = rig.addAccount("qt", "pw", dovecot.pop3sPort());
        rig.accounts.At(tacc).Settings.Security = Security::Tls; // certificate verified
        Processing processing(rig);
        QTemporaryDir fdir, ftdir, mdir, mtdir;
        double secs[Peers];
        QuorvelTimes quorvel;
        std::printf("round %d:", r + 1);
        for (int k = 0; k < Peers; ++k) {
            const int peer = (k + r) % Peers;
            switch (peer) {
            case QuorvelPlain:
            case QuorvelTls:
                quorvel = runQuorvel(rig, peer == QuorvelPlain ? pacc : tacc, &processing.threads);
                secs[peer] = quorvel.inbox;
                if (quorvel.processing > 0) {
                    double &b = bestProcessing[peer == QuorvelPlain ? 0 : 1];
                    b = std::min(b, quorvel.processing);
                }
                std::printf(" (in Processing %.2f s)", quorvel.processing);
                break;
            case FetchmailPlain:
                secs[peer] = runFetchmail(dovecot, QStringLiteral("f"), fdir.path());
                break;
            case FetchmailTls:
                secs[peer] = runFetchmail(dovecot, QStringLiteral("ft"), ftdir.path(), true);
                break;
            case MpopPlain:
                secs[peer] = runMpop(dovecot, QStringLiteral("m"), mdir.path());
                break;
            case MpopTls:
                secs[peer] = runMpop(dovecot, QStringLiteral("mt"), mtdir.path(), true);
                break;
            }
            std::printf(" %s %.2f s%s", kNames[peer], secs[peer], k + 1 < Peers ? "," : "\n");
            std::fflush(stdout);
        }
        int left = 0;
        for (const char *user : kUsers)
            left += dovecot.messageCount(QLatin1String(user));
        std::printf("  in quorvel's Inbox: %d plain, %d TLS (in Processing: %d, %d); left on the "
                    "server by all: %d\n",
                    rig.accounts.At(pacc).Inbox->Count(), rig.accounts.At(tacc).Inbox->Count(),
                    rig.accounts.At(pacc).Processing->Count(),
                    rig.accounts.At(tacc).Processing->Count(), left);
        for (int p = 0; p < Peers; ++p) {
            if (secs[p] > 0)
                best[p] = std::min(best[p], secs[p]);
        }
    }
    std::printf("%d messages, %.1f MB; best of %d rounds:", count, bytes / 1048576.0, rounds);
    for (int p = 0; p < Peers; ++p)
        std::printf(" %s %.2f s%s", kNames[p], best[p], p + 1 < Peers ? "," : "\n");
    std::printf("quorvel until all are in Processing: plain %.2f s, TLS %.2f s\n",
                bestProcessing[0], bestProcessing[1]);
    std::printf("ratio quorvel (Inbox) / mpop, plain: %.2f (goal <= 0.8); Processing: %.2f\n",
                best[QuorvelPlain] / best[MpopPlain], bestProcessing[0] / best[MpopPlain]);
    std::printf("ratio quorvel (Inbox) / mpop, TLS: %.2f (goal <= 0.8); Processing: %.2f\n",
                best[QuorvelTls] / best[MpopTls], bestProcessing[1] / best[MpopTls]);
    std::printf("ratio quorvel / fetchmail, plain: %.2f; TLS: %.2f\n",
                best[QuorvelPlain] / best[FetchmailPlain], best[QuorvelTls] / best[FetchmailTls]);
    std::printf("ratio quorvel TLS / quorvel plain: %.2f\n", best[QuorvelTls] / best[QuorvelPlain]);
}

// The fetch to the Inbox with the learning filter on and off: the same
// processing threads and classifier, the setting switched between the runs.
void benchLearning(DovecotFixture &dovecot, int count, int rounds)
{
    QTemporaryDir db;
    Classifier::Options o;
    o.folder = db.path();
    o.log = [](const QByteArray &line) { std::fprintf(stderr, "%s\n", line.constData()); };
    Classifier classifier(std::move(o));
    constexpr int kTrained = 200;
    for (int i = 0; i < kTrained; ++i) {
        for (bool spam : {true, false}) {
            const QByteArray m = wordyMessage(100000 + i, 3 * 1024, spam);
            classifier.train(Classifier::messageId(m), m,
                             spam ? Classifier::Label::Spam : Classifier::Label::Ham);
        }
    }
    ProcessingShared shared = parts().shared();
    shared.classifier = &classifier;
    GlobalSettings &g = parts().settings;
    double best[2] = {1e9, 1e9}; // off, on
    qsizetype marked = 0;
    for (int r = 0; r < rounds; ++r) {
        QRandomGenerator rng(43);
        for (int i = 0; i < count; ++i) {
            const QByteArray m =
                wordyMessage(i, 5 * 1024 + int(rng.bounded(45 * 1024)), i % 3 == 0);
            for (const char *user : {"lon", "loff"})
                dovecot.deliver(QLatin1String(user), m);
        }
        RetrievalRig rig{parts().connector()};
        const int on = rig.addAccount("lon", "pw", dovecot.port());
        const int off = rig.addAccount("loff", "pw", dovecot.port());
        Processing processing(rig, shared);
        std::printf("learning round %d:", r + 1);
        for (int k = 0; k < 2; ++k) {
            const bool learning = (k + r) % 2 == 1;
            g.LearningEnabled = learning;
            const double secs = runQuorvel(rig, learning ? on : off, &processing.threads).inbox;
            if (secs > 0)
                best[learning] = std::min(best[learning], secs);
            std::printf(" %s %.2f s%s", learning ? "on" : "off", secs, k == 0 ? "," : "\n");
            std::fflush(stdout);
        }
        marked = 0;
        MessInfoClass &inbox = *rig.accounts.At(on).Inbox;
        for (int i = 0; i < inbox.Count(); ++i)
            marked += inbox.GetSummary(i).SpamMark;
        std::printf("  in the Inbox: %d with learning (%lld marked as spam, of %d sent as spam), "
                    "%d without\n",
                    inbox.Count(), qlonglong(marked), (count + 2) / 3,
                    rig.accounts.At(off).Inbox->Count());
    }
    g.LearningEnabled = true;
    std::printf("%d messages to the Inbox, best of %d rounds: learning off %.2f s, on %.2f s\n",
                count, rounds, best[0], best[1]);
    std::printf("ratio learning on / off: %.2f (goal <= 1.1)\n", best[1] / best[0]);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    parts().state.Online = true; // the processing thread ends when offline
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    parts().logs.setLimit(300);
    if (QStandardPaths::findExecutable(QStringLiteral("fetchmail")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("mpop")).isEmpty() ||
        !DovecotFixture::isInstalled()) {
        std::fprintf(stderr, "needs fetchmail, mpop and dovecot (./test.sh installs them)\n");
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

    const bool learningOnly = argc > 3 && QByteArrayView(argv[3]) == "learning";
    DovecotFixture dovecot;
    dovecot.setTls(pki.filePath(QStringLiteral("server.pem")),
                   pki.filePath(QStringLiteral("server.key")));
    for (const char *user : {"big", "q", "f", "m", "qt", "ft", "mt", "lon", "loff"})
        dovecot.addUser(QLatin1String(user), QStringLiteral("pw"));
    QString error;
    if (!dovecot.start(&error)) {
        std::fprintf(stderr, "dovecot: %s\n", qPrintable(error));
        return 2;
    }

    // Memory first, in a process that has held nothing big yet.
    if (!learningOnly) {
        for (int i = 0; i < 5; ++i)
            dovecot.deliver(QStringLiteral("big"), message(i, 30 * 1024 * 1024));
        RetrievalRig rig{parts().connector()};
        const int acc = rig.addAccount("big", "pw", dovecot.port());
        const qint64 idle = statusKb("VmRSS:");
        resetPeak();
        const double secs = runQuorvel(rig, acc).processing;
        const qint64 peak = statusKb("VmHWM:");
        std::printf(
            "five 30 MB messages: %.2f s, resident before %lld KiB, peak %lld KiB (%.1f MiB), "
            "%d filed\n",
            secs, idle, peak, peak / 1024.0, int(rig.box(acc, MailBox::Processing).size()));
    }

    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (!learningOnly)
        benchPeers(dovecot, count, rounds);
    benchLearning(dovecot, count, rounds);
    return 0;
}
