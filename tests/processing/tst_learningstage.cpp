// SPDX-License-Identifier: GPL-3.0-or-later
// The learning filter as a stage of processing, on real stores and a real
// classifier in a temporary folder: the verdict lines, the spam mark and its
// counters, the white list, the settings, an unavailable store, automatic
// training and a large message that is not held whole.
#include "../learning/LearningTestUtil.h"
#include "AccountStores.h"
#include "Classifier.h"
#include "ExternalServersClass.h"
#include "GlobalSettings.h"
#include "Logs.h"
#include "MessInfoClass.h"
#include "MessageProcessor.h"
#include "ProcessingParts.h"
#include "SpamHeaders.h"
#include "WhiteBlackLists.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// How many messages of each kind the filter learns before a case.
constexpr int kTrained = 30;
// Sequence numbers of the judged messages: never among the trained ones.
constexpr int kJudged = 1000;

// The header lines of a filed message that start with prefix.
QByteArrayList headerLines(const QByteArray &filed, QByteArrayView prefix)
{
    QByteArrayList out;
    const QByteArray header = filed.left(filed.indexOf("\r\n\r\n"));
    for (const QByteArray &line : header.split('\n')) {
        const QByteArray l = line.endsWith('\r') ? line.chopped(1) : line;
        if (l.startsWith(prefix))
            out.append(l);
    }
    return out;
}

} // namespace

class TestLearningStage : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Settings, logs, lists and counters of this test's own, made anew for each.
    std::unique_ptr<LocalProcessingParts> m_parts;
    std::unique_ptr<ExternalServersClass> m_accounts;
    std::unique_ptr<Classifier> m_classifier;
    QByteArrayList m_status;

    ServerInfo &account() { return m_accounts->At(0); }

    std::unique_ptr<Classifier> makeClassifier(const QString &folder)
    {
        Classifier::Options o;
        o.folder = folder;
        o.log = [](const QByteArray &) {};
        return std::make_unique<Classifier>(std::move(o));
    }

    void train()
    {
        for (int i = 0; i < kTrained; ++i) {
            for (bool spam : {true, false}) {
                const QByteArray text = learningMessage(spam, i);
                QCOMPARE(
                    m_classifier->train(Classifier::messageId(text), text,
                                        spam ? Classifier::Label::Spam : Classifier::Label::Ham),
                    Classifier::Result::Trained);
            }
        }
    }

    // The message through a processor that has the given classifier; the
    // filed text, or empty when nothing was filed.
    QByteArray processOne(const QByteArray &text, Classifier *classifier)
    {
        account().Processing->AddMessage(text);
        MessageProcessor::Services s;
        s.status = [this](const QByteArray &l) { m_status.append(l); };
        MessageProcessor p(account(), m_parts->shared(classifier), std::move(s));
        if (p.processFirst() != MessageProcessor::Outcome::Filed ||
            account().Processing->Count() != 0 || account().Inbox->Count() == 0)
            return {};
        return account().Inbox->ReadMessage(account().Inbox->Count() - 1);
    }

