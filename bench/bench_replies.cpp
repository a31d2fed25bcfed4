// SPDX-License-Identifier: GPL-3.0-or-later
// Memory of multi-line replies whose size nobody announces: the peak resident
// memory above the start while a connector session takes a 100 MB UIDL listing
// (cut at its cap), a 40 MB one (taken whole: written, parsed and reconciled),
// and a RETR body that goes on for 1.5 GB after LIST said 141 bytes. The
// server's bytes are made as they are fed, 64 KiB at a time as a socket
// delivers them, so that only the session's own memory counts.
//
//   bench_replies
// Under AddressSanitizer run it with ASAN_OPTIONS=quarantine_size_mb=0: freed
// blocks are then not held back, and only the shadow (an eighth) is added.
#include "BenchMemory.h"
#include "ConnectorSession.h"
#include "GlobalSettings.h"
#include "Logs.h"
#include "ProcessState.h"
#include "ServerInfo.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

constexpr qsizetype kChunk = 64 * 1024;

class BenchEnv : public ConnectorEnvironment
{
public:
    using ConnectorEnvironment::ConnectorEnvironment;
    QByteArray last;
    bool closed = false;
    QTemporaryDir temp;

    void send(const QByteArray &bytes) override { last = bytes.trimmed(); }
    void close() override { closed = true; }
    int addToProcessing(const QString &) override { return 0; }
    int addToServerBox(const QByteArray &) override { return 0; }
    void emptyServerBox() override {}
    bool syncStores() override { return true; }
    int inboxCount() override { return 0; }
    std::unique_ptr<QFile> createTemporaryFile() override
    {
        auto f = std::make_unique<QFile>(temp.filePath(QStringLiteral("body")));
        if (!f->open(QIODevice::ReadWrite))
            return nullptr;
        return f;
    }
};

struct Figures
{
    qint64 peakKb = 0;
    qint64 fedBytes = 0;
    QByteArray lastCommand;
    bool closed = false;
    qint64 bodyBytes = 0;
};

// Logs in, then answers STAT and feeds what answer() gives for the last
// command sent and the bytes fed for it so far, until it gives nothing.
using Answer = std::function<QByteArray(const QByteArray &command, qint64 fed)>;
Figures run(const QByteArray &stat, const Answer &answer)
{
    QTemporaryDir dir;
    GlobalSettings settings;
    Logs logs;
    ProcessState state;
    BenchEnv env{ConnectorShared{settings, logs, settings.Stats, state}};
    ServerInfo account{AccountSettings{}};
    account.Settings.Name = "bench";
    account.Settings.Directory = dir.path();
    Figures out;
    {
        ConnectorSession session(account, env);
        session.begin();
        session.connected(110);
        for (const char *reply : {"+OK hi\r\n", "-ERR\r\n", "+OK\r\n", "+OK\r\n"})
            session.received(reply);
        resetPeak();
        const qint64 before = statusKb("VmRSS:");
        session.received(stat);
        QByteArray command;
        qint64 fed = 0;
        while (!env.closed) {
            if (env.last != command) {
                command = env.last;
                fed = 0;
            }
            const QByteArray bytes = answer(command, fed);
            if (bytes.isEmpty())
                break;
            fed += bytes.size();
            out.fedBytes += bytes.size();
            session.received(bytes);
        }
        out.peakKb = statusKb("VmHWM:") - before;
        out.lastCommand = env.last;
        out.closed = env.closed;
        out.bodyBytes = account.CurrentReceived;
        session.disconnected();
    }
    return out;
}

// The UIDL reply: "+OK", listing lines numbered from 1 up to total bytes, and
// the terminator.
Answer listing(qint64 total)
{
    auto next = std::make_shared<qint64>(1);
    return [=](const QByteArray &command, qint64 fed) {
        if (command != "UIDL" || fed > total)
            return QByteArray();
        QByteArray out = fed == 0 ? QByteArray("+OK\r\n") : QByteArray();
        while (out.size() < kChunk && fed + out.size() < total) {
            out += QByteArray::number(*next) + " 0123456789abcdef-" + QByteArray::number(*next) +
                   "\r\n";
            ++*next;
        }
        if (fed + out.size() >= total)
            out += ".\r\n";
        return out;
    };
}

double mb(qint64 bytes)
{
    return double(bytes) / (1024.0 * 1024.0);
}

void cutListing()
{
    const qint64 cap = ConnectorSession::kMaxReplyBuffer;
    const Figures cut = run("+OK 1000000 1000000000\r\n", listing(100 * 1024 * 1024));
    std::printf("UIDL listing of 100 MB: %.1f MB fed, %s, peak %.1f MB above start "
                "(cap %.0f MB, peak/cap %.2f)\n",
                mb(cut.fedBytes), cut.closed ? "session ended at the cap" : "NOT ended",
                cut.peakKb / 1024.0, mb(cap), cut.peakKb * 1024.0 / double(cap));
}

void wholeListing()
{
    const Figures whole = run("+OK 1000000 1000000000\r\n", listing(40 * 1024 * 1024));
    std::printf("UIDL listing of 40 MB taken whole (written, parsed): next command %s, "
                "peak %.1f MB above start (peak/listing %.2f)\n",
                whole.lastCommand.constData(), whole.peakKb / 1024.0,
                whole.peakKb * 1024.0 / double(whole.fedBytes));
}

void longBody()
{
    // LIST says 141 bytes; the body goes on for 1.5 GB.
    const qint64 offered = qint64(1536) * 1024 * 1024;
    const QByteArray line = QByteArray(78, 'x') + "\r\n";
    QByteArray chunk;
    while (chunk.size() < kChunk)
        chunk += line;
    const Figures body = run("+OK 1 141\r\n", [&](const QByteArray &command, qint64 fed) {
        if (fed > 0 && command != "RETR 1")
            return QByteArray();
        if (command == "UIDL")
            return QByteArray("+OK\r\n1 a\r\n.\r\n");
        if (command == "LIST")
            return QByteArray("+OK\r\n1 141\r\n.\r\n");
        if (command == "TOP 1 0")
            return QByteArray("+OK\r\nFrom: a\r\n\r\n.\r\n");
        if (command != "RETR 1" || fed >= offered)
            return QByteArray();
        return fed == 0 ? "+OK\r\nFrom: a\r\n\r\n" + chunk : chunk;
    });
    std::printf("RETR body of 1.5 GB offered, LIST said 141 bytes: %.1f MB fed, %s, %.2f MB "
                "written to the temporary file (bound %.2f MB), peak %.1f MB above start\n",
                mb(body.fedBytes), body.closed ? "session ended" : "NOT ended", mb(body.bodyBytes),
                mb(2 * 141 + ConnectorSession::kBodyMargin), body.peakKb / 1024.0);
}

} // namespace

// Each case in a process of its own: memory freed by one would otherwise be
// reused by the next without showing in its peak.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() > 1) {
        const QString which = args[1];
        if (which == u"cut")
            cutListing();
        else if (which == u"whole")
            wholeListing();
        else if (which == u"body")
            longBody();
        std::fflush(stdout);
        return 0;
    }
    for (const char *which : {"cut", "whole", "body"}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(app.applicationFilePath(), {QString::fromLatin1(which)});
        child.waitForFinished(-1);
    }
    return 0;
}
