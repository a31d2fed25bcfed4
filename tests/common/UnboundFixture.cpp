// SPDX-License-Identifier: GPL-3.0-or-later
#include "UnboundFixture.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {
// Gives tests DNS servers on the loopback address: a real unbound process serving zones the test
// lists, and a UDP responder on its own thread that stays silent, refuses, holds, forwards or
// answers from a script. Zones and records are collected first, because start() writes them into
// the configuration and returns once the server answers a question. The responder's thread runs
// until destruction and shares its mode and script with the test. Both rely on a helper that binds
// a socket to a port the system picks.
int boundUdpSocket(quint16 *port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in the zeroed address is 0, so bind() picks a free one and getsockname() reads it
    // back. The port is written only on success, and the caller must close the returned
    // descriptor.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// A question for the SOA of "." and whether port answers it within waitMs.
bool answers(quint16 port, int waitMs)
{
    quint16 own = 0;
    const int fd = boundUdpSocket(&own);
    if (fd < 0)
        return false;
    const unsigned char query[] = {0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 6, 0, 1};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    ::sendto(fd, query, sizeof query, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    const bool ok = ::poll(&p, 1, waitMs) == 1 && (p.revents & POLLIN);
    char buffer[512];
    // The content is not looked at: a reply with an error code also shows that the server is up.
    const bool got = ok && ::recv(fd, buffer, sizeof buffer, 0) > 0;
    ::close(fd);
    return got;
}
} // namespace

// The socket is closed before returning, so another process can take the port before the caller
// binds it. The result is 0 when no socket could be bound.
quint16 freeUdpPort()
{
    quint16 port = 0;
    const int fd = boundUdpSocket(&port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

UnboundFixture::UnboundFixture() = default;

UnboundFixture::~UnboundFixture()
{
    stop();
}

QString UnboundFixture::binaryPath()
{
    return QStringLiteral("/usr/sbin/unbound");
}

bool UnboundFixture::isInstalled()
{
    return QFile::exists(binaryPath());
}

// The zone is given without its final dot, which is added here: "bl.test" with "static" becomes
// local-zone: "bl.test." static. It takes effect at the next start().
void UnboundFixture::addLocalZone(const QByteArray &zone, const QByteArray &type)
{
    m_zones.append("local-zone: \"" + zone + ".\" " + type);
}

// The single quotes let a record contain double quotes, as TXT data needs, but the record must not
// contain a single quote itself.
void UnboundFixture::addLocalData(const QByteArray &record)
{
    m_data.append("local-data: '" + record + "'");
}

// In a static zone, names without data are answered as not existing instead of being looked up
// elsewhere. The SOA and NS records give the zone its top, and the SOA can go along with such
// negative answers.
void UnboundFixture::addServedZone(const QByteArray &zone)
{
    addLocalZone(zone, "static");
    addLocalData(zone + ". SOA ns." + zone + ". admin." + zone + ". 1 3600 600 86400 60");
    addLocalData(zone + ". NS ns." + zone + ".");
}

bool UnboundFixture::start(QString *error)
{
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    const QByteArray dir = QFile::encodeName(m_dir.path());
    // Each attempt takes a new port and writes a new configuration, since the port found may be
    // gone by the time unbound binds it. After five failures error holds the text of the last one;
    // it must not be null.
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = freeUdpPort();
        // With chroot and username empty, unbound keeps the user running the test and the absolute
        // paths below stay valid. Not daemonizing keeps it as the child process that stop() ends.
        QByteArray conf = "server:\n  interface: 127.0.0.1@" + QByteArray::number(m_port) +
                          "\n  do-daemonize: no\n  chroot: \"\"\n  username: \"\"\n"
                          "  directory: \"" +
                          dir + "\"\n  pidfile: \"" + dir + "/unbound.pid\"\n  logfile: \"" + dir +
                          "/unbound.log\"\n  use-syslog: no\n  verbosity: 1\n"
                          "  num-threads: 1\n  do-ip6: no\n  so-reuseport: no\n"
                          "  access-control: 127.0.0.0/8 allow\n"
                          "  module-config: \"iterator\"\n"
                          // Names outside the test zones are refused, never looked up.
                          "  local-zone: \".\" refuse\n";
        for (const QByteArray &z : m_zones)
            conf += "  " + z + "\n";
        for (const QByteArray &d : m_data)
            conf += "  " + d + "\n";
        conf += "remote-control:\n  control-enable: no\n";
        QFile file(m_dir.filePath(QStringLiteral("unbound.conf")));
        if (!file.open(QIODevice::WriteOnly) || file.write(conf) != conf.size()) {
            *error = QStringLiteral("can't write the configuration");
            return false;
        }
        // Closed before the process starts, so that no part of the configuration is still in the
        // write buffer when unbound reads it.
        file.close();
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        m_process->start(binaryPath(),
                         {QStringLiteral("-d"), QStringLiteral("-c"), file.fileName()});
        if (!m_process->waitForStarted(5000)) {
            *error = QStringLiteral("unbound did not start");
            return false;
        }
        QDeadlineTimer deadline(10000);
        // A started process may not have its port open yet, so it is asked repeatedly: with 200 ms
        // a try, about 50 questions fit in the 10 seconds.
        while (!deadline.hasExpired() && m_process->state() == QProcess::Running) {
            if (answers(m_port, 200))
                return true;
        }
        // Read before stop(), which destroys the process object and its output with it.
        const QString out = QString::fromLocal8Bit(m_process->readAll());
        stop();
        *error = QStringLiteral("unbound did not answer: ") + out + logText();
    }
    return false;
}

void UnboundFixture::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        // A polite end first; the kill follows only when the process is still there after 5
        // seconds.
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    m_process.reset();
}

QString UnboundFixture::logText() const
{
    QFile log(m_dir.filePath(QStringLiteral("unbound.log")));
    return log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()) : QString();
}

