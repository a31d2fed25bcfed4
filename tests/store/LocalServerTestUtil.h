// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Accounts with real Inbox stores and a running local server, for the tests
// that talk to it over sockets.
#include "AccountStores.h"
#include "ExternalServersClass.h"
#include "GlobalSettings.h"
#include "LocalServer.h"
#include "Logs.h"
#include "MessInfoClass.h"
#include "ProcessState.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace LocalServerTestUtil {

// A message in transfer form with one dot-stuffed line.
inline QByteArray message(const QByteArray &subject, int bodyLines = 3)
{
    QByteArray m = "From: a@example.org\r\nSubject: " + subject + "\r\n\r\n";
    for (int i = 0; i < bodyLines; ++i)
        m += (i == 1 ? ".. dotted line " : "line ") + QByteArray::number(i) + "\r\n";
    return m + ".\r\n";
}

// What a client that un-stuffs keeps of a stored message.
inline QByteArray unstuffed(const QByteArray &stored)
{
    QByteArray out;
    for (QByteArray line : stored.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line == ".")
            break;
        out += (line.startsWith("..") ? line.mid(1) : line) + "\r\n";
    }
    return out;
}

inline quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return 0;
    return probe.serverPort();
}

struct Process
{
    int exitCode = -1;
    QByteArray out, err;
};

// Runs a client while the event loop keeps serving it.
inline Process run(const QString &program, const QStringList &arguments, int timeoutMs = 120000)
{
    QProcess p;
    p.start(program, arguments);
    Process r;
    if (!p.waitForStarted())
        return r;
    // A real event loop: qWait would sleep between its rounds and slow the server.
    QEventLoop loop;
    QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (p.state() != QProcess::NotRunning)
        loop.exec();
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished();
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

inline QString clientScript()
{
    return QStringLiteral(QUORVEL_SOURCE_DIR "/tests/store/data/pop3client.py");
}

// An account list with real stores, and the settings, logs and state the
// engine would hand the local server: each test's own, fresh.
struct Accounts
{
    QTemporaryDir dir;
    GlobalSettings settings;
    Logs logs;
    ProcessState state;
    ExternalServersClass list;

    Accounts()
    {
        list.addRegisterHook(BindAccountStores);
        logs.setLimit(std::nullopt);
    }
    ~Accounts()
    {
        list.RemoveAll();
        list.clearHooks();
    }

    // These parts, as the engine hands them down.
    LocalServerShared shared() { return LocalServerShared{settings, logs, settings.Stats, state}; }

    ServerInfo &add(const QByteArray &name, const QByteArray &user, const QByteArray &password,
                    const QList<QByteArray> &messages = {})
    {
        AccountSettings s;
        s.Name = name;
        s.User = user;
        s.Server = "pop.test";
        s.Password = password;
        s.Directory = dir.filePath(QString::fromLatin1(name));
        ServerInfo &a = list.At(list.AddAccount(s));
        for (const QByteArray &m : messages)
            a.Inbox->AddMessage(m);
        return a;
    }

    // A large message written straight into the Inbox folder before the
    // account is added (the store picks it up from its list file). Returns the
    // MD5 of its un-stuffed form and that form's length.
    QPair<QByteArray, qint64> placeBigMessage(const QByteArray &name, qint64 bytes)
    {
        const QString inbox = dir.filePath(QString::fromLatin1(name) + QStringLiteral("/Inbox"));
        QDir().mkpath(inbox);
        const QString file = QString::fromLatin1(QByteArray(64, 'b')) + QStringLiteral(".msg");
        QFile f(inbox + QLatin1Char('/') + file);
        if (!f.open(QIODevice::WriteOnly))
            return {};
        QCryptographicHash md5(QCryptographicHash::Md5);
        qint64 plain = 0;
        const QByteArray header = "Subject: big\r\n\r\n";
        f.write(header);
        md5.addData(header);
        plain += header.size();
        QByteArray line(998, 'x');
        for (qint64 i = 0; f.size() < bytes; ++i) {
            const bool dotted = i % 100 == 0;
            const QByteArray stored = (dotted ? ".." : "") + line + "\r\n";
            f.write(stored);
            const QByteArray kept = dotted ? stored.mid(1) : stored;
            md5.addData(kept);
            plain += kept.size();
        }
        f.write(".\r\n");
        f.close();
        QFile list(inbox + QStringLiteral("/MessList.lst"));
        if (!list.open(QIODevice::WriteOnly) || list.write(file.toLatin1() + "\r\n") < 0)
            return {};
        return {md5.result().toHex(), plain};
    }
};

} // namespace LocalServerTestUtil
