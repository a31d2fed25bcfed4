// SPDX-License-Identifier: GPL-3.0-or-later
// Peak memory of the processing thread above idle while it files one large
// message from Processing into the Inbox and the Last box, with the size
// lines on: without plug-ins, with plug-ins that do not process messages, and
// with one that takes the whole text (which it gets, as before). Goal: under
// 80 MiB above idle for a 300 MB message when no plug-in takes the text.
//
//   bench_processingmemory [megabytes [rounds]]
#include "AccountStores.h"
#include "BenchMemory.h"
#include "ExternalServersClass.h"
#include "GlobalSettings.h"
#include "Logs.h"
#include "MessInfoClass.h"
#include "MessageLines.h"
#include "ProcessState.h"
#include "ProcessingParts.h"
#include "ProcessingThreads.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// The settings, logs, lists and state the benchmark's processing is handed.
LocalProcessingParts &parts()
{
    static LocalProcessingParts p;
    return p;
}

// The message's text, made in pieces so that the benchmark never holds it.
bool writeMessage(qint64 bytes, const MessageLines::Sink &sink)
{
    const QByteArray header = "Received: from relay (198.51.100.7) by mx (10.0.0.1)\r\n"
                              "From: Sender <s@example.org>\r\nTo: me@example.org\r\n"
                              "Subject: a large message\r\n\r\n";
    if (!sink(header))
        return false;
    QByteArray block;
    while (block.size() < 64 * 1024)
        block += "A line of body text of ordinary length, about seventy characters long\r\n";
    for (qint64 written = header.size(); written < bytes; written += block.size()) {
        if (!sink(block))
            return false;
    }
    return sink(".\r\n");
}

struct Stage : PluginCallInterface
{
    bool takes = false;
    int count() const override { return 2; }
    bool takesText(int) const override { return takes; }
    PluginVerdict processMessage(int, int, const QByteArray &, const QByteArray &) override
    {
        return {};
    }
};

struct Figures
{
    double peakMiB = -1;
    double seconds = 0;
};

Figures run(ExternalServersClass &accounts, qint64 bytes, std::shared_ptr<Stage> stage)
{
    ServerInfo &account = accounts.At(0);
    QCryptographicHash md5(QCryptographicHash::Md5);
    writeMessage(bytes, [&md5](QByteArrayView piece) {
        md5.addData(piece);
        return true;
    });
    const int position = account.Processing->AddMessage(
        [bytes](const MessageLines::Sink &sink) { return writeMessage(bytes, sink); },
        md5.result().toHex());
    if (position < 0 || !account.Processing->Sync())
        return {};
    ProcessingThreads threads(accounts, parts().shared());
    if (stage)
        threads.setPlugins(stage);
    const qint64 idle = statusKb("VmRSS:");
    resetPeak();
    QElapsedTimer t;
    t.start();
    account.MailboxLocked = true; // as a check's start leaves it
    threads.StartForAccount(accounts.idOf(0));
    threads.RequestStop(accounts.idOf(0));
    while (threads.HasThread(accounts.idOf(0)))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    Figures f;
    f.seconds = t.nsecsElapsed() / 1e9;
    f.peakMiB = (statusKb("VmHWM:") - idle) / 1024.0;
    if (account.Inbox->Count() != 1 || account.Processing->Count() != 0) {
        std::fprintf(stderr, "not filed\n");
        return {};
    }
    for (MessInfoClass *box : {account.Inbox.get(), account.Last.get()}) {
        box->MarkDeleted(0);
        box->Commit();
    }
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    parts().state.Online = true;
    parts().logs.setLimit(300);
    const qint64 megabytes = argc > 1 ? std::atoll(argv[1]) : 300;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
    const qint64 bytes = megabytes * 1000 * 1000;
    GlobalSettings &g = parts().settings;
    g.XSizeHeaders = g.XSizeMessage = g.XSizeFull = true;
    g.SaveLastEnabled = true;
    g.SaveLastNum = 5;

    QTemporaryDir dir; // TMPDIR decides the disk
    ExternalServersClass accounts;
    accounts.addRegisterHook(BindAccountStores);
    AccountSettings s;
    s.Name = "mem";
    s.Directory = dir.filePath(QStringLiteral("mem"));
    ExternalServersClass::CreateAccountDirectories(s.Directory);
    accounts.AddAccount(s);

    std::printf("one message of %lld MB into the Inbox and the Last box; %d rounds\n",
                static_cast<long long>(megabytes), rounds);
    struct Case
    {
        const char *name;
        bool plugins;
        bool takes;
    };
    const Case cases[] = {{"no plug-ins                       ", false, false},
                          {"plug-ins not processing messages  ", true, false},
                          {"a plug-in that takes the text     ", true, true}};
    for (const Case &c : cases) {
        for (int r = 0; r < rounds; ++r) {
            std::shared_ptr<Stage> stage;
            if (c.plugins) {
                stage = std::make_shared<Stage>();
                stage->takes = c.takes;
            }
            const Figures f = run(accounts, bytes, stage);
            std::printf("%s: peak %7.1f MiB above idle, %.2f s%s\n", c.name, f.peakMiB, f.seconds,
                        c.takes ? "" : " (goal < 80 MiB)");
            std::fflush(stdout);
        }
    }
    return 0;
}