UdpResponder::UdpResponder(Mode mode, quint16 forwardTo) : m_mode(mode), m_forwardTo(forwardTo)
{
    // Without a socket no thread is started, and the destructor then has nothing to join or close.
    m_fd = boundUdpSocket(&m_port);
    if (m_fd >= 0)
        m_thread = std::thread([this] { run(); });
}

// The thread is already running when the script is set. A question that arrives in between finds
// an empty script and gets no reply.
UdpResponder::UdpResponder(Script script) : UdpResponder(Scripted)
{
    setScript(std::move(script));
}

void UdpResponder::setScript(Script script)
{
    std::lock_guard lock(m_scriptMutex);
    m_script = std::move(script);
}

QByteArray UdpResponder::scripted(const QByteArray &question)
{
    // The question's name, label by label (queries carry no pointers), then its type.
    QByteArray name;
    qsizetype at = 12;
    while (at < question.size() && question[at] != 0) {
        const int length = uchar(question[at]);
        if (!name.isEmpty())
            name += '.';
        name += question.mid(at + 1, length);
        at += 1 + length;
    }
    // The ending zero and both type bytes must be present; a question cut short gets no reply.
    if (at + 3 > question.size())
        return {};
    const int type = (uchar(question[at + 1]) << 8) | uchar(question[at + 2]);
    Script script;
    {
        // Only the copy is made under the lock. The script runs outside it, so a slow one does not
        // hold up setScript(), and one that calls setScript() does not deadlock.
        std::lock_guard lock(m_scriptMutex);
        script = m_script;
    }
    QByteArray reply = script ? script(name, type) : QByteArray();
    // The first two bytes are the message ID, which a client matches to its question, so a script
    // can leave any value there.
    if (reply.size() >= 2) {
        reply[0] = question[0];
        reply[1] = question[1];
    }
    return reply;
}

UdpResponder::~UdpResponder()
{
    // The thread sees the flag after its current round, and is joined before the descriptor it
    // uses is closed.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_fd >= 0)
        ::close(m_fd);
}

void UdpResponder::forward(const QByteArray &question, const void *from, unsigned fromLength)
{
    // A socket of its own for each question keeps a late reply to an earlier one from being taken
    // for this one's.
    quint16 own = 0;
    const int fd = boundUdpSocket(&own);
    if (fd < 0)
        return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(m_forwardTo);
    ::sendto(fd, question.constData(), size_t(question.size()), 0,
             reinterpret_cast<sockaddr *>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    char reply[1500];
    if (::poll(&p, 1, 2000) == 1) {
        const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
        // Sent from the responder's own socket, so the client sees the reply come from the address
        // it asked. After 2 seconds without a reply the client gets nothing.
        if (n > 0)
            ::sendto(m_fd, reply, size_t(n), 0, static_cast<const sockaddr *>(from), fromLength);
    }
    ::close(fd);
}

void UdpResponder::run()
{
    struct Held
    {
        QByteArray question;
        sockaddr_in from;
    };
    std::vector<Held> held;
    while (!m_stop) {
        // Questions kept under Hold go out here once the mode becomes Forward. Those arriving in
        // Forward mode are queued too and leave at the start of the next round.
        if (m_mode == Forward) {
            for (const Held &h : held)
                forward(h.question, &h.from, sizeof h.from);
            held.clear();
        }
        pollfd p{m_fd, POLLIN, 0};
        // The short wait lets a stop or a change of mode be noticed within about 50 ms when no
        // questions come in.
        if (::poll(&p, 1, 50) != 1)
            continue;
        unsigned char buffer[512];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            ::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &len);
        // Anything shorter than a DNS header is neither counted nor answered.
        if (n < 12)
            continue;
        ++m_questions;
        // Read once, so that a switch by the test cannot have one question handled under two
        // modes.
        const Mode mode = m_mode;
        if (mode == Silent)
            continue;
        if (mode == Scripted) {
            const QByteArray reply =
                scripted(QByteArray(reinterpret_cast<const char *>(buffer), n));
            if (!reply.isEmpty())
                ::sendto(m_fd, reply.constData(), size_t(reply.size()), 0,
                         reinterpret_cast<sockaddr *>(&from), len);
            continue;
        }
        if (mode == Hold || mode == Forward) {
            held.push_back({QByteArray(reinterpret_cast<const char *>(buffer), n), from});
            continue;
        }
        // The question is turned into its own reply, keeping its ID, name and length. A flag byte
        // of 0x01 becomes 0x81.
        buffer[2] = static_cast<unsigned char>(0x80 | (buffer[2] & 0x01)); // QR, RD kept
        buffer[3] = 0x05;                                                  // REFUSED
        for (int i = 6; i < 12; ++i)
            buffer[i] = 0; // no answers, authority or additional records
        ::sendto(m_fd, buffer, size_t(n), 0, reinterpret_cast<sockaddr *>(&from), len);
    }
}
