// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The stages of message processing that other parts supply: the RBL lookup
// and the plug-ins. Without them a stage has nothing to do: no zone lists an
// address, no plug-in sees the message.
#include <QByteArray>
#include <QByteArrayList>

#include <chrono>
#include <optional>

// When the RBL lookups of one message began: all its addresses together keep
// to one time budget. Empty until the message's first lookup sets it.
struct RblMessageClock
{
    std::optional<std::chrono::steady_clock::time_point> started;
};

class RblLookupInterface
{
public:
    virtual ~RblLookupInterface() = default;
    // Looks ip up on every enabled zone and appends the resulting header lines
    // to addedLines; an empty ip is the zone pre-check. message is the same
    // for every address of one message. False when the machine went offline
    // meanwhile (the processing thread then ends at once).
    virtual bool lookUp(const QByteArray &accountName, const QByteArray &ip, QByteArray &addedLines,
                        RblMessageClock &message) = 0;
    // One address as a message of its own.
    bool lookUp(const QByteArray &accountName, const QByteArray &ip, QByteArray &addedLines)
    {
        RblMessageClock message;
        return lookUp(accountName, ip, addedLines, message);
    }
    // Looks up each registrable domain of the message's links on every
    // enabled domain list ("X-URIBL-" lines); same budget as its addresses.
    virtual bool lookUpDomains(const QByteArray & /*accountName*/,
                               const QByteArrayList & /*domains*/, QByteArray & /*addedLines*/,
                               RblMessageClock & /*message*/)
    {
        return true;
    }
    // Whether an enabled zone lists IPv6 addresses: without one they are not
    // looked for.
    virtual bool listsIpv6() const { return false; }
    // Whether an enabled zone is a domain list: without one the links of a
    // message are not looked for.
    virtual bool listsDomains() const { return false; }
    // On the main thread when a check starts: the settings may have changed;
    // lookups from then on use them.
    virtual void settingsChanged() {}
    // Whether a lookup now would ask the network: not without an enabled
    // zone. Processing waits for the network only when it does.
    virtual bool needsNetwork() const { return true; }
};

struct PluginVerdict
{
    bool changed = false; // false: the text stays as it was
    bool deleted = false; // with changed: do not file, ask no further plug-in
    QByteArray text;      // with changed and not deleted: the new whole message
};

class PluginCallInterface
{
public:
    virtual ~PluginCallInterface() = default;
    // Plug-ins loaded now; the thread asks once when it starts.
    virtual int count() const = 0;
    // Whether the plug-in's ProcessMessage would see the message text: one
    // that is disabled or not for processing messages does not, and a large
    // message is then not read whole for it.
    virtual bool takesText(int /*plugin*/) const { return true; }
    // The plug-in's ProcessMessage; a failing plug-in reports no change.
    virtual PluginVerdict processMessage(int plugin, int account, const QByteArray &text,
                                         const QByteArray &addedLines) = 0;
};
