#include "MessageProcessor.h"

#include "AccountStores.h"
#include "DateTimeFormat.h"
#include "FilingJournal.h"
#include "GlobalSettings.h"
#include "HeaderHelpers.h"
#include "Logs.h"
#include "MessInfoClass.h"
#include "ProgramVersion.h"
#include "ReceivedScanner.h"
#include "ServerInfo.h"
#include "Translation.h"

namespace {
constexpr char kSpamMark[] = "X-Spam-Mark: ";
constexpr char kRbl[] = "X-RBL-";
constexpr char kProduct[] = "X-Quorvel";
} // namespace

QByteArray InsertAddedLines(const QByteArray &text, const QByteArray &lines)
{
    const qsizetype blank = text.indexOf("\r\n\r\n");
    if (blank < 0)
        return text + lines;
    QByteArray out;
    out.reserve(text.size() + lines.size());
    out.append(text.constData(), blank + 2);
    out.append(lines);
    out.append(text.constData() + blank + 2, text.size() - blank - 2);
    return out;
}

qsizetype HeaderLength(const QByteArray &text)
{
    const qsizetype blank = text.indexOf("\r\n\r\n");
    return blank < 0 ? text.size() : blank + 2;
}

MessageProcessor::MessageProcessor(ServerInfo &account, Services services)
    : m_account(account), m_s(std::move(services)),
      m_set(m_s.settings ? *m_s.settings : ProcessingSettings::take(account)),
      m_journal(std::make_unique<FilingJournal>(m_set.directory + QLatin1Char('/') +
                                                QLatin1String(FilingJournal::kFileName)))
{
    if (!m_s.keepGoing)
        m_s.keepGoing = [] { return true; };
    if (!m_s.status)
        m_s.status = [](const QByteArray &line) { Logs::instance().write(LogKind::RBL, line); };
    if (!m_s.accountIndex)
        m_s.accountIndex = [] { return -1; };
}

MessageProcessor::~MessageProcessor() = default;

void MessageProcessor::connectorLog(const char *text)
{
    // A store that keeps failing (a full disk) is retried: one line, not one
    // per try.
    Logs::instance().write(LogKind::Connector, '<' + m_set.accountName + ">:", TrOther(text), true);
}

MessageProcessor::Outcome MessageProcessor::processFirst()
{
    MessInfoClass &processing = *m_account.Processing;
    if (processing.Count() == 0)
        return Outcome::Empty;
    const QByteArray id = processing.GetUniqueId(0);
    if (m_journal->alreadyFiled(id, *m_account.Inbox)) {
        m_s.status("Message already in Inbox, removed from Processing");
        return removeFromProcessing(id) ? Outcome::AlreadyFiled : Outcome::StoreFailed;
    }
    const MessFileInfo info = processing.GetSummary(0);
    QByteArray text = processing.ReadMessage(0);
    const qsizetype fullSize = info.Size;
    const qsizetype bodySize = fullSize - HeaderLength(text);

    m_added.clear();
    m_summary.clear();
    const ListsSnapshot lists = WhiteBlackLists::instance().snapshot();
    const bool listed = checkLists(lists, info.From, info.To);
    if (m_set.rblCheck && !listed && !checkRelays(lists, text))
        return Outcome::Offline;
    const bool keep = runPlugins(text);
    addInfoLines(fullSize, bodySize);
    text = InsertAddedLines(text, m_added);

    Outcome outcome = Outcome::Deleted;
    if (keep) {
        m_summary = DecodeEncodedWords(info.From, true) + " --> " +
                    DecodeEncodedWords(info.To, true) + " : " +
                    DecodeEncodedWords(info.Subject, true);
        outcome = file(id, text);
        if (outcome == Outcome::StoreFailed)
            return outcome;
    } else {
        m_status = TrOther("One plugin said \"delete message\".");
    }
    m_s.status(m_status);
    if (!removeFromProcessing(id))
        return Outcome::StoreFailed;
    m_account.ProcessedByWorker += 1;
    return outcome;
}

bool MessageProcessor::checkLists(const ListsSnapshot &lists, const QByteArray &from,
                                  const QByteArray &to)
{
    bool listed = false;
    if (const EMailInfo *e = lists.whiteEMail->find(from, to)) {
        listed = true;
        m_s.status(TrOther("E-Mail WhiteList: ") + e->Address + " (" + e->Comment + ')');
    }
    // Black beats white: a forged white-listed sender still gets the mark.
    if (const EMailInfo *e = lists.blackEMail->find(from, to)) {
        listed = true;
        m_added += QByteArray(kSpamMark) + "BlackListed by Quorvel: EMail BlackList \"" +
                   e->Address + "\"\r\n";
        m_s.status(TrOther("E-Mail BlackList: ") + e->Address + " (" + e->Comment + ')');
    }
    return listed;
}

