// SPDX-License-Identifier: GPL-3.0-or-later
#include "DnsServers.h"
#include "ByteFormat.h"

#include "ListFormat.h"
#include "Logs.h"
#include "StoredFiles.h"
#include "TMyBigIni.h"
#include "TextLines.h"
#include "Translation.h"

#include <QFile>
#include <algorithm>

// Keeps two lists of DNS servers, one found in the resolver configuration and one the user's own,
// and merges them into the order in which a lookup asks. A scan parses the addresses, joins them
// with their stored enabled flags and swaps in the finished list; loading the user's file ends in
// the same kind of swap. Both lists share one mutex, held just to copy or replace them, so files
// are read and written outside the lock. Saving goes through one helper that counts an unchanged
// file as success.
bool WriteDnsFile(const QString &path, const QByteArray &data, Logs &logs)
{
    const StoredFiles::Outcome outcome = StoredFiles::write(path, data);
    if (outcome == StoredFiles::Outcome::Written || outcome == StoredFiles::Outcome::Unchanged)
        return true;
    // A file unread at start was reported once, when its load failed.
    if (!StoredFiles::isUnreadable(path))
        logs.write(LogKind::RBL, TrOther("Can't write ") + QFile::encodeName(path));
    return false;
}

namespace {
// The "List" section of WinDNS.db; empty when the file is missing or unreadable.
QList<QPair<QByteArray, QByteArray>> readFlags(const QString &path, Logs &logs)
{
    QList<QPair<QByteArray, QByteArray>> flags;
    // One that failed once is not asked again at every rescan (nor its error shown).
    if (!QFile::exists(path) || StoredFiles::isUnreadable(path))
        return flags;
    TMyBigIni ini(path, TMyBigIni::OpenMode::ReadOnly, kDnsListFileLimit);
    for (const QByteArray &line : ini.ReadSectionValues("List")) {
        // Split at the first '=', so the value may hold more of them; "a=0" gives address a with
        // flag 0, while "=1" is skipped for want of an address.
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            flags.append({line.left(eq), line.mid(eq + 1)});
    }
    // Asked after the section was read. The mark makes later calls return early and keeps
    // saveSystemFlags from writing over the file.
    if (const StoredFiles::Result &read = ini.status(); !read.ok()) {
        logs.write(LogKind::RBL, read.why.toLocal8Bit());
        StoredFiles::markUnreadable(path, read.why);
    }
    return flags;
}
} // namespace

QByteArrayList DnsServerLists::parseResolvConf(const QByteArray &text)
{
    QByteArrayList found;
    for (QByteArray line : text.split('\n')) {
        // simplified() trims the line, drops a trailing '\r' and turns tabs and runs of blanks
        // into one space, so the split gives no empty words.
        line = line.simplified();
        const QByteArrayList words = line.split(' ');
        if (words.size() < 2 || words[0] != "nameserver")
            continue;
        if (!found.contains(words[1]))
            found.append(words[1]);
    }
    return found;
}

void DnsServerLists::scanSystemServers(const QString &resolvConfPath, const QString &winDnsPath)
{
    // Just the bytes are used: an empty text ends in an empty system list and the "No DNS servers
    // found!" entry.
    const QByteArray text = StoredFiles::load(resolvConfPath, kDnsListFileLimit).bytes;
    const auto flags = readFlags(winDnsPath, m_logs);
    QList<DnsServerEntry> servers;
    for (const QByteArray &address : parseResolvConf(text)) {
        // A server without a stored flag starts enabled. The first matching line decides, and a
        // flag that is no number reads as 0, so disabled.
        DnsServerEntry e{address, true};
        for (const auto &[key, value] : flags) {
            if (key == address) {
                e.enabled = value.trimmed().toInt() != 0;
                break;
            }
        }
        servers.append(e);
    }
    // Installed even when empty, so servers of an earlier scan do not linger.
    setSystemServers(servers);
    if (servers.isEmpty()) {
        m_logs.write(LogKind::RBL, TrOther("No DNS servers found!"));
        return;
    }
    // The translated text is never used as a format: a "%s" in it would read
    // arguments that are not there.
    m_logs.write(LogKind::RBL, FillPlaceholders(TrOther("Found %d DNS servers:"),
                                                {QByteArray::number(servers.size())}));
    for (const DnsServerEntry &e : servers)
        m_logs.write(LogKind::RBL, e.address);
}

DnsServerEntry DnsServerLists::parseUserLine(const QByteArray &line)
{
    const qsizetype sep = line.indexOf(kFieldSeparator);
    DnsServerEntry e;
    // An address alone on its line is loaded, but disabled; it takes a separator and a number
    // other than 0 to enable it.
    if (sep < 0) {
        e.address = line.trimmed();
        e.enabled = false;
        return e;
    }
    e.address = line.left(sep).trimmed();
    e.enabled = line.mid(sep + 1).trimmed().toInt() != 0;
    return e;
}

