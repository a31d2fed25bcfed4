#pragma once
// One step of the processing thread: takes the first message of an account's
// Processing box through the lists, the RBL and plug-in stages, adds the
// "X-" lines at the end of its header and files it into the Inbox (and the
// Last box). Runs on the processing thread; tests call it directly.
#include "ProcessingSettings.h"
#include "ProcessingStages.h"
#include "WhiteBlackLists.h"

#include <QByteArray>
#include <functional>
#include <memory>
#include <optional>

class ServerInfo;
class FilingJournal;

// The text with lines inserted at the end of its header (before the first
// empty line), or appended when it has no empty line.
QByteArray InsertAddedLines(const QByteArray &text, const QByteArray &lines);
// Bytes of the header block: its lines up to the first empty line, CR LF included.
qsizetype HeaderLength(const QByteArray &text);

class MessageProcessor
{
public:
    struct Services
    {
        std::shared_ptr<RblLookupInterface> rbl;        // null: no zone lists anything
        std::shared_ptr<PluginCallInterface> plugins;   // null: no plug-ins
        int pluginCount = 0;                            // taken when the thread started
        std::function<bool()> keepGoing;                // false: offline (or abandoned)
        std::function<int()> accountIndex;              // for the plug-ins, asked when needed
        std::function<void(const QByteArray &)> status; // the RBL log by default
        // Taken from the account and the global settings when not given (on
        // the thread that makes the processor).
        std::optional<ProcessingSettings> settings;
    };

    enum class Outcome
    {
        Filed,
        Deleted,      // a plug-in deleted it
        AlreadyFiled, // found in the Inbox after an interruption; removed from Processing
        Offline,      // left in Processing
        StoreFailed,  // left in Processing
        Empty,        // Processing held nothing
    };

    MessageProcessor(ServerInfo &account, Services services);
    ~MessageProcessor();

    Outcome processFirst();
    // Processing is empty: makes Inbox, Last and Processing durable, then
    // forgets the journal.
    void batchDone();

    // A newer copy of the settings (the thread's owner took it at a check's start).
    void setSettings(const ProcessingSettings &settings) { m_set = settings; }

    const QByteArray &summary() const { return m_summary; }
    const QByteArray &addedLines() const { return m_added; }

private:
    bool checkLists(const ListsSnapshot &lists, const QByteArray &from, const QByteArray &to);
    bool checkRelays(const ListsSnapshot &lists, const QByteArray &text); // false: offline
    bool runPlugins(QByteArray &text);                                    // false: deleted
    void addInfoLines(qsizetype fullSize, qsizetype bodySize);
    Outcome file(const QByteArray &processingId, const QByteArray &text);
    bool removeFromProcessing(const QByteArray &id);
    void connectorLog(const char *text);

    ServerInfo &m_account;
    Services m_s;
    ProcessingSettings m_set;
    std::unique_ptr<FilingJournal> m_journal;
    QByteArray m_added;
    QByteArray m_status;
    QByteArray m_summary;
};
