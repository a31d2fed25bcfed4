// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A private Unbound DNS server for tests: its own configuration, pid file and
// log in a temporary folder, on a free UDP port of 127.0.0.1, answering only
// from local zones (no forwarding, no network). Also a tiny UDP responder that
// stands for a broken DNS server: silent, or refusing every question.
//
//   UnboundFixture dns;
//   if (!UnboundFixture::isInstalled())
//       QSKIP("unbound is not installed");
//   dns.addLocalZone("bl.zone.test", "static");
//   dns.addLocalData("2.0.0.127.bl.zone.test. A 127.0.0.2");
//   QString error;
//   QVERIFY2(dns.start(&error), qPrintable(error));
//   ... dns.server() is "127.0.0.1:PORT"
#include <QByteArray>
#include <QByteArrayList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class UnboundFixture
{
public:
    UnboundFixture();
    ~UnboundFixture();
    UnboundFixture(const UnboundFixture &) = delete;
    UnboundFixture &operator=(const UnboundFixture &) = delete;

    static QString binaryPath(); // /usr/sbin/unbound
    static bool isInstalled();

    // Before start(): a local zone ("static", "refuse", ...) and its records.
    void addLocalZone(const QByteArray &zone, const QByteArray &type);
    void addLocalData(const QByteArray &record);
    // A zone with SOA and NS records at its apex.
    void addServedZone(const QByteArray &zone);

    // Starts unbound and waits until it answers.
    bool start(QString *error);
    void stop();

    quint16 port() const { return m_port; }
    QByteArray server() const { return "127.0.0.1:" + QByteArray::number(m_port); }
    QString logText() const;

private:
    QTemporaryDir m_dir;
    QByteArrayList m_zones;
    QByteArrayList m_data;
    quint16 m_port = 0;
    std::unique_ptr<QProcess> m_process;
};

// A UDP "DNS server" on 127.0.0.1 that never answers, answers every question
// with REFUSED, holds the questions back, passes them to a real server (the
// held ones first), as a server that goes away and comes back, or answers with
// whatever bytes a script makes of the question (a hostile server).
class UdpResponder
{
public:
    enum Mode
    {
        Silent,
        Refuse,
        Hold,
        Forward,
        Scripted
    };
    // The reply's bytes for a question's name and type; its ID is set to the
    // question's. An empty reply sends nothing.
    using Script = std::function<QByteArray(const QByteArray &name, int type)>;
    explicit UdpResponder(Mode mode, quint16 forwardTo = 0);
    explicit UdpResponder(Script script);
    void setMode(Mode mode) { m_mode = mode; }
    void setScript(Script script);
    ~UdpResponder();
    UdpResponder(const UdpResponder &) = delete;
    UdpResponder &operator=(const UdpResponder &) = delete;

    quint16 port() const { return m_port; }
    QByteArray server() const { return "127.0.0.1:" + QByteArray::number(m_port); }
    int questions() const { return m_questions; }

private:
    void run();
    void forward(const QByteArray &question, const void *from, unsigned fromLength);
    QByteArray scripted(const QByteArray &question);
    std::atomic<Mode> m_mode;
    quint16 m_forwardTo;
    int m_fd = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_questions{0};
    std::mutex m_scriptMutex;
    Script m_script;
    std::thread m_thread;
};

// A free UDP port on 127.0.0.1 (bound once and released).
quint16 freeUdpPort();