bool DnsServerLists::loadUserServers(const QString &path)
{
    QList<DnsServerEntry> servers;
    const StoredFiles::Loaded file = StoredFiles::load(path, kDnsListFileLimit);
    // The mark keeps a later save from replacing a refused file with the list held in memory.
    if (file.status == StoredFiles::LoadStatus::Refused)
        StoredFiles::markUnreadable(path, file.why);
    TextLines::forEach(file.bytes, [&servers](QByteArrayView line) {
        const DnsServerEntry e = parseUserLine(line.toByteArray());
        if (!e.address.isEmpty())
            servers.append(e);
    });
    // Replaces the list whatever the load status was, so entries from an earlier load are not
    // added to.
    setUserServers(servers);
    return file.status == StoredFiles::LoadStatus::Opened;
}

bool DnsServerLists::saveUserServers(const QString &path) const
{
    QByteArray data;
    for (const DnsServerEntry &e : userServers())
        data += e.address + kFieldSeparator + (e.enabled ? "1" : "0") + "\r\n";
    return WriteDnsFile(path, data, m_logs);
}

QList<QPair<QByteArray, QByteArray>>
DnsServerLists::storedSystemFlags(const QString &winDnsPath) const
{
    return readFlags(winDnsPath, m_logs);
}

bool DnsServerLists::saveSystemFlags(const QString &winDnsPath) const
{
    // A file unread at start is never written over; nothing to merge from it.
    if (StoredFiles::isUnreadable(winDnsPath))
        return false;
    // A working copy: matched servers are erased from it, so what remains after the loop is what
    // the file does not list yet.
    QList<DnsServerEntry> servers = systemServers();
    QByteArray data = "[List]\r\n";
    // The file's servers keep their places; those found now get their flag.
    for (const auto &[address, flag] : readFlags(winDnsPath, m_logs)) {
        const auto now = std::find_if(servers.begin(), servers.end(), [&](const DnsServerEntry &e) {
            return e.address == address;
        });
        if (now == servers.end()) {
            data += address + '=' + flag + "\r\n";
            continue;
        }
        data += address + '=' + (now->enabled ? "1" : "0") + "\r\n";
        // Keeps the last loop from writing the server again. A second line for the same address
        // then finds no match and keeps its old flag; the scan reads the first one.
        servers.erase(now);
    }
    // With A=0 and B=1 in the file, and B disabled and C enabled now, the result is A=0, B=0, C=1.
    for (const DnsServerEntry &e : servers)
        data += e.address + '=' + (e.enabled ? "1" : "0") + "\r\n";
    return WriteDnsFile(winDnsPath, data, m_logs);
}

QList<DnsServerEntry> DnsServerLists::systemServers() const
{
    QMutexLocker lock(&m_mutex);
    return m_system;
}

QList<DnsServerEntry> DnsServerLists::userServers() const
{
    QMutexLocker lock(&m_mutex);
    return m_user;
}

void DnsServerLists::setSystemServers(const QList<DnsServerEntry> &servers)
{
    QMutexLocker lock(&m_mutex);
    m_system = servers;
}

void DnsServerLists::setUserServers(const QList<DnsServerEntry> &servers)
{
    QList<DnsServerEntry> kept;
    for (DnsServerEntry e : servers) {
        e.address = e.address.trimmed();
        if (!e.address.isEmpty())
            kept.append(e);
    }
    QMutexLocker lock(&m_mutex);
    m_user = kept;
}

QByteArrayList DnsServerLists::order(const DnsOrderSettings &s,
                                     const QByteArrayList &excluded) const
{
    QList<DnsServerEntry> system;
    QList<DnsServerEntry> user;
    {
        // Both lists are copied under one lock, so they belong to the same moment, and the
        // filtering below blocks nobody.
        QMutexLocker lock(&m_mutex);
        system = m_system;
        user = m_user;
    }
    QByteArrayList result;
    auto take = [&](const QList<DnsServerEntry> &list) {
        for (const DnsServerEntry &e : list) {
            if (e.enabled && !excluded.contains(e.address))
                result.append(e.address);
        }
    };
    // The user's list has one place and the system's goes before or after it: with system server A
    // and user server B, dnsOrder 1 gives A, B and dnsOrder 0 gives B, A.
    if (s.dnsOrder == 1 && s.useWinDns)
        take(system);
    if (s.useUserDns)
        take(user);
    if (s.dnsOrder == 0 && s.useWinDns)
        take(system);
    // May be empty, when both lists are switched off or everything is disabled or excluded; a
    // worker then fails without asking.
    return result;
}
