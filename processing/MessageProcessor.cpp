// SPDX-License-Identifier: GPL-3.0-or-later
#include "MessageProcessor.h"

#include "AccountStores.h"
#include "DateTimeFormat.h"
#include "DurableFiles.h"
#include "FilingJournal.h"
#include "GlobalSettings.h"
#include "HeaderHelpers.h"
#include "Logs.h"
#include "MessInfoClass.h"
#include "ProgramVersion.h"
#include "ReceivedScanner.h"
#include "ServerInfo.h"
#include "Translation.h"

#include <QCryptographicHash>
#include <QFile>

namespace {
constexpr char kSpamMark[] = "X-Spam-Mark: ";
constexpr char kRbl[] = "X-RBL-";
constexpr char kProduct[] = "X-Quorvel";
} // namespace

QByteArray InsertAddedLines(QByteArray text, const QByteArray &lines)
{
    // In place: a large text handed over is grown where it is, not copied.
    const qsizetype blank = text.indexOf("\r\n\r\n");
    if (blank < 0)
        text.append(lines);
    else
        text.insert(blank + 2, lines);
    return text;
}

qsizetype HeaderLength(const QByteArray &text)
{
    const qsizetype blank = text.indexOf("\r\n\r\n");
    return blank < 0 ? text.size() : blank + 2;
}

MessageProcessor::MessageProcessor(ServerInfo &account, const ProcessingShared &shared,
                                   Services services)
    : m_account(account), m_shared(shared), m_s(std::move(services)),
      m_set(m_s.settings ? *m_s.settings : ProcessingSettings::take(account)),
      m_journal(std::make_unique<FilingJournal>(m_set.directory + QLatin1Char('/') +
                                                QLatin1String(FilingJournal::kFileName)))
{
    if (!m_s.keepGoing)
        m_s.keepGoing = [] { return true; };
    if (!m_s.status)
        m_s.status = [&logs = m_shared.logs](const QByteArray &line) {
            logs.write(LogKind::RBL, line);
        };
    if (!m_s.accountIndex)
        m_s.accountIndex = [] { return -1; };
}

MessageProcessor::~MessageProcessor() = default;

void MessageProcessor::connectorLog(const char *text)
{
    // A store that keeps failing (a full disk) is retried: one line, not one
    // per try.
    m_shared.logs.write(LogKind::Connector, '<' + m_set.accountName + ">:", TrOther(text), true);
}

MessageProcessor::Outcome MessageProcessor::prepare(int position)
{
    MessInfoClass &processing = *m_account.Processing;
    const QByteArray id = processing.GetUniqueId(position);
    if (id.isEmpty())
        return Outcome::Empty;
    m_added.clear();
    m_summary.clear();
    QByteArray inboxId;
    if (m_journal->alreadyFiled(id, *m_account.Inbox, &inboxId)) {
        m_pass.append(Prepared{id, Outcome::AlreadyFiled, inboxId, {}, {}, {}, {}});
        return Outcome::AlreadyFiled;
    }
    const MessFileInfo info = processing.GetSummary(position);
    const qsizetype fullSize = info.Size;
    QByteArray text;
    QByteArray header;
    qint64 headerLength = 0;
    std::shared_ptr<QFile> source;
    if (fullSize > kHeldWhole)
        source = processing.OpenMessage(position);
    if (source && !MessageLines::readHeaderBlock(*source, kHeaderKept, header, headerLength))
        source.reset();
    if (!source) {
        text = processing.ReadMessage(position);
        headerLength = HeaderLength(text);
        header = text.left(headerLength);
    }
    const qsizetype bodySize = fullSize - qsizetype(headerLength);

    const ListsSnapshot lists = m_shared.lists.snapshot();
    const bool listed = checkLists(lists, info.From, info.To);
    if (m_set.rblCheck && !listed && !checkRelays(lists, header))
        return Outcome::Offline;
    header.clear();
    const bool keep = runPlugins(text, source, position);
    addInfoLines(fullSize, bodySize);
    if (!keep) {
        m_pass.append(Prepared{id, Outcome::Deleted, {}, {}, {}, {}, {}});
        return Outcome::Deleted;
    }
    m_summary = DecodeEncodedWords(info.From, true) + " --> " + DecodeEncodedWords(info.To, true) +
                " : " + DecodeEncodedWords(info.Subject, true);
    if (source) {
        m_passBytes += fullSize + m_added.size();
        // Copied as they are: in the store's form like the rest of the file.
        m_pass.append(Prepared{id,
                               Outcome::Filed,
                               {},
                               m_summary,
                               {},
                               std::move(source),
                               MessageLines::normalized(m_added)});
        return Outcome::Filed;
    }
    text = InsertAddedLines(std::move(text), m_added);
    m_passBytes += text.size();
    m_pass.append(Prepared{id, Outcome::Filed, std::move(text), m_summary, {}, {}, {}});
    return Outcome::Filed;
}

