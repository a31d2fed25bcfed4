// SPDX-License-Identifier: GPL-3.0-or-later
#include "MessageProcessor.h"

#include "AccountStores.h"
#include "AuthResults.h"
#include "Classifier.h"
#include "DateTimeFormat.h"
#include "DurableFiles.h"
#include "FilingJournal.h"
#include "GlobalSettings.h"
#include "HeaderHelpers.h"
#include "Logs.h"
#include "MessInfoClass.h"
#include "ProgramVersion.h"
#include "ReceivedScanner.h"
#include "RegistrableDomain.h"
#include "RelayChoice.h"
#include "ServerInfo.h"
#include "SpamHeaders.h"
#include "Tokenizer.h"
#include "Translation.h"

#include <QCryptographicHash>
#include <QFile>
#include <QUrl>

namespace {
constexpr char kSpamMark[] = "X-Spam-Mark: ";
constexpr char kScoreLine[] = "X-Quorvel-Score: ";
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
      m_set(m_s.settings ? *m_s.settings : ProcessingSettings::take(account, m_shared.settings)),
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
    Held message = readHeld(processing, position, fullSize);
    const qsizetype bodySize = fullSize - qsizetype(message.headerLength);
    if (!judge(info, message))
        return Outcome::Offline;
    // Verdict lines the sender wrote would stand above the filter's own, where
    // mail clients read first: they go once it has written its own (as
    // SpamAssassin does). A message not held whole is copied as it is.
    if (!message.source && m_added.contains(kScoreLine))
        message.text = SpamHeaders::replaceVerdictLines(message.text, {});
    const bool keep = runPlugins(message.text, message.source, position);
    addInfoLines(fullSize, bodySize);
    if (!keep) {
        m_pass.append(Prepared{id, Outcome::Deleted, {}, {}, {}, {}, {}});
        return Outcome::Deleted;
    }
    m_summary = DecodeEncodedWords(info.From, true) + " --> " + DecodeEncodedWords(info.To, true) +
                " : " + DecodeEncodedWords(info.Subject, true);
    passFiled(id, fullSize, std::move(message));
    return Outcome::Filed;
}

MessageProcessor::Held MessageProcessor::readHeld(MessInfoClass &processing, int position,
                                                  qsizetype fullSize)
{
    Held message;
    if (fullSize > kHeldWhole)
        message.source = processing.OpenMessage(position);
    if (message.source && !MessageLines::readHeaderBlock(*message.source, kHeaderKept,
                                                         message.header, message.headerLength))
        message.source.reset();
    if (!message.source) {
        message.text = processing.ReadMessage(position);
        message.headerLength = HeaderLength(message.text);
        message.header = message.text.left(message.headerLength);
    }
    return message;
}

bool MessageProcessor::judge(const MessFileInfo &info, Held &message)
{
    const ListsSnapshot lists = m_shared.lists.snapshot();
    const Listed listed = checkLists(lists, info.From, info.To);
    const bool judged = listed.white || listed.black;
    RblMessageClock rblClock; // one time budget for the message's addresses and links
    if (m_set.rblCheck && !judged && !checkRelays(lists, message.header, rblClock))
        return false;
    if (m_set.rblCheck && !judged && !checkLinks(message.text, message.source, rblClock))
        return false;
    checkSenderAuth(message.header);
    message.learningMark =
        runLearning(message.text, message.source.get(), std::move(message.header),
                    message.headerLength, listed.white);
    message.header = QByteArray();
    return true;
}

