// SPDX-License-Identifier: GPL-3.0-or-later
// One message through the processing steps, on real stores in a temporary
// folder: lists, relay addresses, plug-ins, the added lines, Inbox and Last,
// and recovery after an interruption between Inbox and Processing.
#include "../store/StoreTestUtil.h"
#include "AccountStores.h"
#include "AuthResults.h"
#include "ExternalServersClass.h"
#include "FilingJournal.h"
#include "GlobalSettings.h"
#include "Logs.h"
#include "MessInfoClass.h"
#include "MessageProcessor.h"
#include "ProcessingParts.h"
#include "ReceivedScanner.h"
#include "WhiteBlackLists.h"

#include <QDir>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <csignal>
#include <sys/resource.h>
#include <thread>

namespace {

// Stands in for the block list lookup. It records what it was asked and answers with one marker
// line per address, so a test can see from the filed header, and from the recorded list, which
// relays were looked up and in which order. Its return value is what the processor takes for being
// online: with false, a message ends as Offline and stays in Processing.
struct FakeRbl : RblLookupInterface
{
    QByteArrayList asked;
    int messages = 0; // lookups that found their message's clock unset
    bool online = true;
    bool lookUp(const QByteArray &, const QByteArray &ip, QByteArray &added,
                RblMessageClock &message) override
    {
        // The clock belongs to the message, not to the lookup. The first address finds it unset
        // and starts it, and later addresses handed the same clock find it running, so the counter
        // gives the number of separate clocks seen. Three addresses of one message count 1; a
        // fresh clock per address would count 3.
        if (!message.started) {
            message.started = std::chrono::steady_clock::now();
            ++messages;
        }
        asked.append(ip);
        added += "X-RBL-IP: " + ip + "\r\n";
        return online;
    }
    // Both abilities are off unless a test turns them on. The processor then leaves IPv6 relays
    // unasked and does not collect links from the body, which is what the tests with plain IPv4
    // relays expect.
    bool ipv6 = false;
    bool domainLists = false;
    QByteArrayList domains;
    bool listsIpv6() const override { return ipv6; }
    bool listsDomains() const override { return domainLists; }
    bool lookUpDomains(const QByteArray &, const QByteArrayList &d, QByteArray &added,
                       RblMessageClock &message) override
    {
        // Counts an unset clock without starting it. When a relay of the same message was looked
        // up before, the clock is already running and the count stays at 1; that is how
        // linksLookedUp sees that relays and links share one budget.
        if (!message.started)
            ++messages;
        domains += d;
        added += "X-URIBL-DOMAIN: " + d.join(' ') + "\r\n";
        return online;
    }
};

// Plug-ins reduced to a list of prepared answers: the length of the list is the number of plug-ins
// and the index picks the answer. It notes the order of the calls and the added lines each call
// was given.
struct FakePlugins : PluginCallInterface
{
    // Must be filled before processor() is called, because the plug-in count is read once when the
    // processor is built. One entry per plug-in is needed, as the answer is fetched by index.
    QList<PluginVerdict> verdicts;
    QList<int> called;
    QByteArrayList seenLines;
    QByteArrayList deleteSubjects; // a message with one of these subjects is deleted
    int count() const override { return int(verdicts.size()); }
    PluginVerdict processMessage(int plugin, int, const QByteArray &text,
                                 const QByteArray &addedLines) override
    {
        called.append(plugin);
        seenLines.append(addedLines);
        // The subject is compared as a whole header line, with the line ends on both sides, so
        // "m1" does not hit a message with the subject "m10". The line before it is needed too: a
        // Subject in the very first line would not be found. These subjects win over the prepared
        // verdicts.
        for (const QByteArray &subject : deleteSubjects) {
            if (text.contains("\r\nSubject: " + subject + "\r\n"))
                return PluginVerdict{true, true, {}};
        }
        return verdicts[plugin];
    }
};

// Builds message number i with a sender and subject of its own, so that order, loss and duplicates
// show up in a list of subjects. The body size is there for commitFailure, which needs one message
// too large for the file limit among small ones.
QByteArray numbered(int i, qsizetype bodyBytes = 0)
{
    return "From: sender" + QByteArray::number(i) + "@example.org\r\nTo: me@example.org\r\n" +
           "Subject: m" + QByteArray::number(i) + "\r\n\r\n" + QByteArray(bodyBytes, 'b') +
           "\r\n.\r\n";
}

QByteArrayList subjectsOf(MessInfoClass &box)
{
    QByteArrayList out;
    for (int i = 0; i < box.Count(); ++i)
        out.append(box.GetSummary(i).Subject);
    return out;
}

// Both ends are included, so 3 to 5 gives m3, m4, m5. With an end below the start the list is
// empty, which commitFailure uses for an Inbox that got nothing: 1 to 0.
QByteArrayList numberedSubjects(int from, int to)
{
    QByteArrayList out;
    for (int i = from; i <= to; ++i)
        out.append("m" + QByteArray::number(i));
    return out;
}

// Files larger than this cannot be written while it holds (a full disk for
// one file): writes fail with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit
{
public:
    // The signal is ignored before the limit is lowered, since its default action would end the
    // test program at the first write past the limit. The old limits are read first so that the
    // destructor can put them back.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        rlimit limited = m_saved;
        // Only the soft limit goes down. The hard limit stays as it was, so an ordinary process is
        // still allowed to raise the soft one again in the destructor.
        limited.rlim_cur = bytes;
        m_set = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &m_saved); }
    bool isSet() const { return m_set; }

private:
    rlimit m_saved{};
    bool m_set = false;
};

// Compares the end of each record, so whatever stands in front of the message text in a log record
// does not matter to the test.
bool connectorLogHas(const Logs &logs, const QByteArray &tail)
{
    for (const QByteArray &r : logs.records(LogKind::Connector)) {
        if (r.endsWith(tail))
            return true;
    }
    return false;
}

// One Received line with two relay addresses, a sender and a recipient for the address lists, and
// a body as POP3 delivers it: a line with a doubled leading dot and the closing dot line. The
// tests compare it byte for byte, so the dots must come through processing unchanged.
const QByteArray kMessage = "Received: from relay ([192.0.2.7]) by mx (10.0.0.1)\r\n"
                            "From: Shop <news@shop.example>\r\n"
                            "To: me@home.example\r\n"
                            "Subject: offer\r\n"
                            "\r\n"
                            "..dot line\r\n"
                            "body\r\n"
                            ".\r\n";