bool MessageProcessor::writeStreamed(const Prepared &p, const MessageLines::Sink &sink)
{
    return p.source->seek(0) && MessageLines::writeWithLines(*p.source, p.lines, sink);
}

int MessageProcessor::fileInto(MessInfoClass &box, const Prepared &p)
{
    if (!p.source)
        return box.AddMessage(p.text, p.digest);
    return box.AddMessage([&p](const MessageLines::Sink &sink) { return writeStreamed(p, sink); },
                          p.digest);
}

MessageProcessor::Outcome MessageProcessor::processFirst()
{
    const Outcome prepared = prepare(0);
    if (prepared == Outcome::Offline || prepared == Outcome::Empty)
        return prepared;
    const QList<Done> done = commitPass().done;
    return done.isEmpty() ? Outcome::StoreFailed : done.constLast().outcome;
}

MessageProcessor::Committed MessageProcessor::commitPass()
{
    Committed committed;
    QList<Done> &done = committed.done;
    // The order is what makes a crash at any point harmless: the journal
    // names every Inbox copy before it can be on disk; the copies are on disk
    // before Processing lets go of the originals.
    qsizetype filed = 0;
    const bool allFiled = journal() && fileInbox(filed);
    if (filed > 0) {
        fileLast(filed);
        if (!m_account.Inbox->SyncMessages() || !syncFoundCopies(filed)) {
            connectorLog("Error adding message to base");
            filed = 0; // on disk or not, the journal knows them: tried again
        }
    }
    // From here the journal says "filed" by itself: should the removal below
    // not happen (a crash, a full disk), the mail client may collect the
    // copies before the next pass, which must not file them again.
    if (filed > 0)
        markFiled(filed);
    for (qsizetype i = 0; i < filed; ++i) {
        const Prepared &p = m_pass.at(i);
        if (p.outcome == Outcome::Filed)
            m_s.status(TrOther("Move message to Inbox"));
        else if (p.outcome == Outcome::Deleted)
            m_s.status(TrOther("One plugin said \"delete message\"."));
        else
            m_s.status("Message already in Inbox, removed from Processing");
    }
    if (filed > 0 && removeFromProcessing(filed)) {
        for (qsizetype i = 0; i < filed; ++i) {
            m_account.ProcessedByWorker += 1;
            done.append(Done{m_pass.at(i).outcome, m_pass.at(i).summary});
        }
    }
    committed.storeFailed = !allFiled || done.size() < m_pass.size();
    m_pass.clear();
    m_passBytes = 0;
    return committed;
}

bool MessageProcessor::checkLists(const ListsSnapshot &lists, const QByteArray &from,
                                  const QByteArray &to)
{
    bool listed = false;
    if (const std::optional<EMailInfo> e = lists.whiteEMail->find(from, to)) {
        listed = true;
        m_s.status(TrOther("E-Mail WhiteList: ") + e->Address + " (" + e->Comment + ')');
    }
    // Black beats white: a forged white-listed sender still gets the mark.
    if (const std::optional<EMailInfo> e = lists.blackEMail->find(from, to)) {
        listed = true;
        m_added += QByteArray(kSpamMark) + "BlackListed by Quorvel: EMail BlackList \"" +
                   e->Address + "\"\r\n";
        m_s.status(TrOther("E-Mail BlackList: ") + e->Address + " (" + e->Comment + ')');
    }
    return listed;
}

