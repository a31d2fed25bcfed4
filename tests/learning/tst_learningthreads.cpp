// SPDX-License-Identifier: GPL-3.0-or-later
// Scoring on several threads while another trains, untrains and retrains:
// every score is a sound one, and the counts at the end are those of the
// training thread's own bookkeeping. Run under ThreadSanitizer too.
#include "Classifier.h"
#include "LearningTestUtil.h"

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// The scored total at the end is checked against this count times 20, the rounds each scorer makes
// at the least.
constexpr int kScorers = 4;
constexpr int kMessages = 120;

} // namespace

// Runs one trainer and four scorers against a single Classifier. The workers share atomics for
// failures and rounds, and the checks run after every thread has been joined.
class TestLearningThreads : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void scoreWhileTraining()
    {
        QTemporaryDir tmp;
        Classifier::Options o;
        o.folder = tmp.filePath(u"DB"_s);
        o.foldBytes = 8 * 1024; // folds and prunes while the scorers read
        o.maxFeatures = 400;
        Classifier c(o);
        QCOMPARE(c.state(), Classifier::State::Ready);

        std::atomic<bool> done{false};
        // Workers count failures here instead of using QCOMPARE, which would return from the
        // lambda and not from the test.
        std::atomic<int> bad{0}, scored{0};
        std::vector<std::thread> scorers;
        for (int t = 0; t < kScorers; ++t) {
            // The loop variable t must be copied because it changes while the thread runs. The
            // rest is captured by reference, so the threads must be joined before these locals go.
            scorers.emplace_back([&, t] {
                // Scores at least 20 times even if training ends first.
                for (int i = 0; !done.load() || i < 20; ++i) {
                    const Verdict v = c.score(learningMessage((i + t) % 2 == 0, 10000 + i));
                    if (!v.scored || v.score < 0 || v.score > 100 || v.tokens <= 0)
                        ++bad;
                    ++scored;
                    (void)c.counts();
                }
            });
        }
        // Plain ints are enough: the trainer alone writes them, and they are read after its join.
        int spam = 0, ham = 0;
        std::thread trainer([&] {
            for (int i = 0; i < kMessages; ++i) {
                const bool isSpam = i % 2 == 0;
                const QByteArray m = learningMessage(isSpam, i);
                const QByteArray id = Classifier::messageId(m);
                if (c.train(id, m, isSpam ? Classifier::Label::Spam : Classifier::Label::Ham) !=
                    Classifier::Result::Trained)
                    ++bad;
                // The last call restores the first label, so the message still counts once.
                if (i % 5 == 0) { // marked the wrong way, then set right
                    c.train(id, m, isSpam ? Classifier::Label::Ham : Classifier::Label::Spam);
                    c.train(id, m, isSpam ? Classifier::Label::Spam : Classifier::Label::Ham);
                }
                // Multiples of 7 end up untrained and skip the tally: 18 of 120, which leaves 51
                // spam and 51 ham.
                if (i % 7 == 0) {
                    c.untrain(id, m);
                    continue;
                }
                ++(isSpam ? spam : ham);
            }
        });
        trainer.join();
        // Set after the trainer's join, so that scoring goes on throughout the training.
        done = true;
        for (std::thread &t : scorers)
            t.join();
        QCOMPARE(bad.load(), 0);
        QVERIFY(scored.load() >= kScorers * 20);
        QCOMPARE(c.counts().spam, spam);
        QCOMPARE(c.counts().ham, ham);
        QVERIFY(c.counts().features <= 400 + 400);
        // Numbers 5000 and 5001 were not trained, so the order must come from what similar
        // messages taught.
        QVERIFY(c.score(learningMessage(true, 5000)).score >
                c.score(learningMessage(false, 5001)).score);
    }
};

QTEST_GUILESS_MAIN(TestLearningThreads)
#include "tst_learningthreads.moc"
