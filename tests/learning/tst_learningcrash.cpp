// SPDX-License-Identifier: GPL-3.0-or-later
// Training killed at any moment: the test runs itself again as a child that
// trains without pause (folding and pruning often), kills it with SIGKILL at
// random moments and checks that the store still opens, that every step the
// child reported is there, and that its counts agree with its messages.
#include "Classifier.h"
#include "LearningTestUtil.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Enough kills to land in steps, folds and prunes many times.
constexpr int kRounds = 12;

Classifier::Options childOptions(const QString &folder)
{
    Classifier::Options o;
    o.folder = folder;
    o.foldBytes = 16 * 1024;
    o.maxFeatures = 3000;
    return o;
}

bool isSpam(int seq)
{
    return seq % 3 == 0;
}

void report(const QByteArray &line)
{
    const QByteArray out = line + '\n';
    // Unbuffered: whatever the parent reads happened before the kill.
    qsizetype done = 0;
    while (done < out.size()) {
        const ssize_t n = ::write(1, out.constData() + done, size_t(out.size() - done));
        if (n <= 0)
            return;
        done += n;
    }
}

} // namespace

class TestLearningCrash : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void killedWhileTraining()
    {
        QTemporaryDir tmp;
        const QString folder = tmp.filePath(u"DB"_s);
        QRandomGenerator rng(20241215);
        int next = 0; // the first message the next child trains
        for (int round = 0; round < kRounds; ++round) {
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(u"QUORVEL_LEARNING_CHILD"_s, folder);
            env.insert(u"QUORVEL_LEARNING_FIRST"_s, QString::number(next));
            child.setProcessEnvironment(env);
            child.start(QCoreApplication::applicationFilePath(), {u"childTrains"_s});
            QVERIFY(child.waitForStarted());
            const int steps = int(rng.bounded(3, 60));
            int last = next - 1;
            QByteArray pending;
            while (last < next + steps - 1 && child.state() == QProcess::Running) {
                child.waitForReadyRead(100);
                pending += child.readAllStandardOutput();
                qsizetype nl;
                while ((nl = pending.indexOf('\n')) >= 0) {
                    const QByteArray line = pending.left(nl);
                    pending.remove(0, nl + 1);
                    if (line.startsWith("T "))
                        last = line.mid(2).toInt();
                }
            }
            QVERIFY2(child.state() == QProcess::Running, child.readAllStandardError().constData());
            QTest::qWait(int(rng.bounded(0, 15)));
            ::kill(pid_t(child.processId()), SIGKILL);
            QVERIFY(child.waitForFinished());
            pending += child.readAllStandardOutput();
            for (const QByteArray &line : pending.split('\n')) {
                if (line.startsWith("T "))
                    last = line.mid(2).toInt();
            }

            QByteArrayList log;
            Classifier::Options o = childOptions(folder);
            o.log = [&log](const QByteArray &line) { log.append(line); };
            Classifier c(o);
            QVERIFY2(c.state() == Classifier::State::Ready, log.join().constData());
            const Classifier::Counts n = c.counts();
            // Every reported step is there; at most the one under way besides.
            QVERIFY2(n.spam + n.ham == last + 1 || n.spam + n.ham == last + 2,
                     (QByteArray::number(n.spam + n.ham) + " vs " + QByteArray::number(last))
                         .constData());
            int spam = 0;
            for (int seq = 0; seq < int(n.spam + n.ham); ++seq)
                spam += isSpam(seq) ? 1 : 0;
            QCOMPARE(n.spam, spam);
            for (int seq : {0, last / 2, last}) {
                if (seq < 0)
                    continue;
                const QByteArray m = learningMessage(isSpam(seq), seq);
                QCOMPARE(c.train(Classifier::messageId(m), m,
                                 isSpam(seq) ? Classifier::Label::Spam : Classifier::Label::Ham),
                         Classifier::Result::AlreadyTrained);
            }
            next = int(n.spam + n.ham);
        }
        QVERIFY(next > kRounds * 3);
    }

    // The child's side: trains from QUORVEL_LEARNING_FIRST on until killed.
    void childTrains()
    {
        const QString folder = qEnvironmentVariable("QUORVEL_LEARNING_CHILD");
        if (folder.isEmpty())
            QSKIP("run by killedWhileTraining");
        Classifier c(childOptions(folder));
        QCOMPARE(c.state(), Classifier::State::Ready);
        for (int seq = qEnvironmentVariableIntValue("QUORVEL_LEARNING_FIRST");; ++seq) {
            const QByteArray m = learningMessage(isSpam(seq), seq);
            QCOMPARE(c.train(Classifier::messageId(m), m,
                             isSpam(seq) ? Classifier::Label::Spam : Classifier::Label::Ham),
                     Classifier::Result::Trained);
            report("T " + QByteArray::number(seq));
        }
    }
};

QTEST_GUILESS_MAIN(TestLearningCrash)
#include "tst_learningcrash.moc"
