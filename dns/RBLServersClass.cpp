// SPDX-License-Identifier: GPL-3.0-or-later
#include "RBLServersClass.h"
#include "ByteFormat.h"

#include "DnsServers.h"
#include "ListFormat.h"
#include "Logs.h"
#include "StoredFiles.h"
#include "TMyBigIni.h"

#include <QFile>

#include <arpa/inet.h>

#include <algorithm>

namespace {
// The eighth field, written only when it is not 0, so that a list without
// these options keeps the seven fields older programs read and write.
constexpr int kOptionIpv6 = 1;
// The options are bits to be added: a domain list that also has the IPv6 option is written as 3.
constexpr int kOptionDomain = 2;
} // namespace

void ZoneStatistics::addA(qint64 ms)
{
    QMutexLocker lock(&m_mutex);
    // Sum and count change under one lock, so an average never pairs a new sum with an old count.
    m_aSum += ms;
    ++m_aCount;
}

void ZoneStatistics::addTxt(qint64 ms)
{
    QMutexLocker lock(&m_mutex);
    m_txtSum += ms;
    ++m_txtCount;
}

void ZoneStatistics::addError()
{
    QMutexLocker lock(&m_mutex);
    ++m_errors;
}

void ZoneStatistics::reset()
{
    QMutexLocker lock(&m_mutex);
    m_aSum = m_aCount = m_txtSum = m_txtCount = m_errors = 0;
}

double ZoneStatistics::averageA() const
{
    QMutexLocker lock(&m_mutex);
    // -1 means that nothing was timed yet, which 0 could not tell from very fast replies; 30 ms
    // and 50 ms give 40.
    return m_aCount ? double(m_aSum) / double(m_aCount) : -1;
}

double ZoneStatistics::averageTxt() const
{
    QMutexLocker lock(&m_mutex);
    return m_txtCount ? double(m_txtSum) / double(m_txtCount) : -1;
}

qint64 ZoneStatistics::errors() const
{
    QMutexLocker lock(&m_mutex);
    return m_errors;
}

QList<RBLServerInfo> RBLServersClass::zones() const
{
    QMutexLocker lock(&m_mutex);
    return m_zones;
}

void RBLServersClass::replace(const QList<RBLServerInfo> &zones)
{
    m_beingReplaced = true;
    {
        // Other threads get the old list or the new one, not a mix; copies taken earlier through
        // zones() keep their entries.
        QMutexLocker lock(&m_mutex);
        m_zones = zones;
    }
    m_beingReplaced = false;
}

std::optional<RBLServerInfo> RBLServersClass::parseZone(const QByteArray &value,
                                                        const QByteArray &dnsValue)
{
    if (!value.contains(kFieldSeparator))
        return std::nullopt;
    const QByteArrayList f = value.split(kFieldSeparator);
    RBLServerInfo z;
    z.name = f.value(0);
    z.server = f.value(1).trimmed();
    if (z.name.isEmpty() || z.server.isEmpty())
        return std::nullopt;
    // value(i) gives an empty text past the last field, which reads as 0: a line with just a name
    // and a server loads as a disabled zone with rate 0 and no options.
    auto flag = [&](int i) { return f.value(i).trimmed().toInt() != 0; };
    z.enabled = flag(2);
    z.soaCheck = flag(3);
    z.nsCheck = flag(4);
    z.doNotMark = flag(5);
    // Text that is no number gives 0, and 250 becomes 100.
    z.rate = std::clamp(f.value(6).trimmed().toInt(), 0, 100);
    const int options = f.value(7).trimmed().toInt();
    z.ipv6 = options & kOptionIpv6;
    // An options value of 3 sets both; other bits are ignored and not written back by
    // formatZone().
    z.kind = options & kOptionDomain ? RBLServerInfo::Kind::Domain : RBLServerInfo::Kind::Address;
    // The leading 1 switches the selection on. What follows starts with a separator, and the empty
    // part before it is skipped in the loop.
    z.selectDns = dnsValue.startsWith('1');
    if (z.selectDns) {
        const QByteArrayList servers = dnsValue.mid(1).split(kFieldSeparator);
        for (const QByteArray &s : servers) {
            const QByteArray t = s.trimmed();
            if (!t.isEmpty() && !z.excluded.contains(t))
                z.excluded.append(t);
        }
        // Sorted and without repeats, so the same servers in another order in the file give the
        // same text in formatDns().
        std::sort(z.excluded.begin(), z.excluded.end());
    }
    return z;
}