void MessageProcessor::passFiled(const QByteArray &id, qsizetype fullSize, Held message)
{
    if (message.source) {
        m_passBytes += fullSize + m_added.size();
        // Copied as they are: in the store's form like the rest of the file.
        m_pass.append(Prepared{id,
                               Outcome::Filed,
                               {},
                               m_summary,
                               {},
                               std::move(message.source),
                               MessageLines::normalized(m_added),
                               message.learningMark});
        return;
    }
    QByteArray text = InsertAddedLines(std::move(message.text), m_added);
    m_passBytes += text.size();
    m_pass.append(
        Prepared{id, Outcome::Filed, std::move(text), m_summary, {}, {}, {}, message.learningMark});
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

MessageProcessor::Listed MessageProcessor::checkLists(const ListsSnapshot &lists,
                                                      const QByteArray &from, const QByteArray &to)
{
    Listed listed;
    if (const std::optional<EMailInfo> e = lists.whiteEMail->find(from, to)) {
        listed.white = true;
        m_s.status(TrOther("E-Mail WhiteList: ") + e->Address + " (" + e->Comment + ')');
    }
    // Black beats white: a forged white-listed sender still gets the mark.
    if (const std::optional<EMailInfo> e = lists.blackEMail->find(from, to)) {
        listed.black = true;
        m_added += QByteArray(kSpamMark) + "BlackListed by Quorvel: EMail BlackList \"" +
                   e->Address + "\"\r\n";
        m_s.status(TrOther("E-Mail BlackList: ") + e->Address + " (" + e->Comment + ')');
    }
    return listed;
}

bool MessageProcessor::checkIpLists(const ListsSnapshot &lists, const RelayAddress &a)
{
    if (const int w = lists.whiteIP->find(a.octets)) {
        m_s.status(a.text + " >> " + TrOther("WhiteList") + ": " + lists.whiteIP->comment(w - 1));
        return true;
    }
    const int b = lists.blackIP->find(a.octets);
    if (!b)
        return false;
    const QByteArray comment = lists.blackIP->comment(b - 1);
    m_added += kRbl + QByteArray("IP: ") + a.text + "\r\n";
    m_added += kRbl + QByteArray("BLACKLISTED: true\r\n");
    m_added += kRbl + QByteArray("TEXT: ") + comment + "\r\n";
    m_added += QByteArray(kSpamMark) + "BlackListed by Quorvel: " + comment + "\r\n";
    m_s.status(">> " + a.text + ": " + TrOther("BlackList") + ": " + comment);
    return true;
}

bool MessageProcessor::checkRelays(const ListsSnapshot &lists, const QByteArray &headerBlock,
                                   RblMessageClock &rblClock)
{
    const QByteArray header = UnfoldHeader(headerBlock);
    // The provider's relay alone: the others keep to the IP lists.
    std::optional<RelayChoice> choice;
    if (m_set.providerRelayOnly) {
        choice = ChooseProviderRelay(header, m_set.provider);
        reportRelayChoice(*choice);
    }
    const bool ipv6 = m_s.rbl && m_s.rbl->listsIpv6();
    bool relayDone = false;
    auto lookUp = [&](const QByteArray &ip) {
        if (choice) {
            if (relayDone || ip != choice->relay)
                return true;
            relayDone = true;
            m_added += kRbl + QByteArray("RELAY: ") + ip + "\r\n";
        }
        m_s.status(ip);
        return !m_s.rbl || m_s.rbl->lookUp(m_set.accountName, ip, m_added, rblClock);
    };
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
            if (checkIpLists(lists, a))
                relayDone = relayDone || (choice && a.text == choice->relay);
            else if (!lookUp(a.text))
                return false;
        }
        // IPv6 relays only where a zone lists them: without one nothing changes.
        if (!ipv6)
            continue;
        for (const QByteArray &a : RelayAddressesV6(line)) {
            if (!lookUp(a))
                return false;
        }
    }
    return true;
}

void MessageProcessor::reportRelayChoice(const RelayChoice &choice)
{
    if (choice.skipped.isEmpty() && !choice.relay.isEmpty())
        return;
    QByteArrayList passed;
    for (const SkippedRelay &r : choice.skipped)
        passed.append(r.address + " (" +
                      (r.why == SkippedRelay::Why::Provider
                           ? TrOther("the provider's own host")
                           : TrOther("private or reserved address")) +
                      ')');
    const QByteArray relay = choice.relay.isEmpty() ? TrOther("none") : choice.relay;
    m_s.status(FillPlaceholders(TrOther("Relay to look up: %1; passed over: %2"),
                                {relay, passed.isEmpty() ? TrOther("none") : passed.join(", ")}));
}

bool MessageProcessor::checkLinks(const QByteArray &text, const std::shared_ptr<QFile> &source,
                                  RblMessageClock &rblClock)
{
    if (!m_s.rbl || !m_s.rbl->listsDomains())
        return true;
    // A large message's links are looked for in its start, as much as is held whole.
    QByteArray start;
    if (text.isNull() && source && source->seek(0))
        start = source->read(kHeldWhole);
    const QByteArrayList domains = LinkDomains(text.isNull() ? start : text);
    return domains.isEmpty() ||
           m_s.rbl->lookUpDomains(m_set.accountName, domains, m_added, rblClock);
}

