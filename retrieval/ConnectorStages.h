// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the connector asks of the parts that come after it: the download
// filters, the plug-ins, the processing threads and the DNS server list. They
// live above retrieval and are adapted to this interface there. Accounts are
// named by their id (in a message, by its account); the adapter turns it into
// the index the plug-ins and filters know. The defaults are the normal cases
// of a program with none of them: no filter matched, no plug-ins, no
// processing thread.
#include "AccountId.h"

#include <QByteArray>

// A decision on a message still on the server. The numbers are those of the
// filter evaluation and of the plug-ins' Filtering and OnFilterEvent calls; a
// plug-in may answer any other number, which means retrieve like None.
enum class FilterAction : int
{
    None = 0,
    Delete = 1, // delete from the server
    Leave = 2,  // leave on the server, keep a header copy in the Server box
};

// Who reached a decision, as OnFilterEvent is told.
enum class DecisionSource : int
{
    DownloadFilter = 0,
    FilteringPlugin = 5,
};

// A message still on the server, once its header came: what the download
// filters and the plug-ins decide on.
struct ServerMessage
{
    AccountId account;
    int number = 0;  // in this session's listing
    qint64 size = 0; // as LIST gave it
    QByteArray header;
    QByteArray uidl; // empty without UIDL
};

class ConnectorStages
{
public:
    virtual ~ConnectorStages() = default;

    // The selective download filters on the header received with TOP.
    virtual FilterAction evaluateFilters(const ServerMessage & /*message*/)
    {
        return FilterAction::None;
    }

    // The loaded plug-ins, in load order.
    virtual int pluginCount() { return 0; }
    virtual QByteArray pluginCaption(int /*plugin*/) { return {}; }
    virtual void pluginBeginCheck(int /*plugin*/, AccountId /*account*/) {}
    virtual FilterAction pluginFiltering(int /*plugin*/, const ServerMessage & /*message*/)
    {
        return FilterAction::None;
    }
    // True: the plug-in cancels the decision.
    virtual bool pluginOnFilterEvent(int /*plugin*/, const ServerMessage & /*message*/,
                                     DecisionSource /*source*/, FilterAction /*action*/)
    {
        return false;
    }
    virtual void pluginEndCheck(int /*plugin*/, AccountId /*account*/) {}

    // The account's processing thread: start or reuse it, tell whether one
    // runs, ask it to stop once Processing is empty, have it run the
    // end-of-check action as its last step.
    virtual void startProcessingThread(AccountId /*account*/) {}
    virtual bool processingThreadRunning(AccountId /*account*/) { return false; }
    virtual void requestProcessingStop(AccountId /*account*/) {}
    virtual void setProcessingRunsEndAction(AccountId /*account*/) {}

    // The operating system's DNS servers may have changed: read them again.
    virtual void refreshDnsServers() {}
};