private Q_SLOTS:
    void init()
    {
        m_parts = std::make_unique<LocalProcessingParts>();
        m_parts->settings.RBLCheckEnable = false;
        m_status.clear();
        static int run = 0;
        const QString folder = m_dir.filePath(QString::number(++run));
        m_accounts = std::make_unique<ExternalServersClass>();
        m_accounts->addRegisterHook(BindAccountStores);
        AccountSettings s;
        s.Name = "acc" + QByteArray::number(run);
        s.Directory = folder + QStringLiteral("/account");
        ExternalServersClass::CreateAccountDirectories(s.Directory);
        m_accounts->AddAccount(s);
        m_classifier = makeClassifier(folder + QStringLiteral("/DB"));
        QCOMPARE(m_classifier->state(), Classifier::State::Ready);
        train();
    }
    void cleanup()
    {
        m_accounts.reset();
        m_classifier.reset();
    }

    void verdicts_data()
    {
        QTest::addColumn<bool>("spam");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("spamAssassin");
        QTest::addColumn<bool>("whiteListed");
        // The "X-Spam-" and "X-Quorvel-Score" lines, the score's value left out.
        QTest::addColumn<QByteArrayList>("lines");
        QTest::addColumn<bool>("marked");

        const QByteArray spamStatus = "X-Spam-Status: Yes, score=";
        const QByteArray hamStatus = "X-Spam-Status: No, score=";
        const QByteArray mark = "X-Spam-Mark: Learning filter of Quorvel: score ";
        const QByteArray score = "X-Quorvel-Score: ";
        QTest::newRow("spam: marked, SpamAssassin's lines")
            << true << true << true << false
            << QByteArrayList{mark, score, "X-Spam-Flag: YES", spamStatus} << true;
        QTest::newRow("ham: scored, not marked")
            << false << true << true << false << QByteArrayList{score, hamStatus} << false;
        QTest::newRow("spam, SpamAssassin's lines off: score and mark only")
            << true << true << false << false << QByteArrayList{mark, score} << true;
        QTest::newRow("ham, SpamAssassin's lines off")
            << false << true << false << false << QByteArrayList{score} << false;
        QTest::newRow("white-listed spam: never marked")
            << true << true << true << true << QByteArrayList{score} << false;
        QTest::newRow("learning off: no lines")
            << true << false << true << false << QByteArrayList{} << false;
    }
    void verdicts()
    {
        QFETCH(bool, spam);
        QFETCH(bool, enabled);
        QFETCH(bool, spamAssassin);
        QFETCH(bool, whiteListed);
        QFETCH(QByteArrayList, lines);
        QFETCH(bool, marked);
        GlobalSettings &g = m_parts->settings;
        g.LearningEnabled = enabled;
        g.LearningSpamHeaders = spamAssassin;
        if (whiteListed) {
            EMailList white;
            white.append({"bulk.example", "newsletters I asked for", 0});
            m_parts->lists.setWhiteEMail(white);
        }
        const QByteArray text = learningMessage(spam, kJudged);
        const QByteArray filed = processOne(text, m_classifier.get());
        QVERIFY(!filed.isEmpty());

        QByteArrayList got;
        for (const QByteArray &l : headerLines(filed, "X-")) {
            if (l.startsWith("X-Spam-") || l.startsWith("X-Quorvel-Score:"))
                got.append(l);
        }
        QCOMPARE(got.size(), lines.size());
        for (qsizetype i = 0; i < got.size(); ++i)
            QVERIFY2(got[i].startsWith(lines[i]), got[i].constData());

        const std::optional<int> score =
            SpamHeaders::scoreOf(filed.left(filed.indexOf("\r\n\r\n")));
        QCOMPARE(score.has_value(), enabled);
        if (score) {
            // The verdict the lines give is the classifier's own on the filed text.
            QVERIFY2(spam ? *score >= g.LearningSpam : *score < g.LearningUnsure,
                     QByteArray::number(*score).constData());
            QVERIFY(filed.contains("X-Quorvel-Score: " + QByteArray::number(*score) + "\r\n"));
        }
        // Before the program's own closing lines, as the other stages' marks are.
        const qsizetype version = filed.indexOf("X-Quorvel-Version: ");
        QVERIFY(version > 0);
        if (!got.isEmpty())
            QVERIFY(filed.indexOf(got.constLast()) < version);
        // The body as it came.
        QVERIFY(filed.endsWith(text.mid(text.indexOf("\r\n\r\n"))));

        QCOMPARE(account().Inbox->GetSummary(0).SpamMark, marked);
        QCOMPARE(m_parts->settings.Stats.MessagesSpamMark.load(), marked ? 1 : 0);
        QCOMPARE(m_parts->settings.Stats.BytesSpamMark.load(),
                 marked ? qint64(account().Inbox->GetSize(0)) : 0);
        QCOMPARE(m_parts->settings.Stats.MessagesLearningMark.load(), marked ? 1 : 0);
    }

    // A spammer's own "not spam" lines above the filter's would be what a mail
    // client reads first: they are taken out when the filter writes its own,
    // and kept when it writes none.
    void sendersVerdictLinesGo_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::newRow("learning on") << true;
        QTest::newRow("learning off") << false;
    }
    void sendersVerdictLinesGo()
    {
        QFETCH(bool, enabled);
        m_parts->settings.LearningEnabled = enabled;
        const QByteArray forged = "X-Spam-Flag: NO\r\nX-Spam-Status: No, score=-5.0\r\n"
                                  " required=5.0\r\nX-Quorvel-Score: 0\r\n";
        const QByteArray text = forged + learningMessage(true, kJudged);
        const QByteArray filed = processOne(text, m_classifier.get());
        QVERIFY(!filed.isEmpty());
        QCOMPARE(filed.contains("X-Spam-Flag: NO\r\n"), !enabled);
        QCOMPARE(filed.contains("score=-5.0"), !enabled);
        QCOMPARE(filed.contains(" required=5.0\r\n"), !enabled);
        QCOMPARE(filed.contains("X-Quorvel-Score: 0\r\n"), !enabled);
        if (enabled) {
            QCOMPARE(headerLines(filed, "X-Spam-Flag:"), QByteArrayList{"X-Spam-Flag: YES"});
            QCOMPARE(headerLines(filed, "X-Spam-Status:").size(), 1);
        }
        // The rest of the message as it came.
        QVERIFY(filed.endsWith(text.mid(text.indexOf("\r\n\r\n"))));
        QVERIFY(filed.contains("\r\nSubject: "));
    }

    // A message the black list marked counts once as spam-marked; the
    // learning filter's counter counts only its own marks.
    void blackListedSpamCountsOnce()
    {
        EMailList black;
        black.append({"promo@", "promotions", 0});
        m_parts->lists.setBlackEMail(black);
        const QByteArray filed = processOne(learningMessage(true, kJudged), m_classifier.get());
        QCOMPARE(headerLines(filed, "X-Spam-Mark:").size(), 2);
        QCOMPARE(m_parts->settings.Stats.MessagesSpamMark.load(), 1);
        QCOMPARE(m_parts->settings.Stats.MessagesLearningMark.load(), 1);
    }

    void withoutClassifier_data()
    {
        QTest::addColumn<bool>("unavailable"); // else: none handed down
        QTest::newRow("none handed down") << false;
        QTest::newRow("store unavailable") << true;
    }
    void withoutClassifier()
    {
        QFETCH(bool, unavailable);
        std::unique_ptr<Classifier> broken;
        if (unavailable) {
            // Its folder cannot be made: a file stands in the way.
            const QString blocker = m_dir.filePath(QStringLiteral("blocker"));
            QVERIFY(writeFile(blocker, "not a folder"));
            broken = makeClassifier(blocker + QStringLiteral("/DB"));
            QCOMPARE(broken->state(), Classifier::State::Unavailable);
        }
        const QByteArray text = learningMessage(true, kJudged);
        const QByteArray filed = processOne(text, broken.get());
        QVERIFY(!filed.isEmpty());
        QVERIFY(headerLines(filed, "X-Spam-").isEmpty());
        QVERIFY(headerLines(filed, "X-Quorvel-Score").isEmpty());
        QCOMPARE(headerLines(filed, "X-Quorvel-Version: ").size(), 1);
        QCOMPARE(m_parts->settings.Stats.MessagesLearningMark.load(), 0);
    }

    void autoTraining_data()
    {
        QTest::addColumn<bool>("on");
        QTest::addColumn<QByteArray>("list"); // "black", "white" or none
        QTest::addColumn<int>("spamAdded");
        QTest::addColumn<int>("hamAdded");
        QTest::newRow("off, black-listed") << false << QByteArray("black") << 0 << 0;
        QTest::newRow("off, white-listed") << false << QByteArray("white") << 0 << 0;
        QTest::newRow("on, black-listed: spam") << true << QByteArray("black") << 1 << 0;
        QTest::newRow("on, white-listed: ham") << true << QByteArray("white") << 0 << 1;
        QTest::newRow("on, not listed: nothing") << true << QByteArray() << 0 << 0;
    }
    void autoTraining()
    {
        QFETCH(bool, on);
        QFETCH(QByteArray, list);
        QFETCH(int, spamAdded);
        QFETCH(int, hamAdded);
        m_parts->settings.LearningAutoTrain = on;
        // A ham-like message, so that training it as spam is a real step.
        EMailList entries;
        entries.append({"colleague@work.example", "", 0});
        if (list == "black")
            m_parts->lists.setBlackEMail(entries);
        else if (list == "white")
            m_parts->lists.setWhiteEMail(entries);
        const Classifier::Counts before = m_classifier->counts();
        const QByteArray filed = processOne(learningMessage(false, kJudged), m_classifier.get());
        QVERIFY(!filed.isEmpty());
        const Classifier::Counts after = m_classifier->counts();
        QCOMPARE(after.spam - before.spam, qint64(spamAdded));
        QCOMPARE(after.ham - before.ham, qint64(hamAdded));
        if (spamAdded + hamAdded == 0)
            return;
        // Trained under the filed message's identity: marking it the same way
        // again (as the windows do) changes nothing.
        QCOMPARE(m_classifier->train(Classifier::messageId(filed), filed,
                                     spamAdded ? Classifier::Label::Spam : Classifier::Label::Ham),
                 Classifier::Result::AlreadyTrained);
    }

    // A message not held whole is judged by its header and the beginning of
    // its body, and filed whole.
    void largeMessageScoredFromItsBeginning()
    {
        QByteArray text = learningMessage(true, kJudged);
        text.chop(2);
        QByteArray filler;
        while (filler.size() < 3 * MessageProcessor::kHeldWhole)
            filler += "zzzz yyyy xxxx wwww vvvv uuuu tttt ssss rrrr qqqq pppp\r\n";
        text += "\r\n" + filler;
        const QByteArray filed = processOne(text, m_classifier.get());
        QVERIFY(!filed.isEmpty());
        QCOMPARE(headerLines(filed, "X-Spam-Flag: YES").size(), 1);
        QCOMPARE(m_parts->settings.Stats.MessagesLearningMark.load(), 1);
        QVERIFY(filed.endsWith(filler));
        QCOMPARE(filed.size(), text.size() + filed.indexOf("\r\n\r\n") - text.indexOf("\r\n\r\n"));
    }
};

QTEST_MAIN(TestLearningStage)
#include "tst_learningstage.moc"
