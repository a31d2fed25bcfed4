// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The two lists of DNS servers that RBL checks may ask: the operating system's
// (rescanned at run time, enabled flags kept in WinDNS.db) and the user's own
// (UserDNS.db). Rebuilt by the main thread while lookup workers read them, so
// every access goes through one lock and readers get whole copies.
#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QMutex>
#include <QString>

#include "StoredFiles.h"

// UserDNS.db, WinDNS.db and the system's resolver file: a few lines each.
inline constexpr StoredFiles::SizeLimit kDnsListFileLimit{64 << 10};

class Logs;

// Writes a DNS or RBL file through StoredFiles (left alone when unchanged, when
// unread at start or not writable); a failure also goes to logs' RBL log.
bool WriteDnsFile(const QString &path, const QByteArray &data, Logs &logs);

struct DnsServerEntry
{
    QByteArray address;
    bool enabled = true;
    friend bool operator==(const DnsServerEntry &, const DnsServerEntry &) = default;
};

struct DnsOrderSettings
{
    bool useWinDns = true;
    bool useUserDns = true;
    int dnsOrder = 0; // 0: user servers first; 1: system servers first
};

class DnsServerLists
{
public:
    static constexpr const char *kResolvConf = "/etc/resolv.conf";

    // What was found, and files that cannot be read or written, go to the RBL log.
    explicit DnsServerLists(Logs &logs) : m_logs(logs) {}

    // Rebuilds the system list from the resolver configuration's "nameserver"
    // lines, with the enabled flags of winDnsPath; logs what it found.
    void scanSystemServers(const QString &resolvConfPath, const QString &winDnsPath);
    bool loadUserServers(const QString &path);
    bool saveUserServers(const QString &path) const;
    // Writes the flags of the servers found now; the flags the file holds for
    // servers not found now are kept (a server may be back at the next scan).
    bool saveSystemFlags(const QString &winDnsPath) const;
    // The "List" section of WinDNS.db as it is: (address, flag) in file order;
    // empty when the file is missing or unreadable.
    QList<QPair<QByteArray, QByteArray>> storedSystemFlags(const QString &winDnsPath) const;

    QList<DnsServerEntry> systemServers() const;
    QList<DnsServerEntry> userServers() const;
    void setSystemServers(const QList<DnsServerEntry> &servers);
    void setUserServers(const QList<DnsServerEntry> &servers);

    // The servers one lookup asks, in order; servers in excluded are left out.
    QByteArrayList order(const DnsOrderSettings &settings,
                         const QByteArrayList &excluded = {}) const;

    // One UserDNS.db line; an entry with an empty address when it has none.
    static DnsServerEntry parseUserLine(const QByteArray &line);
    // The addresses of a resolver configuration text, in order, without repeats.
    static QByteArrayList parseResolvConf(const QByteArray &text);

private:
    Logs &m_logs;
    mutable QMutex m_mutex;
    QList<DnsServerEntry> m_system;
    QList<DnsServerEntry> m_user;
};