// The "X-" lines a filed message got: those between the original header and
// its empty line.
QByteArrayList addedLinesOf(const QByteArray &filed, const QByteArray &original)
{
    // The offset points just behind the line end of the last header line, at the empty line. For
    // "A: 1\r\n\r\nbody" the separator is found at 4 and the result is 6, the place where added
    // lines are expected to begin.
    const qsizetype headerEnd = original.indexOf("\r\n\r\n") + 2;
    // If anything inside the original header was altered, the added block cannot be located. The
    // marker comes back in place of the lines, so the caller's comparison fails and shows why.
    if (!filed.startsWith(original.left(headerEnd)))
        return {"<header changed>"};
    // The search starts two bytes early so that it also works when nothing was added. The
    // separator is then found at headerEnd - 2, the block has length 0, and the result is an empty
    // list instead of a part of the body.
    const qsizetype end = filed.indexOf("\r\n\r\n", headerEnd - 2);
    QByteArray block = filed.mid(headerEnd, end + 2 - headerEnd);
    // Every line ends in "\r\n", so splitting at '\n' leaves one empty piece at the end, which is
    // removed, and a '\r' on each of the others, which is chopped. "A: 1\r\nB: 2\r\n" becomes "A:
    // 1" and "B: 2".
    QByteArrayList lines = block.split('\n');
    lines.removeLast();
    for (QByteArray &l : lines)
        l.chop(1);
    return lines;
}

} // namespace

// Each test, and each data row, runs on a new account with its own folders, lists and logs. Simple
// cases go through processOne(), which files one message and returns its stored text; the tests of
// whole passes call prepare() for each message and then commitPass(), mostly through onePass().
// Restarts are played by reopenAccount().
class TestMessageProcessor : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // The settings, logs and lists this processor is handed, made anew for
    // every test: not the program's.
    std::unique_ptr<LocalProcessingParts> m_parts;
    std::unique_ptr<ExternalServersClass> m_accounts;
    // Shared with the processor, so a test can change the fakes between two messages and read
    // their records after the processor is gone.
    std::shared_ptr<FakeRbl> m_rbl;
    std::shared_ptr<FakePlugins> m_plugins;
    QByteArrayList m_status;

    ServerInfo &account() { return m_accounts->At(0); }
    GlobalSettings &settings() { return m_parts->settings; }

    // Makes a new processor over the current account on each call. Whatever a test sets on the
    // plug-ins must be set before, while settings and lists are reached through m_parts. Status
    // lines of all processors of one test gather in m_status.
    std::unique_ptr<MessageProcessor> processor()
    {
        MessageProcessor::Services s;
        s.rbl = m_rbl;
        s.plugins = m_plugins;
        s.pluginCount = m_plugins->count();
        s.status = [this](const QByteArray &l) { m_status.append(l); };
        return std::make_unique<MessageProcessor>(account(), m_parts->shared(), std::move(s));
    }

    // Files one message and returns the text the Inbox got. Processing must be empty before the
    // call, because processFirst() takes the first message and not the one just added. The result
    // is empty if the Inbox did not grow, as after a plug-in's deletion, and a marker text if the
    // outcome differs or the message is still in Processing.
    QByteArray processOne(const QByteArray &text,
                          MessageProcessor::Outcome expected = MessageProcessor::Outcome::Filed)
    {
        const int inboxBefore = account().Inbox->Count();
        account().Processing->AddMessage(text);
        const auto outcome = processor()->processFirst();
        if (outcome != expected)
            qWarning("outcome %d", int(outcome));
        // The second condition holds even when the outcome is the expected one. An Offline message
        // stays in Processing, so offlineDuringRblLeavesMessage expects the marker text although
        // nothing went wrong.
        if (outcome != expected || account().Processing->Count() != 0)
            return "<not processed>";
        if (account().Inbox->Count() == inboxBefore)
            return {};
        return account().Inbox->ReadMessage(account().Inbox->Count() - 1);
    }

    QString journalPath()
    {
        return account().Settings.Directory + QLatin1Char('/') +
               QLatin1String(FilingJournal::kFileName);
    }

    // The program starts again over the same folders: the stores and the
    // journal are read from disk.
    void reopenAccount()
    {
        // The settings are copied first, because the object they belong to is destroyed by the
        // next statement.
        AccountSettings s = account().Settings;
        // Assigning the new object destroys the old one before AddAccount reads the folders again.
        // A reference taken from account() earlier is no longer valid after this, so a processor
        // made for the old account has to be gone by then; commitFailure closes its block for
        // that.
        m_accounts = std::make_unique<ExternalServersClass>();
        m_accounts->addRegisterHook(BindAccountStores);
        m_accounts->AddAccount(s);
    }

    // One pass over everything Processing holds; the outcomes of its commit.
    QList<MessageProcessor::Outcome> onePass(MessageProcessor &p, bool &storeFailed)
    {
        // Prepares by position until the first position behind the last message answers Empty.
        // Other outcomes do not stop the loop. Counting up works because preparing removes nothing
        // from Processing, so message i keeps its place until commitPass().
        for (int i = 0; p.prepare(i) != MessageProcessor::Outcome::Empty; ++i) {
        }
        QList<MessageProcessor::Outcome> outcomes;
        const MessageProcessor::Committed committed = p.commitPass();
        storeFailed = committed.storeFailed;
        for (const MessageProcessor::Done &d : committed.done)
            outcomes.append(d.outcome);
        return outcomes;
    }

    // Filters the status lines down to those that close a message, so that a pass can be checked
    // for exactly one such line per message and for their order, whatever else was reported in
    // between.
    QByteArrayList finalStatusLines() const
    {
        QByteArrayList out;
        for (const QByteArray &l : m_status) {
            if (l == "Move message to Inbox" || l == "One plugin said \"delete message\"." ||
                l.startsWith("Message already in Inbox"))
                out.append(l);
        }
        return out;
    }

