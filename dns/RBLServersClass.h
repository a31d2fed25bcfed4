// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The RBL zones: the ordered zone list in use, its file RBLServers.db, the
// being-replaced flag and the per-zone statistics. The main thread replaces the
// list as a whole; lookups take a copy, so they see the old or the new list.
#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QMutex>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

#include "StoredFiles.h"

// RBLServers.db: thousands of zones at the most.
inline constexpr StoredFiles::SizeLimit kRblServersFileLimit{1 << 20};

// Reply times of one zone since start or the last reset; shared by every copy
// of the zone so that workers may add to it while the list is replaced.
class ZoneStatistics
{
public:
    void addA(qint64 ms);
    void addTxt(qint64 ms);
    void addError();
    void reset();
    // Averages in milliseconds, -1 without samples.
    double averageA() const;
    double averageTxt() const;
    qint64 errors() const;

private:
    mutable QMutex m_mutex;
    qint64 m_aSum = 0, m_aCount = 0, m_txtSum = 0, m_txtCount = 0, m_errors = 0;
};

struct RBLServerInfo
{
    QByteArray name;
    QByteArray server; // the zone's DNS domain
    bool enabled = false;
    bool nsCheck = false;
    bool soaCheck = false;
    bool doNotMark = false;
    int rate = 0; // 0..100
    bool selectDns = false;
    QByteArrayList excluded; // sorted, no repeats
    // What the zone lists: addresses (RFC 5782 section 2.1; IPv6 ones too, in
    // the nibble form of section 2.4, when ipv6 is set) or the domains of the
    // links in a message's body (section 2.3).
    enum class Kind
    {
        Address,
        Domain
    };
    Kind kind = Kind::Address;
    bool ipv6 = false;
    bool isDomainList() const { return kind == Kind::Domain; }
    std::shared_ptr<ZoneStatistics> statistics = std::make_shared<ZoneStatistics>();
};

struct ZoneStatisticsRow
{
    QByteArray name;
    QByteArray server;
    bool enabled = false;
    double averageA = -1;
    double averageTxt = -1;
    qint64 errors = 0;
};

class Logs;

class RBLServersClass
{
public:
    // A file that cannot be read or written is told in the RBL log.
    explicit RBLServersClass(Logs &logs) : m_logs(logs) {}

    QList<RBLServerInfo> zones() const;
    // Replaces the list in use; the being-replaced flag is set meanwhile.
    void replace(const QList<RBLServerInfo> &zones);
    bool beingReplaced() const { return m_beingReplaced; }

    // Replaces the list from the file (empty when it is missing). A file that
    // cannot be read is never written over in this run.
    bool load(const QString &path);
    // Writes the list unless it is the list last loaded from or saved to path.
    bool save(const QString &path) const;

    int count() const;
    ZoneStatisticsRow statistics(int index) const;
    void resetStatistics();
    // The saved statistics table of the enabled zones.
    QByteArray statisticsTable() const;

    // One "RBLServers" value with its "DNS" value; nothing when it is skipped.
    static std::optional<RBLServerInfo> parseZone(const QByteArray &value,
                                                  const QByteArray &dnsValue);
    static QByteArray formatZone(const RBLServerInfo &zone);
    static QByteArray formatDns(const RBLServerInfo &zone);
    // The query name of ip a.b.c.d on a zone: d.c.b.a.server; of an IPv6
    // address its 32 nibbles in reverse order; empty for an empty ip or text
    // that is no address.
    static QByteArray queryName(const QByteArray &ip, const QByteArray &server);
    // The query name of a domain on a domain list: domain.server.
    static QByteArray domainQueryName(const QByteArray &domain, const QByteArray &server);

private:
    static QByteArray fileText(const QList<RBLServerInfo> &list);

    Logs &m_logs;
    mutable QMutex m_mutex;
    QList<RBLServerInfo> m_zones;
    // The file text of the list last loaded or saved (main thread only); null
    // when the file was missing or unread.
    mutable QByteArray m_stored;
    mutable QString m_storedPath;
    std::atomic<bool> m_beingReplaced{false};
};
