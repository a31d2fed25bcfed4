// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The work of the processing thread on an account's Processing box, one pass
// at a time: prepare() takes a message through the lists, the RBL, the
// learning filter and the plug-in stages and adds the "X-" lines at the end of
// its header; commitPass() files the prepared messages into the Inbox (and the
// Last box) with one journal flush and one Inbox sync, then removes them from
// Processing with one list rewrite. Runs on the processing thread; tests call
// it directly.
#include "MessageLines.h"
#include "ProcessingSettings.h"
#include "ProcessingStages.h"
#include "WhiteBlackLists.h"

#include <QByteArray>
#include <QList>
#include <functional>
#include <memory>
#include <optional>

class Classifier;
class FilingJournal;
struct RelayAddress;
struct RelayChoice;
class Logs;
struct GlobalSettings;
class MessInfoClass;
struct MessFileInfo;
class QFile;
class ServerInfo;
struct ProcessState;
struct StatisticsCounters;

// The shared parts processing reads and writes: the engine's, handed
// down by whoever starts the processing.
struct ProcessingShared
{
    // Read on the main thread only: ProcessingSettings::take copies what a
    // processing thread needs.
    const GlobalSettings &settings;
    const WhiteBlackLists &lists;
    Logs &logs;
    StatisticsCounters &statistics;
    const ProcessState &state;
    // The learning filter; null: no learning.
    Classifier *classifier = nullptr;
};

// The text with lines inserted at the end of its header (before the first
// empty line), or appended when it has no empty line.
QByteArray InsertAddedLines(QByteArray text, const QByteArray &lines);
// Bytes of the header block: its lines up to the first empty line, CR LF included.
qsizetype HeaderLength(const QByteArray &text);

// A message's links are looked up on the domain lists by at most this many
// registrable domains: spam names a handful, and each costs a DNS question
// per list out of the message's time budget.
constexpr qsizetype kMaxLinkDomains = 20;
// The registrable domains of the links in the message's body, each once, in
// order of appearance, at most kMaxLinkDomains.
QByteArrayList LinkDomains(QByteArrayView message);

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
        // Taken from the account and the shared settings when not given (on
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

    MessageProcessor(ServerInfo &account, const ProcessingShared &shared, Services services);
    ~MessageProcessor();

    // Messages up to this size are read whole: one read is the fastest way
    // through, and a pass holds few of them (its byte bound). Larger ones
    // are copied into the Inbox in pieces with their lines inserted, so that
    // memory stays bounded whatever a message's size, unless a plug-in
    // takes the whole text.
    static constexpr qsizetype kHeldWhole = 1024 * 1024;
    // Of a message not held whole, the header bytes kept for its "Received:"
    // lines; real headers are a few kilobytes.
    static constexpr qsizetype kHeaderKept = 1024 * 1024;
    // Of a message not held whole, the body bytes the learning filter
    // judges: the tokenizer reads no more text than this of a part anyway,
    // and the beginning of a message tells its kind.
    static constexpr qsizetype kBodyScored = 256 * 1024;

    // Prepares the message at position of Processing for the pass; Filed,
    // Deleted or AlreadyFiled say what its commit will do. Offline and Empty
    // keep nothing.
    Outcome prepare(int position);
    int preparedCount() const { return int(m_pass.size()); }
    qsizetype preparedBytes() const { return m_passBytes; }

    // One committed message: its outcome and its summary line (empty unless filed).
    struct Done
    {
        Outcome outcome;
        QByteArray summary;
    };
    // What a pass's commit did. A store that fails stops the commit: the
    // messages before it are done, the rest stay in Processing as they were.
    struct Committed
    {
        QList<Done> done;
        bool storeFailed = false;
    };
    // Commits the prepared messages in order and forgets them.
    Committed commitPass();

    // A pass of the first message alone.
    Outcome processFirst();
    // Processing is empty: makes Inbox, Last and Processing durable, then
    // forgets the journal.
    void batchDone();

    // A newer copy of the settings (the thread's owner took it at a check's start).
    void setSettings(const ProcessingSettings &settings) { m_set = settings; }

    // Of the last message processFirst() committed, or prepared.
    const QByteArray &summary() const { return m_summary; }
    const QByteArray &addedLines() const { return m_added; }

