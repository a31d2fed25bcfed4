// SPDX-License-Identifier: GPL-3.0-or-later
// A message filed into the Inbox but still in Processing (a kill, a failed
// removal) whose Inbox copy the mail client then collects: it is never filed
// a second time, and none is lost when its copy was not written.
#include "../store/StoreTestUtil.h"
#include "AccountStores.h"
#include "ExternalServersClass.h"
#include "FilingJournal.h"
#include "GlobalSettings.h"
#include "Logs.h"
#include "MessInfoClass.h"
#include "MessageProcessor.h"
#include "ProcessingParts.h"
#include "WhiteBlackLists.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray numbered(int i)
{
    return "From: sender" + QByteArray::number(i) + "@example.org\r\nTo: me@example.org\r\n" +
           "Subject: m" + QByteArray::number(i) + "\r\n\r\nbody\r\n.\r\n";
}

// What the mail client does: RETR and DELE of every message, then QUIT.
void collectAll(MessInfoClass &inbox)
{
    for (int i = 0; i < inbox.Count(); ++i)
        inbox.MarkDeleted(i);
    QVERIFY(inbox.Commit());
}

bool connectorLogHas(const Logs &logs, const QByteArray &tail)
{
    for (const QByteArray &r : logs.records(LogKind::Connector)) {
        if (r.endsWith(tail))
            return true;
    }
    return false;
}

} // namespace

class TestFilingRecovery : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Settings, logs and lists of this test's own, made anew for each.
    std::unique_ptr<LocalProcessingParts> m_parts;
    std::unique_ptr<ExternalServersClass> m_accounts;

    ServerInfo &account() { return m_accounts->At(0); }
    QString journalPath()
    {
        return account().Settings.Directory + QLatin1Char('/') +
               QLatin1String(FilingJournal::kFileName);
    }

    // The program starts again over the same folders; settle: with the step
    // the runtime runs when an account's stores are loaded.
    void reopenAccount(bool settle)
    {
        AccountSettings s = account().Settings;
        m_accounts = std::make_unique<ExternalServersClass>();
        m_accounts->addRegisterHook(BindAccountStores);
        if (settle)
            m_accounts->addRegisterHook(
                [this](ServerInfo &a) { SettleFilingLeftovers(a, m_parts->logs); });
        m_accounts->AddAccount(s);
    }

    std::unique_ptr<MessageProcessor> processor()
    {
        MessageProcessor::Services s;
        s.status = [](const QByteArray &) {};
        return std::make_unique<MessageProcessor>(account(), m_parts->shared(), std::move(s));
    }

    // One pass over everything Processing holds; the outcomes of its commit.
    static QList<MessageProcessor::Outcome> onePass(MessageProcessor &p, bool &storeFailed)
    {
        for (int i = 0; p.prepare(i) != MessageProcessor::Outcome::Empty; ++i) {
        }
        QList<MessageProcessor::Outcome> outcomes;
        const MessageProcessor::Committed committed = p.commitPass();
        storeFailed = committed.storeFailed;
        for (const MessageProcessor::Done &d : committed.done)
            outcomes.append(d.outcome);
        return outcomes;
    }

