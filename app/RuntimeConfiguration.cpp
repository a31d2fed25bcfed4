// SPDX-License-Identifier: GPL-3.0-or-later
// The runtime's operations for the configuration dialog: copies of what it
// edits, and the replacements and writes of its OK.
#include "Runtime.h"

#include "AccountStores.h"
#include "DNSCacheClass.h"
#include "DnsRuntime.h"
#include "ExternalServersClass.h"
#include "GlobalSettings.h"
#include "RegExp.h"
#include "ServerInfo.h"
#include "TVPlugin.h"
#include "WhiteBlackLists.h"

#include <algorithm>

namespace {

// Pairs each entry with the comment at the same index, so order and repeated entries carry over
// into the copy.
QList<IPListEntry> entriesOf(const IPList &list)
{
    QList<IPListEntry> out;
    for (qsizetype i = 0; i < list.count(); ++i)
        out.append({list.entry(i), list.comment(i)});
    return out;
}

// The way back from entriesOf(): entries are appended in the order given, and empty input gives an
// empty list.
IPList ipListOf(const QList<IPListEntry> &entries)
{
    IPList list;
    for (const IPListEntry &e : entries)
        list.append(e.entry, e.comment);
    return list;
}

EMailList eMailListOf(const QList<EMailInfo> &entries)
{
    EMailList list;
    for (const EMailInfo &e : entries)
        list.append(e);
    return list;
}

} // namespace

// Builds the copy the dialog edits; changing it has no effect until replaceLists() or
// replaceZones() is called with it. The four mail and IP lists are taken from one snapshot instead
// of four separate reads.
ConfigurationLists Runtime::configurationLists() const
{
    ConfigurationLists c;
    const ListsSnapshot lists = m_engine.lists().snapshot();
    c.blackEMail = lists.blackEMail->entries();
    c.whiteEMail = lists.whiteEMail->entries();
    c.blackIP = entriesOf(*lists.blackIP);
    c.whiteIP = entriesOf(*lists.whiteIP);
    const DnsServerLists &dns = m_engine.dnsServers();
    c.userDns = dns.userServers();
    c.systemDns = dns.systemServers();
    c.zones = m_engine.zones().zones();
    // Only the addresses are used here, not the flags. An address stored twice is taken once, and
    // the sort makes the order independent of the file: b, a, b becomes a, b.
    for (const auto &[address, flag] :
         dns.storedSystemFlags(m_paths.dbFile(QStringLiteral("WinDNS.db")))) {
        if (!c.storedSystemDns.contains(address))
            c.storedSystemDns.append(address);
    }
    std::sort(c.storedSystemDns.begin(), c.storedSystemDns.end());
    return c;
}

QList<DnsServerEntry> Runtime::rescanSystemDns()
{
    DnsRuntime::rescanSystemServers(m_engine.dns(), m_paths);
    return m_engine.dnsServers().systemServers();
}

// Works in two stages: first everything in use is replaced, then the files are written. A failed
// write therefore returns false but leaves the new lists in use, and the remaining files are still
// tried.
bool Runtime::replaceLists(const ConfigurationLists &c, QString *error)
{
    WhiteBlackLists &lists = m_engine.lists();
    lists.setWhiteEMail(eMailListOf(c.whiteEMail));
    lists.setBlackEMail(eMailListOf(c.blackEMail));
    lists.setWhiteIP(ipListOf(c.whiteIP));
    lists.setBlackIP(ipListOf(c.blackIP));
    DnsServerLists &dns = m_engine.dnsServers();
    dns.setUserServers(c.userDns);
    // The ticks go to the servers in use; one gone since the dialog opened
    // keeps its stored flag.
    QList<DnsServerEntry> system = dns.systemServers();
    // Matches by address, as the system's servers may have changed since the copy was made. With A
    // and B in use and A off, C on in the dialog, A is switched off, B keeps its flag and C is not
    // added.
    for (DnsServerEntry &e : system) {
        for (const DnsServerEntry &ticked : c.systemDns) {
            if (ticked.address == e.address)
                e.enabled = ticked.enabled;
        }
    }
    dns.setSystemServers(system);

    QString failed;
    bool ok = lists.save(m_paths.dbDir(), &failed);
    QStringList errors;
    if (!ok)
        errors.append(failed);
    const QString userFile = m_paths.dbFile(QStringLiteral("UserDNS.db"));
    if (!dns.saveUserServers(userFile)) {
        ok = false;
        errors.append(userFile);
    }
    // Servers no longer found keep their flags in the file.
    QList<DnsServerEntry> flags = system;
    // Adds the dialog's servers that are no longer in use. In the example above the file gets A
    // off, B as it was and C on, so C's flag is not lost.
    for (const DnsServerEntry &ticked : c.systemDns) {
        if (std::none_of(flags.cbegin(), flags.cend(),
                         [&](const DnsServerEntry &e) { return e.address == ticked.address; }))
            flags.append(ticked);
    }
    // A separate object does the writing: putting these flags into the engine's own lists would
    // bring the vanished servers back into use.
    DnsServerLists written(m_engine.logs());
    written.setSystemServers(flags);
    const QString winFile = m_paths.dbFile(QStringLiteral("WinDNS.db"));
    if (!written.saveSystemFlags(winFile)) {
        ok = false;
        errors.append(winFile);
    }
    // Set on success too, where it becomes empty. Otherwise it holds one line per failure, in the
    // order of the writes.
    if (error)
        *error = errors.join(QLatin1Char('\n'));
    return ok;
}

void Runtime::replaceZones(const QList<RBLServerInfo> &zones)
{
    m_engine.zones().replace(zones);
}

bool Runtime::clearDnsCache()
{
    return m_engine.dnsCache().clear();
}

void Runtime::trimLastBoxes()
{
    const GlobalSettings &s = m_engine.settings();
    // Switching the option off counts as a limit of 0, so the boxes are emptied and not merely
    // left to stop growing.
    const int keep = s.SaveLastEnabled ? s.SaveLastNum : 0;
    ExternalServersClass &accounts = m_engine.accounts();
    for (int i = 0; i < accounts.Count(); ++i) {
        // An account without a Last box gives null and is passed over.
        if (MessInfoClass *last = AccountBox(accounts.At(i), MailBox::Last))
            TrimBox(*last, keep);
    }
}

// Copies the values as they are at the call, so a later change of the settings needs another call
// to take effect.
void Runtime::applyRegExpDefaults()
{
    const GlobalSettings &s = m_engine.settings();
    RegExpModifiers modifiers;
    modifiers.I = s.RegExpI;
    modifiers.R = s.RegExpR;
    modifiers.S = s.RegExpS;
    modifiers.G = s.RegExpG;
    modifiers.M = s.RegExpM;
    modifiers.X = false;
    SetDefaultModifiers(modifiers);
}

QList<PluginLine> Runtime::pluginLines() const
{
    QList<PluginLine> lines;
    if (!m_plugins)
        return lines;
    for (int i = 0; i < m_plugins->count(); ++i) {
        // Plug-ins that are not initialised are left out, but the others keep the manager's index:
        // with three loaded and the middle one not initialised, the lines carry 0 and 2. Use that
        // number, not the line's position, to address a plug-in.
        if (m_plugins->isInitialised(i))
            lines.append({i, m_plugins->GetPluginCaption(i)});
    }
    return lines;
}