QByteArrayList LinkDomains(QByteArrayView message)
{
    QByteArrayList domains;
    for (const QByteArray &host : Tokenizer::linkHosts(message)) {
        // Names in the DNS are ASCII: an international one in its ACE form.
        const QByteArray domain = QUrl::toAce(QString::fromUtf8(RegistrableDomain(host)),
                                              QUrl::AceTransitionalProcessing);
        if (domain.isEmpty() || domains.contains(domain))
            continue;
        domains.append(domain);
        if (domains.size() >= kMaxLinkDomains)
            break;
    }
    return domains;
}

void MessageProcessor::checkSenderAuth(const QByteArray &header)
{
    if (m_set.authServIds.isEmpty())
        return;
    // Only the provider's own line counts; every other Authentication-Results
    // line is only text the sender wrote.
    const std::optional<AuthResultsInfo> line = TrustedAuthResults(header, m_set.authServIds);
    const SenderChecks checks = line ? SenderChecksOf(*line) : SenderChecks{};
    // Written even when there is nothing to say: a copy the sender put higher
    // in the header is then never the last one, which is the one read.
    const QByteArray mark = checks.markText();
    m_added += QByteArray(kAuthMarkName) + ": " + mark + "\r\n";
    m_s.status(TrOther("Sender checks: ") + mark);
    if (m_set.dmarcPolicySpam && checks.dmarcFailsWithPolicy())
        m_added += QByteArray(kSpamMark) + "DMARC fail (p=" + checks.dmarcPolicy + ")\r\n";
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

bool MessageProcessor::runLearning(const QByteArray &text, QFile *source, QByteArray header,
                                   qint64 headerLength, bool whiteListed)
{
    Classifier *classifier = m_shared.classifier;
    if (!classifier || !m_set.learningEnabled)
        return false;
    // What the lists and the RBL marked before the filter adds its own mark.
    const bool markedBefore = m_added.contains(kSpamMark);
    QByteArray judged;
    if (source) {
        // Never read whole: the header and the beginning of the body.
        judged = std::move(header);
        if (source->seek(headerLength))
            judged += source->read(kBodyScored);
    } else {
        judged = text;
    }
    judged = InsertAddedLines(std::move(judged), m_added);
    const Verdict verdict = classifier->score(judged);
    // Learned from what was judged, under the identity of the filed text (the
    // same without the own marks), so that a mark given later in the windows
    // undoes this step. A message not held whole is not learned from a part;
    // an unavailable store (said once when it was opened) is not asked.
    if (m_set.learningAutoTrain && verdict.scored && !source && (markedBefore || whiteListed)) {
        const auto label = markedBefore ? Classifier::Label::Spam : Classifier::Label::Ham;
        if (classifier->train(Classifier::messageId(judged), judged, label) ==
            Classifier::Result::Failed)
            m_s.status(TrOther("Learning filter: training failed"));
    }
    if (!verdict.scored)
        return false;
    const Thresholds &t = m_set.learningThresholds;
    const bool spam = !whiteListed && t.classify(verdict.score) == Thresholds::Class::Spam;
    const QByteArray score = QByteArray::number(verdict.score);
    m_s.status(TrOther("Learning filter score: ") + score);
    if (spam)
        m_added += QByteArray(kSpamMark) + "Learning filter of Quorvel: score " + score + "\r\n";
    // A white-listed sender keeps the score but no verdict a mail client acts on.
    m_added +=
        SpamHeaders::verdictLines(verdict.score, t, m_set.learningSpamHeaders && !whiteListed);
    return spam;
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
        countSpam(position, p.learningMark);
    }
    return true;
}

void MessageProcessor::countSpam(int inboxPosition, bool learningMark)
{
    const MessFileInfo filed = m_account.Inbox->GetSummary(inboxPosition);
    m_account.CheckFiled += 1;
    if (filed.SpamMark) {
        m_account.CheckSpam += 1;
        m_shared.statistics.MessagesSpamMark += 1;
        m_shared.statistics.BytesSpamMark += filed.Size;
    }
    if (learningMark)
        m_shared.statistics.MessagesLearningMark += 1;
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
