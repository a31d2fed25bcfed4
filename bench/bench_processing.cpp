// SPDX-License-Identifier: GPL-3.0-or-later
// Processing against retrieval on the same corpus, in one run: the connector
// fetches the messages from a local Dovecot into Processing (retrieval
// messages/s), then the account's processing thread files those same messages
// into the Inbox (processing messages/s). RBL checking off, or on with no
// zones (the IP lists walked); lists empty or of 10,000 e-mail and 10,000 IP
// entries (none matching, so every lookup walks its whole list). Goal:
// processing >= retrieval.
//
//   bench_processing [messages [rounds]]
#include "DovecotFixture.h"
#include "GlobalSettings.h"
#include "Logs.h"
#include "MessInfoClass.h"
#include "ProcessState.h"
#include "ProcessingParts.h"
#include "ProcessingThreads.h"
#include "RetrievalRig.h"
#include "SharedParts.h"
#include "WhiteBlackLists.h"

#include <QCoreApplication>
#include <QElapsedTimer>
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

// As the server holds it; the connector stores it with the terminating dot line.
QByteArray message(int i)
{
    QByteArray m = "Received: from relay" + QByteArray::number(i) +
                   " (198.51.100.7) by mx (10.0.0.1)\r\nFrom: Sender <s" + QByteArray::number(i) +
                   "@example.org>\r\nTo: me@example.org\r\nSubject: message " +
                   QByteArray::number(i) + "\r\n\r\n";
    for (int l = 0; l < 60; ++l)
        m += "A line of body text of ordinary length, about seventy characters long\r\n";
    return m;
}

void fillLists(int entries)
{
    IPList ip;
    EMailList mail;
    for (int i = 0; i < entries; ++i) {
        ip.append("172." + QByteArray::number(16 + i / 65536 % 16) + '.' +
                      QByteArray::number(i / 256 % 256) + '.' + QByteArray::number(i % 256) +
                      "/255.255.255.255",
                  "entry");
        mail.append({"nobody" + QByteArray::number(i) + "@nowhere.example", "c", i % 2});
    }
    WhiteBlackLists &l = parts().lists;
    l.setWhiteIP(ip);
    l.setBlackIP(ip);
    l.setWhiteEMail(mail);
    l.setBlackEMail(mail);
}

struct Rates
{
    double retrieval = 0;  // messages/s into Processing
    double processing = 0; // messages/s from Processing into the Inbox
};

Rates run(DovecotFixture &dovecot, int messages, bool rblOn)
{
    parts().settings.RBLCheckEnable = rblOn;
    for (int i = 0; i < messages; ++i)
        dovecot.deliver(QStringLiteral("p"), message(i));
    RetrievalRig rig{parts().connector()}; // no processing stage: the messages wait in Processing
    const int acc = rig.addAccount("p", "pw", dovecot.port());
    ServerInfo &account = rig.accounts.At(acc);
    ::sync(); // the delivery's writes are not the retrieval's
    Rates r;
    QElapsedTimer t;
    t.start();
    if (!rig.check(acc, 600000) || account.Processing->Count() != messages) {
        std::fprintf(stderr, "retrieved %d of %d\n", account.Processing->Count(), messages);
        return r;
    }
    r.retrieval = messages / (t.nsecsElapsed() / 1e9);

    ProcessingThreads threads(rig.accounts, parts().shared());
    ::sync();
    t.restart();
    account.MailboxLocked = true; // as a check's start leaves it
    threads.StartForAccount(rig.accounts.idOf(acc));
    threads.RequestStop(rig.accounts.idOf(acc));
    // The thread's hand-overs are events: wait for them rather than spin, so
    // that the thread keeps its core.
    while (threads.HasThread(rig.accounts.idOf(acc)))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    r.processing = messages / (t.nsecsElapsed() / 1e9);
    if (account.Inbox->Count() != messages || account.Processing->Count() != 0)
        std::fprintf(stderr, "only %d of %d filed\n", account.Inbox->Count(), messages);
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    parts().state.Online = true;
    parts().logs.setLimit(300);
    const int messages = argc > 1 ? std::atoi(argv[1]) : 500;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (!DovecotFixture::isInstalled()) {
        std::fprintf(stderr, "needs dovecot (./test.sh installs it)\n");
        return 2;
    }
    DovecotFixture dovecot;
    dovecot.addUser(QStringLiteral("p"), QStringLiteral("pw"));
    QString error;
    if (!dovecot.start(&error)) {
        std::fprintf(stderr, "dovecot: %s\n", qPrintable(error));
        return 2;
    }
    std::printf("%d messages of %lld bytes, one account; %d rounds\n", messages,
                static_cast<long long>(message(0).size()), rounds);
    struct Case
    {
        const char *name;
        int entries;
        bool rbl;
    };
    const Case cases[] = {
        {"empty lists,           RBL off", 0, false},
        {"10,000 + 10,000 lists, RBL off", 10000, false},
        {"10,000 + 10,000 lists, RBL on (no zones, IP lists walked)", 10000, true}};
    double worstRatio = 1e9;
    for (const Case &c : cases) {
        fillLists(c.entries);
        double lo = 1e9, hi = 0;
        for (int r = 0; r < rounds; ++r) {
            const Rates rates = run(dovecot, messages, c.rbl);
            const double ratio = rates.retrieval > 0 ? rates.processing / rates.retrieval : 0;
            lo = std::min(lo, ratio);
            hi = std::max(hi, ratio);
            std::printf("%s: processing %8.1f messages/s, retrieval %8.1f messages/s, "
                        "ratio %.2f\n",
                        c.name, rates.processing, rates.retrieval, ratio);
            std::fflush(stdout);
        }
        std::printf("  ratio processing / retrieval %.2f to %.2f (goal >= 1)\n", lo, hi);
        worstRatio = std::min(worstRatio, lo);
    }
    std::printf("lowest ratio processing / retrieval: %.2f (goal >= 1)\n", worstRatio);
    return 0;
}