namespace {
// Line breaks would split a value into lines of their own.
QByteArray oneLine(QByteArray text)
{
    // Each character is replaced on its own, so "\r\n" becomes two spaces.
    return text.replace('\r', ' ').replace('\n', ' ');
}
} // namespace

QByteArray RBLServersClass::formatZone(const RBLServerInfo &z)
{
    auto b = [](bool on) { return on ? QByteArray("1") : QByteArray("0"); };
    const int bits = (z.ipv6 ? kOptionIpv6 : 0) | (z.isDomainList() ? kOptionDomain : 0);
    const QByteArray options = bits ? kFieldSeparator + QByteArray::number(bits) : QByteArray();
    // The fields must stay in the order parseZone() reads them by number. The rate is limited here
    // as well, since replace() takes zones as they are given.
    return oneLine(z.name) + kFieldSeparator + oneLine(z.server) + kFieldSeparator + b(z.enabled) +
           kFieldSeparator + b(z.soaCheck) + kFieldSeparator + b(z.nsCheck) + kFieldSeparator +
           b(z.doNotMark) + kFieldSeparator + QByteArray::number(std::clamp(z.rate, 0, 100)) +
           options;
}

QByteArray RBLServersClass::formatDns(const RBLServerInfo &z)
{
    // A zone that selects its servers but excludes none is written as "1" alone, which parseZone()
    // reads back the same way.
    QByteArray v = "1";
    for (const QByteArray &s : z.excluded)
        v += kFieldSeparator + oneLine(s);
    return v;
}

bool RBLServersClass::load(const QString &path)
{
    QList<RBLServerInfo> zones;
    bool ok = true;
    // Forgotten first, so that after a missing or unreadable file save() cannot take its shortcut
    // on the text of an earlier load.
    m_stored.clear();
    if (QFile::exists(path)) {
        {
            TMyBigIni ini(path, TMyBigIni::OpenMode::ReadOnly, kRblServersFileLimit);
            QList<QPair<QByteArray, QByteArray>> dns;
            // Read before the zones, because parseZone() needs both values at once; the two
            // sections are joined by their keys.
            for (const QByteArray &line : ini.ReadSectionValues("DNS")) {
                const qsizetype eq = line.indexOf('=');
                if (eq >= 0)
                    dns.append({line.left(eq), line.mid(eq + 1)});
            }
            for (const QByteArray &line : ini.ReadSectionValues("RBLServers")) {
                const qsizetype eq = line.indexOf('=');
                if (eq < 0)
                    continue;
                // The key just links the two sections and is not kept: zones stored under 0, 2 and
                // 5 are written as 0, 1 and 2 at the next real save.
                const QByteArray key = line.left(eq);
                QByteArray dnsValue;
                for (const auto &[k, v] : dns) {
                    if (k == key) {
                        dnsValue = v;
                        break;
                    }
                }
                if (auto z = parseZone(line.mid(eq + 1), dnsValue))
                    zones.append(*z);
            }
            if (const StoredFiles::Result &read = ini.status(); !read.ok()) {
                m_logs.write(LogKind::RBL, read.why.toLocal8Bit());
                StoredFiles::markUnreadable(path, read.why);
                ok = false;
            }
        }
        if (ok) {
            // The text these zones would be written as, not the bytes of the file, so the
            // comparison in save() sees changes to the zones alone.
            m_stored = fileText(zones);
            m_storedPath = path;
        }
    }
    // A missing file gives an empty list and true; a failed read installs whatever was parsed and
    // returns false.
    replace(zones);
    return ok;
}

