// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A whole program with its main window in a temporary home: accounts and
// messages written before the start, the runtime started, the window bound.
#include "AccountConfig.h"
#include "AccountStores.h"
#include "AppPaths.h"
#include "GlobalSettings.h"
#include "MainWindowBinding.h"
#include "MessInfoClass.h"
#include "OnlineWatch.h"
#include "RecordingPrompt.h"
#include "Runtime.h"
#include "TFormMain.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <functional>
#include <memory>

class MainWindowRig
{
public:
    struct FixedWatch : OnlineWatch
    {
        bool online = false;
        bool isOnline() override { return online; }
    };

    MainWindowRig()
    {
        qputenv("QUORVEL_HOME", home().toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", m_tmp.filePath(QStringLiteral("run")).toLocal8Bit());
        QDir().mkpath(m_tmp.filePath(QStringLiteral("run")));
        // Qt refuses a runtime folder others can read.
        QFile::setPermissions(m_tmp.filePath(QStringLiteral("run")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Owner-only, as the program makes it: a home others may read is an
        // older install's, and its tightening would show in every test's log.
        makePrivateDir(home());
    }

    ~MainWindowRig()
    {
        if (runtime)
            runtime->shutdown();
        window.reset();
        runtime.reset();
    }

    QString home() const { return m_tmp.filePath(QStringLiteral("home")); }

    // An account folder with its Account.cfg; returns the folder.
    QString addAccount(const QByteArray &name, quint16 port = 1)
    {
        AccountSettings a;
        a.Name = name;
        a.Server = "127.0.0.1";
        a.Port = port; // port 1: never checked, and it stays on this machine
        a.User = "me";
        a.Password = "secret";
        a.Directory = home() + QStringLiteral("/MailData/") + QString::fromLatin1(name);
        QDir().mkpath(a.Directory);
        SaveAccountConfig(a);
        m_accounts.append(a.Directory);
        return a.Directory;
    }

    // Files a message into a box of an account before the start.
    void addMessage(int account, MailBox box, const QByteArray &text)
    {
        MessInfoClass store;
        store.SetFolder(m_accounts[account] + QLatin1Char('/') + BoxFolderName(box));
        store.LoadAndCheck();
        store.AddMessage(text);
        store.Sync();
    }

    // Config.ini: the accounts with further keys of their section, then the
    // given sections.
    void writeConfig(const QByteArray &extra = {}, const QByteArray &accountKeys = {})
    {
        QByteArray text = "[Accounts]\r\n" + accountKeys;
        for (int i = 0; i < m_accounts.size(); ++i)
            text += QByteArray::number(i) + '=' + QFile::encodeName(m_accounts[i]) + "\r\n";
        // A free port of its own, so that tests running side by side (and a
        // running quorvel) never take each other's local server port.
        QByteArray rest = extra;
        if (!rest.contains("LocalPort=")) {
            const QByteArray port = "LocalPort=" + QByteArray::number(freePort()) + "\r\n";
            const qsizetype at = rest.indexOf("[Configuration]\r\n");
            if (at >= 0)
                rest.insert(at + 17, port);
            else
                rest += "[Configuration]\r\n" + port;
        }
        QFile f(home() + QStringLiteral("/Config.ini"));
        f.open(QIODevice::WriteOnly);
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner); // as the program writes it
        f.write(text + rest);
    }

    // The machine's online state as the runtime sees it (offline unless set).
    void setOnline(bool online) { m_watch.online = online; }

    // bound runs once the window is bound, before the runtime starts (as the
    // program shows its window before the start-up step ends).
    bool start(const std::function<void(TFormMain &)> &bound = {})
    {
        if (!QFile::exists(home() + QStringLiteral("/Config.ini")))
            writeConfig();
        Runtime::Options options;
        options.onlineWatch = &m_watch;
        options.startupDelayMs = 10;
        // Never the keyring of whoever runs the tests.
        options.useKeyring = false;
        // Each start begins from the defaults of a new engine, as a new process does.
        runtime = std::make_unique<Runtime>(options);
        window =
            std::make_unique<TFormMain>(runtime->engine().settings(), runtime->engine().logs());
        BindMainWindow(*runtime, *window);
        if (bound)
            bound(*window);
        QSignalSpy started(runtime.get(), &Runtime::startupDone);
        return runtime->start() && started.wait(10000);
    }

    // The runtime's engine and its settings (from start() on).
    Engine &engine() const { return runtime->engine(); }
    GlobalSettings &settings() const { return engine().settings(); }

    RecordingPrompt prompt;
    std::unique_ptr<Runtime> runtime;
    std::unique_ptr<TFormMain> window;

    static quint16 freePort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        return probe.serverPort();
    }

private:
    QTemporaryDir m_tmp;
    FixedWatch m_watch;
    QStringList m_accounts;
};