bool MessageProcessor::checkRelays(const ListsSnapshot &lists, const QByteArray &text)
{
    const QByteArray header = UnfoldHeader(text);
    RblMessageClock rblClock; // one time budget for all the message's addresses
    qsizetype start = 0;
    while (start < header.size()) {
        qsizetype end = header.indexOf("\r\n", start);
        if (end < 0)
            end = header.size();
        const QByteArrayView line(header.constData() + start, end - start);
        start = end + 2;
        if (line.isEmpty())
            break;
        if (!m_s.keepGoing())
            return false;
        for (const RelayAddress &a : RelayAddresses(line)) {
            if (const int w = lists.whiteIP->find(a.octets)) {
                m_s.status(a.text + " >> " + TrOther("WhiteList") + ": " +
                           lists.whiteIP->comments()[w - 1]);
            } else if (const int b = lists.blackIP->find(a.octets)) {
                const QByteArray &comment = lists.blackIP->comments()[b - 1];
                m_added += kRbl + QByteArray("IP: ") + a.text + "\r\n";
                m_added += kRbl + QByteArray("BLACKLISTED: true\r\n");
                m_added += kRbl + QByteArray("TEXT: ") + comment + "\r\n";
                m_added += QByteArray(kSpamMark) + "BlackListed by Quorvel: " + comment + "\r\n";
                m_s.status(">> " + a.text + ": " + TrOther("BlackList") + ": " + comment);
            } else {
                m_s.status(a.text);
                if (m_s.rbl && !m_s.rbl->lookUp(m_set.accountName, a.text, m_added, rblClock))
                    return false;
            }
        }
    }
    return true;
}

bool MessageProcessor::runPlugins(QByteArray &text)
{
    if (m_s.pluginCount <= 0 || !m_s.plugins)
        return true;
    m_s.status(TrOther("Processing with plugins"));
    const int index = m_s.accountIndex();
    for (int i = 0; i < m_s.pluginCount; ++i) {
        const PluginVerdict v = m_s.plugins->processMessage(i, index, text, m_added);
        if (!v.changed)
            continue;
        if (v.deleted)
            return false;
        text = v.text;
    }
    return true;
}

void MessageProcessor::addInfoLines(qsizetype fullSize, qsizetype bodySize)
{
    const ProcessingSettings &g = m_set;
    if (g.xSizeHeaders && g.xSizeMessage)
        m_added += "X-Size-Message: " + QByteArray::number(bodySize) + "\r\n";
    if (g.xSizeHeaders && g.xSizeFull)
        m_added += "X-Size-Full: " + QByteArray::number(fullSize) + "\r\n";
    if (!g.doNotSaveVersion)
        m_added += kProduct + QByteArray("-Version: ") + kProgramVersion + "\r\n";
    m_added += kProduct + QByteArray("-Time: ") +
               FormatDateTime(kTimeLinePattern, QDateTime::currentDateTime()) + "\r\n";
}

MessageProcessor::Outcome MessageProcessor::file(const QByteArray &processingId,
                                                 const QByteArray &text)
{
    m_status = TrOther("Move message to Inbox");
    m_journal->record(processingId, text);
    const int position = m_account.Inbox->AddMessage(text);
    if (position < 0) {
        connectorLog("Error adding message to base");
        return Outcome::StoreFailed;
    }
    if (m_set.saveLastEnabled && m_account.Last &&
        AddToLast(*m_account.Last, text, m_set.saveLastNum) < 0)
        connectorLog("Error adding message to \"Last\" base");
    m_account.Inbox->SyncMessages();
    const MessFileInfo filed = m_account.Inbox->GetSummary(position);
    if (filed.SpamMark) {
        GlobalSettings::instance().Stats.MessagesSpamMark += 1;
        GlobalSettings::instance().Stats.BytesSpamMark += filed.Size;
    }
    return Outcome::Filed;
}

bool MessageProcessor::removeFromProcessing(const QByteArray &id)
{
    // Judged by the removal itself: the connector may file a message at the
    // same moment, so the box's count says nothing.
    if (m_account.Processing->RemoveMessage(id))
        return true;
    connectorLog("Error removing message from \"Processing\" base");
    return false;
}

void MessageProcessor::batchDone()
{
    bool ok = m_account.Inbox->Sync();
    if (m_account.Last)
        ok = m_account.Last->Sync() && ok;
    ok = m_account.Processing->Sync() && ok;
    if (ok)
        m_journal->clear();
}
