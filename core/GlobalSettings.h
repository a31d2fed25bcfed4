// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The settings record (the engine holds one): one field per Config.ini key, with the
// defaults in force before the file is read. Only the main thread writes it.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QTime>
#include <array>
#include <atomic>
#include <optional>

// Cumulative counters of the statistics window. Wider than the 32 bits of old
// files so that byte counters do not wrap; written in decimal as before. Each
// counter has one writer thread; atomics let the window read them meanwhile.
struct StatisticsCounters
{
    std::atomic<qint64> MessagesIn{0};
    std::atomic<qint64> BytesIn{0};
    std::atomic<qint64> MessagesFiltered{0};
    std::atomic<qint64> BytesFiltered{0};
    std::atomic<qint64> MessagesSpamMark{0};
    std::atomic<qint64> BytesSpamMark{0};
    std::atomic<qint64> ConnectionsIn{0};
    std::atomic<qint64> ConnectionsOut{0};
    // Of the messages spam-marked, those the learning filter marked.
    std::atomic<qint64> MessagesLearningMark{0};
    // Whole seconds, as the settings file keeps it.
    QDateTime LastReset = nowToSeconds();

    void reset(const QDateTime &now = nowToSeconds());
    static QDateTime nowToSeconds();

    StatisticsCounters() = default;
    // A snapshot copy (the settings record is copied whole in tests and dialogs).
    StatisticsCounters(const StatisticsCounters &other) { *this = other; }
    StatisticsCounters &operator=(const StatisticsCounters &other);
};

struct GlobalSettings
{
    // [Configuration]
    bool HideOnStartup = false;
    bool AlwaysOnTop = false;
    bool ShowLogWindow = true;
    // Ports below 1024 need root or CAP_NET_BIND_SERVICE on Linux, and desktop
    // users have neither: a new install listens here. A LocalPort already in
    // the file is kept as it is.
    static constexpr int kDefaultLocalPort = 1110;
    int LocalPort = kDefaultLocalPort;
    int ServerTimeout = 60;
    int AccountsSessions = 0;
    bool UseCIDR = false;
    QByteArray MaxLog = QByteArrayLiteral("300");
    bool ConfClose = true;
    bool NoLocked = false;
    bool HideDisabledRBL = true;
    bool SaveLastEnabled = false;
    int SaveLastNum = 10;
    bool MoveFocus = true;
    bool XSizeHeaders = false;
    bool XSizeFull = false;
    bool XSizeMessage = false;
    bool ShowFolderIcons = true;
    bool DebugMode = false;

    // [MessageList]
    QByteArray DateFormatDefault = QByteArrayLiteral("dd.mm.yyyy hh:mm");
    QByteArray DateFormatToday = QByteArrayLiteral("hh:mm:ss");
    QByteArray DateFormatWeek = QByteArrayLiteral("ddd, hh:mm");
    bool UseDateFormatToday = true;
    bool UseDateFormatWeek = true;
    int SortDirection = 0;
    int SortColumn = 0;
    int TableEncoding = 0;

    // [RBL_Settings]
    bool UseWinDNS = true;
    bool UseUserDNS = true;
    int DNSOrder = 0;
    bool RBLCheckEnable = false;
    bool DNSCacheUse = true;
    int DNSCacheTTL = 3;
    int DNSTimeout = 5000;
    int DNSRetries = 5;
    // All RBL lookups of one message together, in seconds: zones unanswered
    // by then count as failed for that message.
    int RBLTimeBudget = 10;
    // Test the zones (lists 127.0.0.2, not 127.0.0.1) and pass over broken ones.
    bool RBLHealthCheck = true;
    // Which relays of a message are looked up on the address zones: every
    // address of every "Received:" line, or only the relay that handed the
    // message to the account's provider (the first one that is neither the
    // provider's own host nor a private or reserved address). A new install
    // (no settings file yet) starts with the second; a settings file without
    // the key keeps the first.
    enum RelayChoice
    {
        EveryRelay = 0,
        ProviderRelay = 1
    };
    int RBLRelays = EveryRelay;
    // Hosts or domains besides the account's POP3 server's whose "Received:"
    // lines are the provider's own, separated by blanks or commas.
    QByteArray RBLTrustedHosts;

    // [Connector]
    int ConnectorTimeout = 60;
    bool UseSessionsLimits = false;
    bool UseLimitMessCount = false;
    bool UseLimitReceivedSize = false;
    bool UseLimitSessionTime = false;
    int LimitNumMess = 30;
    int LimitSize = 100;
    int LimitSizeUnit = 1;
    bool Notify = false;
    // The largest message retrieved, in megabytes: a larger one stays on the
    // server, and a body without a listed size ends its session beyond it.
    int MaxMessageSize = 1024;
    QTime LimitTime = QTime(0, 15, 0);
    // A session must move on average at least SessionMinRate KiB a second once
    // SessionRateGrace seconds have passed, or it is ended for the next
    // account: a server that trickles bytes resets the idle time-out forever.
    // 0 turns the bound off.
    int SessionMinRate = 1;
    int SessionRateGrace = 60;

    // [MainGridColumns]
    // Columns added later (the learning filter's score, the sender checks):
    // a file written before them gives the defaults of the new ones.
    static constexpr std::array<int, 9> DefaultColumnWidths = {25, 95, 95, 95, 54, 59, 30, 60, 110};
    std::array<int, 9> MainGridColumns = DefaultColumnWidths;

    // [RegExp]; X (extended syntax) is never stored and starts off.
    bool RegExpI = false;
    bool RegExpR = true;
    bool RegExpS = true;
    bool RegExpG = true;
    bool RegExpM = true;
    bool RegExpX = false;

    // [Learning]
    bool LearningEnabled = true;
    // Scores (0..100) from which a message is unsure and spam; the defaults
    // misfiled at most 0.1 % of ham on the public SpamAssassin corpus.
    int LearningUnsure = 50;
    int LearningSpam = 90;
    // Messages the lists or the RBL already judged train the filter.
    bool LearningAutoTrain = false;
    // SpamAssassin's "X-Spam-Flag" and "X-Spam-Status" lines, which mail
    // clients read, besides "X-Quorvel-Score".
    bool LearningSpamHeaders = true;

    // [SenderChecks]
    // A message the provider's own line says fails DMARC, from a domain whose
    // policy is reject or quarantine, is marked as spam.
    bool DmarcPolicySpam = true;
    // [Desktop]: a desktop notification when a check brings mail.
    bool DesktopNotifications = true;

    // [DoNotSaveVersion]
    bool DoNotSaveVersion = false;

    // [Accounts] ViewedBox / ViewedPart
    int ViewedBox = -1;
    int ViewedPart = 0;

    // [Tree]: expansion of each account's node, by account index (default expanded).
    QList<bool> TreeExpanded;

    // [LogWindow] keys the log window owns
    bool AutoSaveLogs = false;
    // [RBLStatGrid]
    static constexpr std::array<int, 4> DefaultRblStatColumns = {50, 35, 35, 35};
    std::array<int, 4> RblStatColumns = DefaultRblStatColumns;
    int RblStatSortDirection = 0;
    int RblStatSortColumn = 0;

    StatisticsCounters Stats;

    // Record limit of the logs from MaxLog: none when empty. A value below 1
    // is taken as 1 (logs stay empty).
    std::optional<int> logLimit() const;
};

// MaxLog as stored: empty, or a whole number from 1 up to 2147483550.
bool isValidMaxLog(QByteArrayView text);