bool MessageProcessor::checkRelays(const ListsSnapshot &lists, const QByteArray &headerBlock)
{
    const QByteArray header = UnfoldHeader(headerBlock);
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
                           lists.whiteIP->comment(w - 1));
            } else if (const int b = lists.blackIP->find(a.octets)) {
                const QByteArray comment = lists.blackIP->comment(b - 1);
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

bool MessageProcessor::runPlugins(QByteArray &text, std::shared_ptr<QFile> &source, int position)
{
    if (m_s.pluginCount <= 0 || !m_s.plugins)
        return true;
    m_s.status(TrOther("Processing with plugins"));
    const int index = m_s.accountIndex();
    for (int i = 0; i < m_s.pluginCount; ++i) {
        // A plug-in that takes the text gets the whole of it, as it always did.
        if (source && text.isNull() && m_s.plugins->takesText(i))
            text = m_account.Processing->ReadMessage(position);
        const PluginVerdict v = m_s.plugins->processMessage(i, index, text, m_added);
        if (!v.changed)
            continue;
        if (v.deleted)
            return false;
        text = v.text;
        source.reset(); // the file no longer holds what is filed
    }
    // Unchanged: filed from its file again, without a second copy in memory.
    if (source)
        text = QByteArray();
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

bool MessageProcessor::journal()
{
    QList<FilingJournal::Entry> entries;
    for (Prepared &p : m_pass) {
        if (p.outcome != Outcome::Filed)
            continue;
        // Hashed once for the journal and the Inbox and Last file names.
        if (!p.source) {
            p.digest = FilingJournal::digest(p.text);
        } else {
            QCryptographicHash md5(QCryptographicHash::Md5);
            if (!writeStreamed(p, [&md5](QByteArrayView piece) {
                    md5.addData(piece);
                    return true;
                })) {
                connectorLog("Error adding message to base");
                return false;
            }
            p.digest = md5.result().toHex();
        }
        entries.append(FilingJournal::Entry{p.id, p.digest});
    }
    if (m_journal->recordAll(entries))
        return true;
    connectorLog("Error writing the processing journal");
    return false;
}

void MessageProcessor::markFiled(qsizetype count)
{
    QList<QByteArray> ids;
    for (qsizetype i = 0; i < count; ++i) {
        if (m_pass.at(i).outcome != Outcome::Deleted)
            ids.append(m_pass.at(i).id);
    }
    // Not fatal: removing them from Processing next settles them as well.
    if (!m_journal->markFiled(ids))
        connectorLog("Error writing the processing journal");
}

bool MessageProcessor::fileInbox(qsizetype &filed)
{
    for (filed = 0; filed < m_pass.size(); ++filed) {
        const Prepared &p = m_pass.at(filed);
        if (p.outcome != Outcome::Filed)
            continue;
        const int position = fileInto(*m_account.Inbox, p);
        if (position < 0) {
            connectorLog("Error adding message to base");
            return false;
        }
        countSpam(position);
    }
    return true;
}

void MessageProcessor::countSpam(int inboxPosition)
{
    const MessFileInfo filed = m_account.Inbox->GetSummary(inboxPosition);
    m_account.CheckFiled += 1;
    if (filed.SpamMark) {
        m_account.CheckSpam += 1;
        m_shared.statistics.MessagesSpamMark += 1;
        m_shared.statistics.BytesSpamMark += filed.Size;
    }
}

void MessageProcessor::fileLast(qsizetype filed)
{
    if (!m_set.saveLastEnabled || !m_account.Last)
        return;
    // Only the copies that the box keeps are written; the oldest make room
    // first, so the box never holds more than it may.
    const int keep = std::max(m_set.saveLastNum, 1);
    QList<const Prepared *> copies;
    for (qsizetype i = filed - 1; i >= 0 && copies.size() < keep; --i) {
        if (m_pass.at(i).outcome == Outcome::Filed)
            copies.prepend(&m_pass.at(i));
    }
    TrimBox(*m_account.Last, keep - int(copies.size()));
    for (const Prepared *p : std::as_const(copies)) {
        if (fileInto(*m_account.Last, *p) < 0)
            connectorLog("Error adding message to \"Last\" base");
    }
}

bool MessageProcessor::syncFoundCopies(qsizetype count)
{
    // A copy filed before a crash may have been written by the page cache
    // only: it is flushed before its original goes.
    const QString folder = m_account.Inbox->Folder();
    QStringList paths;
    for (qsizetype i = 0; i < count; ++i) {
        // Marked filed: flushed before it was marked.
        if (m_pass.at(i).outcome == Outcome::AlreadyFiled && !m_pass.at(i).text.isEmpty())
            paths.append(folder + QLatin1Char('/') + QFile::decodeName(m_pass.at(i).text) +
                         QStringLiteral(".msg"));
    }
    return paths.isEmpty() ||
           (DurableFiles::syncFiles(folder, paths) && DurableFiles::syncDirectory(folder));
}

bool MessageProcessor::removeFromProcessing(qsizetype count)
{
    QList<QByteArray> ids;
    ids.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        ids.append(m_pass.at(i).id);
    // Judged by the removal itself: the connector may file a message at the
    // same moment, so the box's count says nothing.
    if (m_account.Processing->RemoveMessages(ids))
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