private Q_SLOTS:
    void init()
    {
        m_parts = std::make_unique<LocalProcessingParts>();
        m_accounts = std::make_unique<ExternalServersClass>();
        // The hook has to be in place before AddAccount, since it is what binds the stores to an
        // account being registered. reopenAccount() keeps the same order.
        m_accounts->addRegisterHook(BindAccountStores);
        AccountSettings s;
        // Rows of one test get folders and names of their own: the connector
        // log drops a repeated failure line of the same account.
        static int run = 0;
        s.Name = "acc" + QByteArray::number(++run);
        s.Directory =
            m_dir.filePath(QString::number(run) + QLatin1String(QTest::currentTestFunction()));
        ExternalServersClass::CreateAccountDirectories(s.Directory);
        m_accounts->AddAccount(s);
        m_rbl = std::make_shared<FakeRbl>();
        m_plugins = std::make_shared<FakePlugins>();
        m_status.clear();
    }
    // Drops the stores after every test and data row. init() replaces m_parts before m_accounts,
    // so without this the old stores would still exist while the logs and settings made with them
    // are already gone.
    void cleanup() { m_accounts.reset(); }

    // The provider's verdict on the sender becomes one own line at the end of
    // the header, and a DMARC failure under a strict policy a spam mark.
    void senderChecks_data()
    {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<QByteArray>("ids");
        QTest::addColumn<bool>("policySpam");
        QTest::addColumn<QByteArray>("auth"); // the own line's value; empty: no line
        QTest::addColumn<QByteArray>("spamMark");

        // A folded header with the policy in capitals and two further values in the brackets. The
        // expected own line is unfolded, has the policy in small letters and leaves out sp and
        // dis, so this one text covers unfolding, letter case and selection.
        const QByteArray failReject =
            "Authentication-Results: mx.provider.example;\r\n"
            "  spf=pass smtp.mailfrom=bank.example; dkim=fail header.d=bank.example;\r\n"
            "  dmarc=fail (p=REJECT sp=REJECT dis=NONE) header.from=bank.example\r\n";
        const QByteArray forgedPass = "Authentication-Results: mx.provider.example; spf=pass; "
                                      "dkim=pass; dmarc=pass\r\n";
        const QByteArray otherFail =
            "Authentication-Results: relay.sender.example; dmarc=fail (p=reject)\r\n";
        const QByteArray strictFail = "spf=pass dkim=fail dmarc=fail (p=reject)";
        // Without a named provider no result line counts, not even one with a strict failure:
        // there is neither an own line nor a spam mark, although the policy setting is on.
        QTest::newRow("no provider named")
            << failReject << QByteArray() << true << QByteArray() << QByteArray();
        // The setting takes several names separated by commas. The matching one stands second
        // here, so looking at the first name alone would miss it.
        QTest::newRow("provider's dmarc failure, reject")
            << failReject << QByteArray("other.example, mx.provider.example") << true << strictFail
            << QByteArray("X-Spam-Mark: DMARC fail (p=reject)");
        // The setting governs the spam mark alone. The failure is still written to the own line,
        // so the finding can be seen even if it has no consequence.
        QTest::newRow("setting off") << failReject << QByteArray("mx.provider.example") << false
                                     << strictFail << QByteArray();
        // Both result lines carry the provider's name. The upper one counts, since each receiving
        // server puts its lines on top of what it was given; a pass that came along with the
        // message lies below it.
        QTest::newRow("forged pass below the provider's line")
            << (failReject + forgedPass) << QByteArray("mx.provider.example") << true << strictFail
            << QByteArray("X-Spam-Mark: DMARC fail (p=reject)");
        // The provider is named but wrote no result line of its own. The verdict is then "none",
        // which differs from the first row, where no line is added at all.
        QTest::newRow("failure reported by someone else")
            << otherFail << QByteArray("mx.provider.example") << true << QByteArray("none")
            << QByteArray();
        QTest::newRow("forged own line above")
            << ("X-Quorvel-Auth: spf=pass dkim=pass dmarc=pass\r\n" + otherFail)
            << QByteArray("mx.provider.example") << true << QByteArray("none") << QByteArray();
        // The verdict can also come from an ARC line, where the policy is given as an action:
        // action=none turns into (p=none). That policy is not strict, so the failure brings no
        // spam mark.
        QTest::newRow("policy none")
            << QByteArray("ARC-Authentication-Results: i=1; mx.provider.example; "
                          "dmarc=fail action=none\r\n")
            << QByteArray("mx.provider.example") << true << QByteArray("dmarc=fail (p=none)")
            << QByteArray();
    }

    void senderChecks()
    {
        QFETCH(QByteArray, lines);
        QFETCH(QByteArray, ids);
        QFETCH(QByteArray, auth);
        QFETCH(QByteArray, spamMark);
        QFETCH(bool, policySpam);
        settings().DmarcPolicySpam = policySpam;
        account().Settings.AuthServIds = ids;
        const QByteArray message = lines + kMessage;
        const QByteArray filed = processOne(message);
        // Looks behind the original header alone, so an X-Quorvel-Auth line that the message
        // brought with it is not counted among the added ones. The check for exactly one own line
        // therefore holds for the row with the forged line too.
        const QByteArrayList added = addedLinesOf(filed, message);
        QByteArrayList authLines, spamLines;
        for (const QByteArray &l : added) {
            if (l.startsWith("X-Quorvel-Auth: "))
                authLines.append(l);
            if (l.startsWith("X-Spam-Mark: "))
                spamLines.append(l);
        }
        QCOMPARE(authLines,
                 auth.isEmpty() ? QByteArrayList() : QByteArrayList{"X-Quorvel-Auth: " + auth});
        QCOMPARE(spamLines, spamMark.isEmpty() ? QByteArrayList() : QByteArrayList{spamMark});
        // What the learning filter and the grid read is the processor's line.
        QCOMPARE(LastAuthMark(filed.left(filed.indexOf("\r\n\r\n") + 4)),
                 auth.isEmpty() ? std::optional<QByteArray>() : std::optional<QByteArray>(auth));
        // The RBL log says what the provider found, when it was asked.
        QCOMPARE(m_status.contains("Sender checks: " + auth), !auth.isEmpty());
        QCOMPARE(account().Inbox->GetSummary(0).SpamMark, !spamMark.isEmpty());
        QCOMPARE(settings().Stats.MessagesSpamMark.load(), spamMark.isEmpty() ? 0 : 1);
    }

    // A message too large to be held whole is read for its header alone.
    void senderChecksOfALargeMessage()
    {
        account().Settings.AuthServIds = "mx.provider.example";
        QByteArray body;
        // The loop goes on while the size equals the limit, so the body alone is larger than what
        // is held whole and the message takes the path that reads the header separately.
        while (body.size() <= MessageProcessor::kHeldWhole)
            body += "a line of a long body\r\n";
        const QByteArray message = "Authentication-Results: mx.provider.example; "
                                   "dmarc=fail action=quarantine\r\nSubject: big\r\n\r\n" +
                                   body + ".\r\n";
        const QByteArray filed = processOne(message);
        QVERIFY(filed.contains("Subject: big\r\nX-Quorvel-Auth: dmarc=fail (p=quarantine)\r\n"
                               "X-Spam-Mark: DMARC fail (p=quarantine)\r\n"));
        // Although the header alone was read for the checks, the whole body must reach the Inbox
        // unchanged.
        QVERIFY(filed.endsWith(body + ".\r\n"));
        QVERIFY(account().Inbox->GetSummary(0).SpamMark);
    }

    void relayAddresses_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArrayList>("addresses");
        QTest::newRow("two, in order")
            << QByteArray("Received: from relay ([192.0.2.7]) by mx (10.0.0.1)")
            << QByteArrayList{"192.0.2.7", "10.0.0.1"};
        QTest::newRow("no from") << QByteArray("Received: by host (8.11.6/8.11.6)")
                                 << QByteArrayList{};
        QTest::newRow("out of range")
            << QByteArray("Received: from a (300.1.2.3)") << QByteArrayList{};
        // Numbers with leading zeros are read as decimal: 010 becomes 10 and not the octal 8. The
        // dropped zeros matter because the text is what is handed on to the lookup.
        QTest::newRow("any letter case, leading zeros dropped")
            << QByteArray("RECEIVED: from x [010.001.2.3]") << QByteArrayList{"10.1.2.3"};
        QTest::newRow("only after the first from")
            << QByteArray("Received: 1.2.3.4 from b (5.6.7.8)") << QByteArrayList{"5.6.7.8"};
        QTest::newRow("capital From is not from")
            << QByteArray("Received: From b (5.6.7.8)") << QByteArrayList{};
        QTest::newRow("other header")
            << QByteArray("X-Received: from b (5.6.7.8)") << QByteArrayList{};
        QTest::newRow("version numbers move the scan")
            << QByteArray("Received: from h (1.2.3.4.5) by q (9.9.9.9)")
            << QByteArrayList{"1.2.3.4", "9.9.9.9"};
        QTest::newRow("at the very end")
            << QByteArray("Received: from 1.2.3.4") << QByteArrayList{"1.2.3.4"};
    }
    void relayAddresses()
    {
        QFETCH(QByteArray, line);
        QFETCH(QByteArrayList, addresses);
        QByteArrayList got;
        for (const RelayAddress &a : RelayAddresses(line))
            got.append(a.text);
        QCOMPARE(got, addresses);
    }

    void insertion_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("end of header") << QByteArray("A: 1\r\nB: 2\r\n\r\nbody\r\n")
                                       << QByteArray("A: 1\r\nB: 2\r\nX: y\r\n\r\nbody\r\n");
        QTest::newRow("no empty line: appended")
            << QByteArray("A: 1\r\nbody\r\n") << QByteArray("A: 1\r\nbody\r\nX: y\r\n");
        // The text begins with the empty line itself. The added line goes behind the first line
        // end, at the same distance from the separator as in a normal header, and the separator
        // behind it stays whole.
        QTest::newRow("empty header")
            << QByteArray("\r\n\r\nbody") << QByteArray("\r\nX: y\r\n\r\nbody");
    }
    void insertion()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, expected);
        QCOMPARE(InsertAddedLines(text, "X: y\r\n"), expected);
    }

    void defaultAddsExactlyVersionAndTime_data()
    {
        QTest::addColumn<bool>("doNotSaveVersion");
        QTest::newRow("version saved") << false;
        QTest::newRow("DoNotSaveVersion") << true;
    }
    void defaultAddsExactlyVersionAndTime()
    {
        QFETCH(bool, doNotSaveVersion);
        settings().DoNotSaveVersion = doNotSaveVersion;
        const QByteArray filed = processOne(kMessage);
        const QByteArrayList added = addedLinesOf(filed, kMessage);
        QCOMPARE(added.size(), doNotSaveVersion ? 1 : 2);
        if (!doNotSaveVersion)
            QCOMPARE(added[0], QByteArray("X-Quorvel-Version: v1.3 build 0718.1120"));
        QVERIFY(added.last().startsWith("X-Quorvel-Time: "));
        QVERIFY(QRegularExpression(QStringLiteral("^X-Quorvel-Time: \\d\\d\\.\\d\\d\\.\\d{4} "
                                                  "\\d\\d:\\d\\d:\\d\\d$"))
                    .match(QString::fromLatin1(added.last()))
                    .hasMatch());
        // Every other byte as it came.
        QCOMPARE(QByteArray(filed).replace(added.join("\r\n") + "\r\n", ""), kMessage);
        // Looking up relays is off by default, so the two relay addresses in the message must not
        // reach the block lists.
        QVERIFY(m_rbl->asked.isEmpty());
        QCOMPARE(m_status.last(), QByteArray("Move message to Inbox"));
    }

    void sizeLinesInOrder()
    {
        GlobalSettings &g = settings();
        g.XSizeHeaders = g.XSizeFull = g.XSizeMessage = true;
        const QByteArrayList added = addedLinesOf(processOne(kMessage), kMessage);
        // The header size here includes the end of its last line but not the empty line.
        // X-Size-Message is the rest, from the empty line on, and X-Size-Full is the size as
        // received: neither counts the lines being added.
        const qsizetype header = kMessage.indexOf("\r\n\r\n") + 2;
        // Three switches are on, but they give two size lines; version and time make it four.
        QCOMPARE(added.size(), 4);
        QCOMPARE(added[0], "X-Size-Message: " + QByteArray::number(kMessage.size() - header));
        QCOMPARE(added[1], "X-Size-Full: " + QByteArray::number(kMessage.size()));
        QVERIFY(added[2].startsWith("X-Quorvel-Version: "));
    }

    void whiteAndBlackEMailBothMatch()
    {
        settings().RBLCheckEnable = true;
        EMailList white, black;
        white.append({"shop.example", "friend", 0});
        black.append({"NEWS@", "spammer", 0});
        m_parts->lists.setWhiteEMail(white);
        m_parts->lists.setBlackEMail(black);
        IPList blackIP;
        blackIP.append("192.0.2.0/255.255.255.0", "bad net");
        m_parts->lists.setBlackIP(blackIP);
        const QByteArrayList added = addedLinesOf(processOne(kMessage), kMessage);
        QCOMPARE(added.size(), 3);
        QCOMPARE(added[0], QByteArray("X-Spam-Mark: BlackListed by Quorvel: EMail BlackList "
                                      "\"NEWS@\""));
        QVERIFY(m_rbl->asked.isEmpty());
        QVERIFY(m_status.contains("E-Mail WhiteList: shop.example (friend)"));
        QVERIFY(m_status.contains("E-Mail BlackList: NEWS@ (spammer)"));
        QCOMPARE(settings().Stats.MessagesSpamMark.load(), 1);
        QCOMPARE(settings().Stats.BytesSpamMark.load(), qint64(account().Inbox->GetSize(0)));
    }

    void whiteEMailAloneSkipsRelays()
    {
        settings().RBLCheckEnable = true;
        EMailList white;
        white.append({"me@home", "", 1});
        m_parts->lists.setWhiteEMail(white);
        QCOMPARE(addedLinesOf(processOne(kMessage), kMessage).size(), 2);
        QVERIFY(m_rbl->asked.isEmpty());
    }

    void relayLists_data()
    {
        QTest::addColumn<bool>("rblOn");
        QTest::addColumn<QByteArrayList>("asked");
        QTest::addColumn<QByteArrayList>("lines");
        QTest::newRow("RBL off: IP lists not consulted")
            << false << QByteArrayList{} << QByteArrayList{};
        QTest::newRow("RBL on: white skipped, black marked")
            << true << QByteArrayList{"10.0.0.1"}
            << QByteArrayList{
                   "X-RBL-IP: 192.0.2.7", "X-RBL-BLACKLISTED: true", "X-RBL-TEXT: bad relay",
                   "X-Spam-Mark: BlackListed by Quorvel: bad relay", "X-RBL-IP: 10.0.0.1"};
    }
    void relayLists()
    {
        QFETCH(bool, rblOn);
        QFETCH(QByteArrayList, asked);
        QFETCH(QByteArrayList, lines);
        settings().RBLCheckEnable = rblOn;
        const QByteArray text = "Received: from a (172.16.0.1)\r\n" + kMessage;
        IPList white, black;
        white.append("172.16.0.0/255.240.0.0", "lan");
        black.append("192.0.2.7/255.255.255.255", "bad relay");
        m_parts->lists.setWhiteIP(white);
        m_parts->lists.setBlackIP(black);
        QByteArrayList added = addedLinesOf(processOne(text), text);
        // Time and version stand last, and the time changes with every run, so both are taken off
        // before the comparison.
        added.removeLast(); // time
        added.removeLast(); // version
        QCOMPARE(added, lines);
        QCOMPARE(m_rbl->asked, asked);
        QCOMPARE(account().Inbox->GetSummary(0).SpamMark, rblOn);
        if (rblOn) {
            QVERIFY(m_status.contains("172.16.0.1 >> WhiteList: lan"));
            QVERIFY(m_status.contains(">> 192.0.2.7: BlackList: bad relay"));
            QVERIFY(m_status.contains("10.0.0.1"));
        }
    }

    void foldedReceivedLineIsUnfolded()
    {
        settings().RBLCheckEnable = true;
        const QByteArray text = "Received: from relay\r\n\tby mx (198.51.100.4)\r\n" + kMessage;
        processOne(text);
        QCOMPARE(m_rbl->asked, (QByteArrayList{"198.51.100.4", "192.0.2.7", "10.0.0.1"}));
        // The three addresses share one time budget; the next message has its own.
        QCOMPARE(m_rbl->messages, 1);
        processOne(text);
        QCOMPARE(m_rbl->messages, 2);
    }

    // Every relay (as ever: IPv4 only, unless a zone lists IPv6) or the
    // provider's relay alone; the IP lists see every address in both modes.
    void relayModes_data()
    {
        QTest::addColumn<int>("relays");
        QTest::addColumn<bool>("ipv6");
        QTest::addColumn<QByteArrayList>("asked");
        QTest::addColumn<QByteArrayList>("lines");
        QTest::addColumn<QByteArrayList>("status");
        const QByteArray black = "X-RBL-IP: 85.10.2.3\nX-RBL-BLACKLISTED: true\nX-RBL-TEXT: "
                                 "home\nX-Spam-Mark: BlackListed by Quorvel: home";
        QTest::newRow("every relay")
            << int(GlobalSettings::EveryRelay) << false
            << QByteArrayList{"81.2.69.160", "10.0.0.5", "93.184.216.34", "192.168.1.2"}
            << (QByteArrayList{"X-RBL-IP: 81.2.69.160", "X-RBL-IP: 10.0.0.5",
                               "X-RBL-IP: 93.184.216.34", "X-RBL-IP: 192.168.1.2"} +
                black.split('\n'))
            << QByteArrayList{"81.2.69.160", "10.0.0.5", "93.184.216.34", "192.168.1.2",
                              ">> 85.10.2.3: BlackList: home"};
        QTest::newRow("every relay, a zone lists IPv6")
            << int(GlobalSettings::EveryRelay) << true
            << QByteArrayList{"81.2.69.160", "10.0.0.5", "93.184.216.34", "2a00:1450::1",
                              "192.168.1.2"}
            << (QByteArrayList{"X-RBL-IP: 81.2.69.160", "X-RBL-IP: 10.0.0.5",
                               "X-RBL-IP: 93.184.216.34", "X-RBL-IP: 2a00:1450::1",
                               "X-RBL-IP: 192.168.1.2"} +
                black.split('\n'))
            << QByteArrayList{"81.2.69.160",  "10.0.0.5",    "93.184.216.34",
                              "2a00:1450::1", "192.168.1.2", ">> 85.10.2.3: BlackList: home"};
        QTest::newRow("the provider's relay")
            << int(GlobalSettings::ProviderRelay) << false << QByteArrayList{"93.184.216.34"}
            << (QByteArrayList{"X-RBL-RELAY: 93.184.216.34", "X-RBL-IP: 93.184.216.34"} +
                black.split('\n'))
            << QByteArrayList{"Relay to look up: 93.184.216.34; passed over: 81.2.69.160 (the "
                              "provider's own host), 10.0.0.5 (private or reserved address)",
                              "93.184.216.34", ">> 85.10.2.3: BlackList: home"};
    }
    void relayModes()
    {
        QFETCH(int, relays);
        QFETCH(bool, ipv6);
        GlobalSettings &g = settings();
        g.RBLCheckEnable = true;
        g.RBLRelays = relays;
        g.RBLTrustedHosts = "mx.provider.example";
        m_rbl->ipv6 = ipv6;
        IPList black;
        black.append("85.10.2.3/255.255.255.255", "home");
        m_parts->lists.setBlackIP(black);
        const QByteArray text =
            "Received: from mx.provider.example ([81.2.69.160]) by pop.provider.example\r\n"
            "Received: from [10.0.0.5] by mx.provider.example\r\n"
            "Received: from out.sender.example ([IPv6:2a00:1450::1]) (out.sender.example "
            "[93.184.216.34]) by mx.provider.example\r\n"
            "Received: from [192.168.1.2] (home [85.10.2.3]) by out.sender.example\r\n"
            "Subject: hi\r\n\r\nbody\r\n";
        QByteArrayList added = addedLinesOf(processOne(text), text);
        added.removeLast(); // time
        added.removeLast(); // version
        QTEST(m_rbl->asked, "asked");
        QTEST(added, "lines");
        QByteArrayList status;
        for (const QByteArray &l : std::as_const(m_status)) {
            if (l != "Move message to Inbox")
                status.append(l);
        }
        QTEST(status, "status");
    }

    // A provider's relay on IPv6 is looked up only where a zone lists IPv6.
    void providerRelayOnIpv6_data()
    {
        QTest::addColumn<bool>("ipv6");
        QTest::addColumn<QByteArrayList>("asked");
        QTest::newRow("a zone lists IPv6") << true << QByteArrayList{"2a00:1450::1"};
        QTest::newRow("none does") << false << QByteArrayList{};
    }
    void providerRelayOnIpv6()
    {
        QFETCH(bool, ipv6);
        GlobalSettings &g = settings();
        g.RBLCheckEnable = true;
        g.RBLRelays = GlobalSettings::ProviderRelay;
        m_rbl->ipv6 = ipv6;
        // The address is written with capitals and a needless zero group, yet asked as
        // 2a00:1450::1. The IPv4 relay below must not be taken as a substitute when no zone lists
        // IPv6, since it is not the one that delivered to the provider: the list of lookups is
        // then empty.
        const QByteArray text =
            "Received: from out.sender.example ([IPv6:2A00:1450:0::1]) by mx\r\n"
            "Received: from [85.10.2.3] by out.sender.example\r\n"
            "Subject: hi\r\n\r\nbody\r\n";
        const QByteArrayList added = addedLinesOf(processOne(text), text);
        QTEST(m_rbl->asked, "asked");
        QCOMPARE(added.contains("X-RBL-RELAY: 2a00:1450::1"), ipv6);
    }

    // The links of the body go to the domain lists as registrable domains,
    // within the message's time budget; a large message's from its start.
    void linksLookedUp_data()
    {
        QTest::addColumn<qsizetype>("padding");
        QTest::newRow("held whole") << qsizetype(0);
        // Twice the limit makes sure the message is not held whole. The links stand at the start
        // of the body, before the padding, so they are within the part that is examined.
        QTest::newRow("in pieces") << qsizetype(2 * MessageProcessor::kHeldWhole);
    }
    void linksLookedUp()
    {
        QFETCH(qsizetype, padding);
        settings().RBLCheckEnable = true;
        m_rbl->domainLists = true;
        const QByteArray text = "Received: from relay ([192.0.2.7])\r\nSubject: links\r\n\r\n"
                                "see http://www.shop.example.co.uk/a and https://x.tracker.example/"
                                "\r\n" +
                                QByteArray(padding, 'z') + "\r\n";
        const QByteArrayList added = addedLinesOf(processOne(text), text);
        QCOMPARE(m_rbl->domains, (QByteArrayList{"example.co.uk", "tracker.example"}));
        QVERIFY(added.contains("X-URIBL-DOMAIN: example.co.uk tracker.example"));
        QCOMPARE(m_rbl->messages, 1); // the relay and the links share one budget
        // Without a domain list the body is not parsed for links.
        m_rbl->domainLists = false;
        m_rbl->domains.clear();
        processOne(text);
        QVERIFY(m_rbl->domains.isEmpty());
    }

    void offlineDuringRblLeavesMessage()
    {
        settings().RBLCheckEnable = true;
        m_rbl->online = false;
        QCOMPARE(processOne(kMessage, MessageProcessor::Outcome::Offline), "<not processed>");
        QCOMPARE(account().Processing->Count(), 1);
        QCOMPARE(account().Inbox->Count(), 0);
    }

    void pluginDeletes()
    {
        m_plugins->verdicts = {PluginVerdict{true, true, {}}, PluginVerdict{}};
        QCOMPARE(processOne(kMessage, MessageProcessor::Outcome::Deleted), QByteArray());
        // The first plug-in decided on deletion, so the second is not called. The message still
        // counts as processed by the worker, as the check further down shows.
        QCOMPARE(m_plugins->called, QList<int>{0});
        QCOMPARE(account().Inbox->Count(), 0);
        QCOMPARE(account().ProcessedByWorker.load(), 1);
        QCOMPARE(m_status.last(), QByteArray("One plugin said \"delete message\"."));
        QVERIFY(m_status.contains("Processing with plugins"));
    }

    void pluginsChainTheirText()
    {
        settings().RBLCheckEnable = true;
        IPList black;
        black.append("10.0.0.1/255.255.255.255", "x");
        m_parts->lists.setBlackIP(black);
        const QByteArray changed = "Subject: new\r\n\r\nnew body\r\n.\r\n";
        // The first verdict replaces the text. The second also carries a text but reports no
        // change, so that text must be ignored and the first plug-in's version is what gets filed.
        m_plugins->verdicts = {PluginVerdict{true, false, changed},
                               PluginVerdict{false, false, "ignored"}};
        const QByteArray filed = processOne(kMessage);
        QCOMPARE(m_plugins->called, (QList<int>{0, 1}));
        QVERIFY(m_plugins->seenLines[0].contains("X-RBL-BLACKLISTED: true\r\n"));
        // The collected lines go into the header of the text the plug-in returned, not into the
        // original one. They are kept apart from the text until filing, so a plug-in that rewrites
        // the message does not lose them.
        QVERIFY(filed.startsWith("Subject: new\r\nX-RBL-IP: "));
        QVERIFY(filed.endsWith("\r\n\r\nnew body\r\n.\r\n"));
    }

    void lastBoxAtItsLimit()
    {
        GlobalSettings &g = settings();
        g.SaveLastEnabled = true;
        g.SaveLastNum = 10;
        for (int i = 0; i < 10; ++i)
            account().Last->AddMessage("Subject: old " + QByteArray::number(i) + "\r\n\r\n.\r\n");
        const QByteArray filed = processOne(kMessage);
        QCOMPARE(account().Last->Count(), 10);
        // The box held ten, old 0 to old 9, and the limit is ten. Filing one more pushes out old
        // 0, so old 1 is first and the new message is at position 9.
        QCOMPARE(account().Last->ReadMessage(0), QByteArray("Subject: old 1\r\n\r\n.\r\n"));
        QCOMPARE(account().Last->ReadMessage(9), filed);
    }

    // The journal was written and the Inbox copy filed, but the process died
    // before Processing was committed: the message is recognised, not filed again.
    void interruptedFilingIsRecognised()
    {
        account().Processing->AddMessage(kMessage);
        const QByteArray id = account().Processing->GetUniqueId(0);
        // The fixed time makes this text differ from what a new run would write. The message can
        // therefore be recognised by the digest of the recorded text alone, not by processing it
        // again and comparing.
        const QByteArray filedText =
            InsertAddedLines(kMessage, "X-Quorvel-Time: 01.01.2024 00:00:00\r\n");
        {
            FilingJournal journal(account().Settings.Directory + QStringLiteral("/") +
                                  QLatin1String(FilingJournal::kFileName));
            QVERIFY(journal.record(id, filedText));
        }
        account().Inbox->AddMessage(filedText);
        QCOMPARE(processor()->processFirst(), MessageProcessor::Outcome::AlreadyFiled);
        QCOMPARE(account().Inbox->Count(), 1);
        QCOMPARE(account().Processing->Count(), 0);
    }

    // Died after the journal line but before the Inbox copy: filed normally.
    void journalWithoutInboxCopyFilesAgain()
    {
        account().Processing->AddMessage(kMessage);
        {
            FilingJournal journal(account().Settings.Directory + QStringLiteral("/") +
                                  QLatin1String(FilingJournal::kFileName));
            // The recorded text matches no Inbox copy. A journal entry by itself is thus no proof
            // of filing: the copy must be there as well, otherwise the message would be lost.
            QVERIFY(journal.record(account().Processing->GetUniqueId(0), "never filed"));
        }
        auto p = processor();
        QCOMPARE(p->processFirst(), MessageProcessor::Outcome::Filed);
        QCOMPARE(account().Inbox->Count(), 1);
        p->batchDone();
        QVERIFY(!FilingJournal(account().Settings.Directory + QStringLiteral("/") +
                               QLatin1String(FilingJournal::kFileName))
                     .alreadyFiled(account().Processing->GetUniqueId(0), *account().Inbox));
    }

    // The connector files into Processing while the thread removes from it:
    // no removal may be judged a failure because the box grew meanwhile.
    void filingDuringEachRemovalFailsNothing()
    {
        constexpr int kMessages = 150;
        std::atomic<int> filed{0};
        std::thread connector([&] {
            for (int i = 0; i < kMessages; ++i) {
                const QByteArray text = "Message-ID: <" + QByteArray::number(i) +
                                        "@race>\r\nSubject: s\r\n\r\nbody\r\n.\r\n";
                if (account().Processing->AddMessage(text) >= 0)
                    filed.fetch_add(1);
            }
        });
        auto p = processor();
        int done = 0;
        // Failures are collected and checked after the join. QCOMPARE leaves the function when it
        // fails, and destroying a thread that was not joined ends the whole program.
        QList<int> failures;
        while (done < kMessages) {
            const auto outcome = p->processFirst();
            // Empty may just mean that the connector has not filed the next message yet. The loop
            // ends here only when all were filed and the box is really empty; otherwise it gives
            // way to the other thread and asks again.
            if (outcome == MessageProcessor::Outcome::Empty) {
                if (filed.load() == kMessages && account().Processing->Count() == 0)
                    break;
                QThread::yieldCurrentThread();
                continue;
            }
            if (outcome != MessageProcessor::Outcome::Filed)
                failures.append(int(outcome));
            ++done;
        }
        connector.join();
        QCOMPARE(filed.load(), kMessages);
        QVERIFY2(failures.isEmpty(), qPrintable(QString::number(failures.size())));
        QCOMPARE(account().Processing->Count(), 0);
        QCOMPARE(account().Inbox->Count(), kMessages);
        QSet<QByteArray> ids;
        // Twenty bytes are enough to tell the messages apart: "Message-ID: <" takes 13, which
        // leaves room for up to three digits and the @ behind them. A message filed twice would
        // make the set smaller than the Inbox.
        for (int i = 0; i < kMessages; ++i)
            ids.insert(account().Inbox->ReadTop(i, 0, true).left(20));
        QCOMPARE(ids.size(), kMessages);
    }

    // Every message of a pass is prepared before any is filed; the commit
    // files each once, in order, and empties Processing with it.
    void passFilesEachOnce_data()
    {
        QTest::addColumn<int>("messages");
        QTest::addColumn<QList<int>>("deleted");
        QTest::newRow("five kept") << 5 << QList<int>{};
        QTest::newRow("a plug-in deletes one inside") << 5 << QList<int>{3};
        QTest::newRow("a plug-in deletes the first and the last") << 5 << QList<int>{1, 5};
        QTest::newRow("all deleted") << 3 << QList<int>{1, 2, 3};
    }
    void passFilesEachOnce()
    {
        QFETCH(int, messages);
        QFETCH(QList<int>, deleted);
        // One plug-in that lets everything pass. Which messages it deletes is decided by subject,
        // so a row can choose them by number.
        m_plugins->verdicts = {PluginVerdict{}};
        QByteArrayList kept, finalLines;
        QList<MessageProcessor::Outcome> outcomes;
        for (int i = 1; i <= messages; ++i) {
            QVERIFY(account().Processing->AddMessage(numbered(i)) >= 0);
            const bool gone = deleted.contains(i);
            if (gone)
                m_plugins->deleteSubjects.append("m" + QByteArray::number(i));
            else
                kept.append("m" + QByteArray::number(i));
            outcomes.append(gone ? MessageProcessor::Outcome::Deleted
                                 : MessageProcessor::Outcome::Filed);
            finalLines.append(gone ? "One plugin said \"delete message\"."
                                   : "Move message to Inbox");
        }
        auto p = processor();
        for (int i = 0; i < messages; ++i)
            QCOMPARE(p->prepare(i), outcomes[i]);
        // The position behind the last message answers Empty and is not counted as prepared.
        // Nothing may have been filed or removed up to here, which the next checks confirm; a
        // crash while preparing therefore changes no store.
        QCOMPARE(p->prepare(messages), MessageProcessor::Outcome::Empty);
        QCOMPARE(p->preparedCount(), messages);
        QCOMPARE(account().Inbox->Count(), 0);
        QCOMPARE(account().Processing->Count(), messages);

        const MessageProcessor::Committed committed = p->commitPass();
        QVERIFY(!committed.storeFailed);
        const QList<MessageProcessor::Done> &done = committed.done;
        QCOMPARE(done.size(), messages);
        for (int i = 0; i < messages; ++i) {
            QCOMPARE(done[i].outcome, outcomes[i]);
            // A deleted message has no summary. The positions in the row count from 1, hence i +
            // 1.
            QCOMPARE(done[i].summary.isEmpty(), deleted.contains(i + 1));
        }
        QCOMPARE(subjectsOf(*account().Inbox), kept);
        QCOMPARE(account().Processing->Count(), 0);
        QCOMPARE(account().ProcessedByWorker.load(), messages);
        QCOMPARE(finalStatusLines(), finalLines);
        QCOMPARE(p->preparedCount(), 0);
        // The journal names exactly the filed ones, by the digest their Inbox
        // copies are named after (that of their text), and marks each filed.
        const QByteArray journalText = StoreTestUtil::readFile(journalPath());
        QCOMPARE(journalText.count(" filed\r\n"), kept.size());
        // Each filed message has two journal lines, its entry and the later mark. Deleted ones
        // have none, so the row in which all are deleted expects an empty journal.
        QCOMPARE(journalText.count("\r\n"), 2 * kept.size());
        for (int i = 0; i < account().Inbox->Count(); ++i) {
            const QByteArray digest = account().Inbox->GetUniqueId(i).right(32);
            // The space in front and the line end behind tie the digest to the end of a line, so a
            // match inside other text does not count.
            QVERIFY2(journalText.contains(' ' + digest + "\r\n"), digest.constData());
            QCOMPARE(digest, MessInfoClass::Digest(account().Inbox->ReadMessage(i)));
        }
        p->batchDone();
        QCOMPARE(StoreTestUtil::readFile(journalPath()), QByteArray());
    }

    // The store fails at one step of the commit: what was committed stays
    // committed, the rest stays in Processing, nothing is in both for good;
    // the next start over the same folders finishes the job exactly once.
    void commitFailure_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("failing"); // the message whose Inbox copy fails
        QTest::addColumn<int>("inInbox");
        QTest::addColumn<int>("inProcessing");
        QTest::addColumn<QByteArray>("logLine");
        QTest::addColumn<int>("foundAtRestart"); // AlreadyFiled then
        const QByteArray inboxLine = "Error adding message to base";
        // The journal is written before any Inbox copy. If that fails nothing may be filed,
        // because a crash afterwards could not be told from an unfinished filing: all five stay in
        // Processing.
        QTest::newRow("journal cannot be written")
            << "journal" << 0 << 0 << 5 << QByteArray("Error writing the processing journal") << 0;
        QTest::newRow("Inbox refuses the first") << "inbox" << 1 << 0 << 5 << inboxLine << 0;
        // The two messages before the failing one are completed and leave Processing, and the
        // failing one and those behind it stay. Order is kept, since m4 and m5 are not filed past
        // m3.
        QTest::newRow("Inbox refuses the third") << "inbox" << 3 << 2 << 3 << inboxLine << 0;
        QTest::newRow("Inbox refuses the last") << "inbox" << 5 << 4 << 1 << inboxLine << 0;
        // All five copies are in the Inbox but none could be removed from Processing, so for a
        // while each is in both. The journal resolves this at the restart, where all five are
        // found as already filed.
        QTest::newRow("Processing cannot be rewritten")
            << "processing" << 0 << 5 << 5
            << QByteArray("Error removing message from \"Processing\" base") << 5;
    }
    void commitFailure()
    {
        QFETCH(QString, step);
        QFETCH(int, failing);
        QFETCH(int, inInbox);
        QFETCH(int, inProcessing);
        QFETCH(QByteArray, logLine);
        QFETCH(int, foundAtRestart);
        constexpr int kMessages = 5;
        constexpr qsizetype kBig = 256 * 1024;
        // Only the failing message gets the large body. The limit is set to half of it, 128 KiB,
        // so its copy cannot be written while the small ones fit. In the rows with 0 every message
        // is small.
        for (int i = 1; i <= kMessages; ++i)
            QVERIFY(account().Processing->AddMessage(numbered(i, i == failing ? kBig : 0)) >= 0);
        // Processing is written out before the obstacle is in place, so that the failure comes
        // from the commit and not from this preparation.
        QVERIFY(account().Processing->Sync());
        // A directory bearing the name of a file the store wants to write makes that write fail,
        // for any user. For the journal it is the journal's own name, for Processing the temporary
        // name its list is written under.
        const QString blocker = step == QLatin1String("journal")
                                    ? journalPath()
                                    : account().Processing->Folder() + QStringLiteral("/") +
                                          MessInfoClass::kListName + QStringLiteral(".tmp");
        if (step != QLatin1String("inbox"))
            QVERIFY(QDir().mkdir(blocker));
        {
            auto p = processor();
            bool storeFailed = false;
            QList<MessageProcessor::Outcome> outcomes;
            {
                // The limit ends with the inner block, before the checks and the restart, so that
                // they run with normal file sizes.
                std::optional<FileSizeLimit> limit;
                if (step == QLatin1String("inbox")) {
                    limit.emplace(kBig / 2);
                    QVERIFY(limit->isSet());
                }
                outcomes = onePass(*p, storeFailed);
            }
            QVERIFY(storeFailed);
            QVERIFY(connectorLogHas(m_parts->logs, logLine));
            QCOMPARE(subjectsOf(*account().Inbox), numberedSubjects(1, inInbox));
            QCOMPARE(subjectsOf(*account().Processing),
                     numberedSubjects(kMessages - inProcessing + 1, kMessages));
            // Committed means gone from Processing, not merely present in the Inbox. In the
            // Processing row this is 0 although the Inbox holds all five, and no outcome is
            // reported for them.
            const int committed = kMessages - inProcessing;
            QCOMPARE(outcomes,
                     QList<MessageProcessor::Outcome>(committed, MessageProcessor::Outcome::Filed));
            QCOMPARE(account().ProcessedByWorker.load(), committed);
        }
        if (step != QLatin1String("inbox"))
            QVERIFY(QDir().rmdir(blocker));

        reopenAccount();
        auto p = processor();
        // Starts as true so that the check below proves the second pass reported success.
        bool storeFailed = true;
        QList<MessageProcessor::Outcome> expected(foundAtRestart,
                                                  MessageProcessor::Outcome::AlreadyFiled);
        expected += QList<MessageProcessor::Outcome>(inProcessing - foundAtRestart,
                                                     MessageProcessor::Outcome::Filed);
        QCOMPARE(onePass(*p, storeFailed), expected);
        QVERIFY(!storeFailed);
        QCOMPARE(subjectsOf(*account().Inbox), numberedSubjects(1, kMessages));
        QCOMPARE(account().Processing->Count(), 0);
    }

    // A crash after some of a pass's Inbox copies were written, before any
    // message left Processing: at the next start the journal (several
    // entries) tells the copies that are there from those that are not.
    void interruptedPassIsRecognised()
    {
        constexpr int kMessages = 4;
        QList<FilingJournal::Entry> entries;
        QByteArrayList filedTexts;
        for (int i = 1; i <= kMessages; ++i) {
            QVERIFY(account().Processing->AddMessage(numbered(i)) >= 0);
            filedTexts.append(
                InsertAddedLines(numbered(i), "X-Quorvel-Time: 01.01.2024 00:00:00\r\n"));
            // Positions in the box count from 0 and the messages from 1. Each entry ties the
            // identity in Processing to the digest of the text meant for the Inbox, the two things
            // a restart can compare.
            entries.append({account().Processing->GetUniqueId(i - 1),
                            FilingJournal::digest(filedTexts.last())});
        }
        {
            FilingJournal journal(journalPath());
            QVERIFY(journal.recordAll(entries));
        }
        QVERIFY(account().Inbox->AddMessage(filedTexts[0]) >= 0);
        QVERIFY(account().Inbox->AddMessage(filedTexts[1]) >= 0);

        reopenAccount();
        auto p = processor();
        bool storeFailed = true;
        QCOMPARE(onePass(*p, storeFailed),
                 (QList<MessageProcessor::Outcome>{MessageProcessor::Outcome::AlreadyFiled,
                                                   MessageProcessor::Outcome::AlreadyFiled,
                                                   MessageProcessor::Outcome::Filed,
                                                   MessageProcessor::Outcome::Filed}));
        QVERIFY(!storeFailed);
        QCOMPARE(subjectsOf(*account().Inbox), numberedSubjects(1, kMessages));
        // The first copy still has the fixed time, so it was left as it was and not replaced by a
        // newly processed one.
        QCOMPARE(account().Inbox->ReadMessage(0), filedTexts[0]);
        QCOMPARE(account().Processing->Count(), 0);
        QCOMPARE(account().ProcessedByWorker.load(), kMessages);
    }

    // The Last box keeps the newest of a pass, however many the pass filed.
    void lastBoxKeepsTheNewestOfAPass()
    {
        GlobalSettings &g = settings();
        g.SaveLastEnabled = true;
        g.SaveLastNum = 3;
        account().Last->AddMessage("Subject: old\r\n\r\n.\r\n");
        for (int i = 1; i <= 5; ++i)
            QVERIFY(account().Processing->AddMessage(numbered(i)) >= 0);
        auto p = processor();
        bool storeFailed = true;
        QCOMPARE(onePass(*p, storeFailed).size(), 5);
        // One old message and five new ones meet a limit of three. The old one and m1 and m2 go,
        // and m3 to m5 remain in their order.
        QCOMPARE(subjectsOf(*account().Last), numberedSubjects(3, 5));
        QCOMPARE(account().Last->ReadMessage(2), account().Inbox->ReadMessage(4));
    }

    void summaryLineIsDecoded()
    {
        const QByteArray text = "From: =?windows-1251?B?z+Xy8A==?= <p@x>\r\nTo: a@b\r\nCc: c@d\r\n"
                                "Subject: hi\r\n\r\n.\r\n";
        account().Processing->AddMessage(text);
        auto p = processor();
        QCOMPARE(p->processFirst(), MessageProcessor::Outcome::Filed);
        // The encoded name is decoded to its windows-1251 bytes and not converted to another
        // character set. To and Cc are joined by "; " behind the arrow, and the subject follows
        // the colon.
        QCOMPARE(p->summary(), QByteArray("\xcf\xe5\xf2\xf0 <p@x> --> a@b; c@d : hi"));
    }
};

QTEST_GUILESS_MAIN(TestMessageProcessor)
#include "tst_messageprocessor.moc"