private:
    struct Prepared
    {
        QByteArray id;   // in Processing
        Outcome outcome; // Filed, Deleted or AlreadyFiled
        QByteArray text; // to be filed; AlreadyFiled: the Inbox copy's unique id
        QByteArray summary;
        QByteArray digest; // Filed: the text's, as the journal and the file names hold it
        // Filed and not held whole: its Processing file, filed with lines
        // inserted at the end of its header as it is copied.
        std::shared_ptr<QFile> source;
        QByteArray lines;
        bool learningMark = false; // Filed: marked as spam by the learning filter
    };
    // What the lists said of the sender.
    struct Listed
    {
        bool white = false;
        bool black = false;
    };
    // The message being prepared: whole (text), or its header and its open
    // file (source) when larger than kHeldWhole.
    struct Held
    {
        QByteArray text;
        QByteArray header;
        qint64 headerLength = 0;
        std::shared_ptr<QFile> source;
        bool learningMark = false;
    };
    // prepare()'s steps: read the message, run the lists, the RBL, the
    // sender's authentication and the learning filter on it (false: offline),
    // and add a kept one to the pass.
    static Held readHeld(MessInfoClass &processing, int position, qsizetype fullSize);
    bool judge(const MessFileInfo &info, Held &message);
    void passFiled(const QByteArray &id, qsizetype fullSize, Held message);
    // A message not held whole, as it is filed, in pieces.
    static bool writeStreamed(const Prepared &p, const MessageLines::Sink &sink);
    static int fileInto(MessInfoClass &box, const Prepared &p);

    Listed checkLists(const ListsSnapshot &lists, const QByteArray &from, const QByteArray &to);
    // Both false when the machine went offline.
    bool checkRelays(const ListsSnapshot &lists, const QByteArray &header,
                     RblMessageClock &rblClock);
    bool checkLinks(const QByteArray &text, const std::shared_ptr<QFile> &source,
                    RblMessageClock &rblClock);
    // True when the white or the black IP list names the relay: the RBL is
    // not asked about it.
    bool checkIpLists(const ListsSnapshot &lists, const RelayAddress &a);
    void reportRelayChoice(const RelayChoice &choice);
    void checkSenderAuth(const QByteArray &header);
    // False: deleted. The text is read whole only when a plug-in takes it,
    // and source is let go only when one changes it.
    bool runPlugins(QByteArray &text, std::shared_ptr<QFile> &source, int position);
    // Scores the message as it will be filed (the lines added so far at the
    // end of its header); true when the learning filter marked it as spam.
    // Trains it automatically on what the lists and the RBL said, if asked.
    bool runLearning(const QByteArray &text, QFile *source, QByteArray header, qint64 headerLength,
                     bool whiteListed);
    void addInfoLines(qsizetype fullSize, qsizetype bodySize);
    // The commit's steps; each false when the store fails.
    bool journal();
    bool fileInbox(qsizetype &filed);
    void fileLast(qsizetype filed);
    void countSpam(int inboxPosition, bool learningMark);
    bool syncFoundCopies(qsizetype count);
    void markFiled(qsizetype count);
    bool removeFromProcessing(qsizetype count);
    void connectorLog(const char *text);

    ServerInfo &m_account;
    ProcessingShared m_shared;
    Services m_s;
    ProcessingSettings m_set;
    std::unique_ptr<FilingJournal> m_journal;
    QList<Prepared> m_pass;
    qsizetype m_passBytes = 0;
    QByteArray m_added;
    QByteArray m_summary;
};