private Q_SLOTS:
    void init()
    {
        m_parts = std::make_unique<LocalProcessingParts>();
        m_accounts = std::make_unique<ExternalServersClass>();
        m_accounts->addRegisterHook(BindAccountStores);
        AccountSettings s;
        static int run = 0;
        s.Name = "rec" + QByteArray::number(++run);
        s.Directory =
            m_dir.filePath(QString::number(run) + QLatin1String(QTest::currentTestFunction()));
        ExternalServersClass::CreateAccountDirectories(s.Directory);
        m_accounts->AddAccount(s);
    }
    void cleanup() { m_accounts.reset(); }

    // The copies are filed, Processing cannot let go of the originals, the
    // mail client collects the copies: the next pass (in the same run, or
    // after a restart) finds them filed from the journal alone.
    void collectedAfterFailedRemoval_data()
    {
        QTest::addColumn<bool>("restart");
        QTest::newRow("same run") << false;
        QTest::newRow("after a restart") << true;
    }
    void collectedAfterFailedRemoval()
    {
        QFETCH(bool, restart);
        constexpr int kMessages = 3;
        for (int i = 1; i <= kMessages; ++i)
            QVERIFY(account().Processing->AddMessage(numbered(i)) >= 0);
        QVERIFY(account().Processing->Sync());
        const QString blocker = account().Processing->Folder() + QLatin1Char('/') +
                                MessInfoClass::kListName + QStringLiteral(".tmp");
        QVERIFY(QDir().mkdir(blocker));
        auto p = processor();
        bool storeFailed = false;
        QCOMPARE(onePass(*p, storeFailed), QList<MessageProcessor::Outcome>());
        QVERIFY(storeFailed);
        QCOMPARE(account().Inbox->Count(), kMessages);
        QCOMPARE(account().Processing->Count(), kMessages);
        QVERIFY(QDir().rmdir(blocker));

        collectAll(*account().Inbox);
        if (restart) {
            p.reset();
            reopenAccount(false); // the pass alone, without the start's settling
            p = processor();
        }
        QCOMPARE(onePass(*p, storeFailed), QList<MessageProcessor::Outcome>(
                                               kMessages, MessageProcessor::Outcome::AlreadyFiled));
        QVERIFY(!storeFailed);
        QCOMPARE(account().Inbox->Count(), 0);
        QCOMPARE(account().Processing->Count(), 0);
    }

    // Killed after the journal note, with or without the Inbox copy written,
    // before its "filed" mark. At the next start the leftovers are settled
    // before the client comes: a copy that is there takes its original out of
    // Processing; without one the message stays there to be filed.
    void killedBeforeTheMark_data()
    {
        QTest::addColumn<bool>("copyWritten");
        QTest::newRow("copy written") << true;
        QTest::newRow("copy not written") << false;
    }
    void killedBeforeTheMark()
    {
        QFETCH(bool, copyWritten);
        QVERIFY(account().Processing->AddMessage(numbered(1)) >= 0);
        QVERIFY(account().Processing->AddMessage(numbered(2)) >= 0);
        const QByteArray filed = InsertAddedLines(numbered(1), "X-Quorvel-Time: x\r\n");
        {
            FilingJournal journal(journalPath());
            QVERIFY(journal.record(account().Processing->GetUniqueId(0), filed));
        }
        if (copyWritten)
            QVERIFY(account().Inbox->AddMessage(filed) >= 0);
        QVERIFY(account().Inbox->Sync() && account().Processing->Sync());

        reopenAccount(true);
        QCOMPARE(account().Processing->Count(), copyWritten ? 1 : 2);
        QCOMPARE(account().Inbox->Count(), copyWritten ? 1 : 0);
        QCOMPARE(
            connectorLogHas(m_parts->logs, "Message already in Inbox, removed from Processing"),
            copyWritten);
        // Settled for good: the Processing list on disk says so too.
        reopenAccount(false);
        QCOMPARE(account().Processing->Count(), copyWritten ? 1 : 2);

        collectAll(*account().Inbox);
        auto p = processor();
        bool storeFailed = true;
        QCOMPARE(onePass(*p, storeFailed).size(), copyWritten ? 1 : 2);
        QVERIFY(!storeFailed);
        QByteArrayList subjects;
        for (int i = 0; i < account().Inbox->Count(); ++i)
            subjects.append(account().Inbox->GetSummary(i).Subject);
        const QByteArrayList expected =
            copyWritten ? QByteArrayList{"m2"} : QByteArrayList{"m1", "m2"};
        QCOMPARE(subjects, expected);
    }

    // A journal whose last line a crash tore: the lines appended after it
    // still count.
    void tornLastLineSwallowsNothing()
    {
        QVERIFY(StoreTestUtil::writeFile(journalPath(), "aaaa 0123456789abcdef01"));
        {
            FilingJournal journal(journalPath());
            QVERIFY(journal.markFiled({"bbbb"}));
        }
        FilingJournal reread(journalPath());
        QVERIFY(reread.alreadyFiled("bbbb", *account().Inbox));
        QVERIFY(!reread.alreadyFiled("aaaa", *account().Inbox));
    }
};

QTEST_GUILESS_MAIN(TestFilingRecovery)
#include "tst_filingrecovery.moc"