QByteArray RBLServersClass::fileText(const QList<RBLServerInfo> &list)
{
    QByteArray data = "[RBLServers]\r\n";
    for (qsizetype i = 0; i < list.size(); ++i)
        data += QByteArray::number(i) + '=' + formatZone(list[i]) + "\r\n";
    data += "[DNS]\r\n";
    // Numbered by position in the whole list, so a zone has the same number in both sections. If
    // just the third of three zones selects servers, [DNS] holds a single line, for number 2.
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list[i].selectDns)
            data += QByteArray::number(i) + '=' + formatDns(list[i]) + "\r\n";
    }
    return data;
}

bool RBLServersClass::save(const QString &path) const
{
    const QByteArray data = fileText(zones());
    // Saved with every settings save: a list as it was loaded is left alone,
    // whatever the file holds beyond what the loader takes.
    if (!m_stored.isNull() && data == m_stored && path == m_storedPath)
        return true;
    if (!WriteDnsFile(path, data, m_logs))
        return false;
    // Remembered only once the write went through, so a failed save is tried again at the next
    // one.
    m_stored = data;
    m_storedPath = path;
    return true;
}

int RBLServersClass::count() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_zones.size());
}

ZoneStatisticsRow RBLServersClass::statistics(int index) const
{
    QMutexLocker lock(&m_mutex);
    ZoneStatisticsRow row;
    // The list may have become shorter since the caller asked count(); such an index gets a
    // default row.
    if (index < 0 || index >= m_zones.size())
        return row;
    const RBLServerInfo &z = m_zones[index];
    row.name = z.name;
    row.server = z.server;
    row.enabled = z.enabled;
    // The zone's own mutex is taken here while the list's is held. ZoneStatistics must not call
    // back into the list, or the two could block each other.
    row.averageA = z.statistics->averageA();
    row.averageTxt = z.statistics->averageTxt();
    row.errors = z.statistics->errors();
    return row;
}

void RBLServersClass::resetStatistics()
{
    QMutexLocker lock(&m_mutex);
    for (const RBLServerInfo &z : std::as_const(m_zones))
        z.statistics->reset();
}

QByteArray RBLServersClass::statisticsTable() const
{
    // 43 is the width of a row: columns of 20, 8, 8 and 4 characters with three spaces between
    // them.
    QByteArray table =
        "Name                     A        T       E\r\n" + QByteArray(43, '-') + "\r\n";
    // Each row takes the lock by itself, so the table is not a picture of one single moment.
    for (int i = 0; i < count(); ++i) {
        const ZoneStatisticsRow r = statistics(i);
        if (!r.enabled)
            continue;
        // Rounded to whole milliseconds, 39.6 to 40; a zone without times shows -1.
        auto ms = [](double v) { return QByteArray::number(qRound64(v)); };
        table +=
            formatBytes("%-20s %8s %8s %4s\r\n", r.name.constData(), ms(r.averageA).constData(),
                        ms(r.averageTxt).constData(), QByteArray::number(r.errors).constData());
    }
    return table;
}

QByteArray RBLServersClass::queryName(const QByteArray &ip, const QByteArray &server)
{
    if (ip.isEmpty())
        return {};
    if (ip.contains(':')) {
        unsigned char bytes[16];
        // Works on the 16 bytes, so short and long spellings of an address give the same name;
        // text that does not parse gives an empty one.
        if (inet_pton(AF_INET6, ip.constData(), bytes) != 1)
            return {};
        QByteArray name;
        static constexpr char kHex[] = "0123456789abcdef";
        // Runs from the last byte to the first, low half before high: 0x1a becomes "a.1.". The 32
        // digits and their dots make 64 characters before the zone.
        for (int i = 15; i >= 0; --i) {
            name += kHex[bytes[i] & 0xf];
            name += '.';
            name += kHex[bytes[i] >> 4];
            name += '.';
        }
        return name + server;
    }
    // Text without a colon is just split at its dots, so a.b.c.d becomes d.c.b.a before the zone;
    // the caller must pass a full address.
    QByteArrayList parts = ip.split('.');
    std::reverse(parts.begin(), parts.end());
    return parts.join('.') + '.' + server;
}

QByteArray RBLServersClass::domainQueryName(const QByteArray &domain, const QByteArray &server)
{
    if (domain.isEmpty())
        return {};
    // Unlike an address, a domain keeps its order: "mail.example" on zone "z" gives
    // "mail.example.z".
    return domain + '.' + server;
}
