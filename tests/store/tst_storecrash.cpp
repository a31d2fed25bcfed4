// SPDX-License-Identifier: GPL-3.0-or-later
// Killing the process in the middle of filing and committing: the test runs
// itself again as a child that files, deletes and syncs without pause, kills it
// with SIGKILL at random moments and checks what the next start finds.
#include "MessInfoClass.h"
#include "RecordingPrompt.h"
#include "StoreTestUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <unistd.h>

namespace {

const char kChildFlag[] = "--crash-child";
// Enough kills to land in every step of AddMessage and Commit many times.
constexpr int kRounds = 40;

QByteArray messageText(int seq)
{
    QRandomGenerator rng(quint32(seq) * 7919u + 1);
    QByteArray text = "Seq: " + QByteArray::number(seq) + "\r\nSubject: crash " +
                      QByteArray::number(seq) + "\r\n\r\n";
    const int lines = int(rng.bounded(1, 1500)); // about 60 bytes to 60 KB
    for (int i = 0; i < lines; ++i)
        text += QByteArray(int(rng.bounded(0, 80)), char('a' + i % 26)) + "\r\n";
    return text + ".\r\n";
}

int seqOf(const QByteArray &text)
{
    if (!text.startsWith("Seq: "))
        return -1;
    bool ok = false;
    const int seq = text.mid(5, text.indexOf('\r') - 5).toInt(&ok);
    return ok ? seq : -1;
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

// Files messages from startSeq on, deletes one now and then, syncs now and then.
int runChild(const QString &folder, int startSeq, quint32 seed)
{
    MessInfoClass store;
    store.SetFolder(folder);
    store.LoadAndCheck(); // nobody to ask: the safe default repairs
    store.Commit();
    report("R");
    QRandomGenerator rng(seed);
    for (int seq = startSeq; seq < startSeq + 100000; ++seq) {
        if (store.AddMessage(messageText(seq)) < 0)
            return 2;
        report("F " + QByteArray::number(seq));
        const int r = int(rng.bounded(10));
        if (r < 3 && store.Count() > 0) {
            const int pos = int(rng.bounded(store.Count()));
            const int victim = seqOf(store.ReadTop(pos, 0, true));
            report("D? " + QByteArray::number(victim));
            store.MarkDeleted(pos);
            store.Commit();
            report("D " + QByteArray::number(victim));
        } else if (r == 3) {
            store.Sync();
        }
    }
    return 0;
}

} // namespace

class TestStoreCrash : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void killedWhileFilingAndCommitting()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = dir.path() + QStringLiteral("/Processing");
        const QRegularExpression nameRule(QStringLiteral("^[0-9a-f]{64}\\.msg$"));
        QSet<int> filed;     // AddMessage returned
        QSet<int> deleted;   // Commit returned after the mark
        QSet<int> maybeGone; // killed inside that Commit
        int nextSeq = 0;
        int killedInCommit = 0, inFlightFound = 0, tornWrites = 0;
        QRandomGenerator rng(20240607);
        RecordingPrompt prompt;

        for (int round = 0; round < kRounds; ++round) {
            QProcess child;
            child.setProgram(QCoreApplication::applicationFilePath());
            child.setArguments({QString::fromLatin1(kChildFlag), folder, QString::number(nextSeq),
                                QString::number(rng.generate())});
            child.start();
            QVERIFY(child.waitForStarted());
            QByteArray out;
            while (!out.contains("R\n") && child.waitForReadyRead(10000))
                out += child.readAllStandardOutput();
            QVERIFY2(out.contains("R\n"), "child did not start");
            QThread::usleep(rng.bounded(2000, 60000));
            child.kill(); // SIGKILL
            QVERIFY(child.waitForFinished(10000));
            out += child.readAllStandardOutput();

            int lastStarted = nextSeq;
            bool pendingDelete = false;
            int pendingVictim = -1;
            for (const QByteArray &line : out.split('\n')) {
                if (line.startsWith("F ")) {
                    filed.insert(line.mid(2).toInt());
                    lastStarted = line.mid(2).toInt() + 1;
                } else if (line.startsWith("D? ")) {
                    pendingDelete = true;
                    pendingVictim = line.mid(3).toInt();
                } else if (line.startsWith("D ")) {
                    pendingDelete = false;
                    deleted.insert(line.mid(2).toInt());
                    maybeGone.remove(line.mid(2).toInt());
                }
            }
            if (pendingDelete) {
                ++killedInCommit;
                maybeGone.insert(pendingVictim);
            }

            // The list on disk is whole: complete lines, each a valid name.
            const QByteArray list =
                StoreTestUtil::readFile(folder + QStringLiteral("/MessList.lst"));
            QVERIFY2(list.isEmpty() || list.endsWith("\r\n"), list.right(80).constData());
            for (const QByteArray &name : StoreTestUtil::listedNames(folder))
                QVERIFY2(nameRule.match(QString::fromLatin1(name)).hasMatch(), name.constData());

            // A message cut short while being written is left under a temporary
            // name only, never as a message.
            tornWrites +=
                int(QDir(folder).entryList({QStringLiteral("*.msg.tmp")}, QDir::Files).size());

            // What the next start finds: every filed message, whole, once.
            MessInfoClass store;
            store.SetFolder(folder);
            store.LoadAndCheck();
            QSet<int> seen;
            for (int i = 0; i < store.Count(); ++i) {
                const QByteArray text = store.ReadMessage(i);
                const int seq = seqOf(text);
                QVERIFY2(seq >= 0, "a record without its message");
                QCOMPARE(text, messageText(seq));
                QVERIFY2(!seen.contains(seq), "listed twice");
                seen.insert(seq);
                QVERIFY2(!deleted.contains(seq), "a deleted message came back");
                if (!filed.contains(seq)) {
                    // Killed after the file got its name, before AddMessage returned.
                    QCOMPARE(seq, lastStarted);
                    ++inFlightFound;
                    filed.insert(seq);
                }
            }
            for (int seq : std::as_const(filed)) {
                if (!deleted.contains(seq) && !maybeGone.contains(seq))
                    QVERIFY2(seen.contains(seq), QByteArray::number(seq).constData());
            }
            for (int seq : std::as_const(maybeGone)) {
                if (!seen.contains(seq))
                    deleted.insert(seq);
            }
            maybeGone.clear();
            nextSeq = lastStarted + 1;
        }
        qInfo("%d rounds, %d messages filed, %d deleted; killed inside Commit %d times, "
              "inside AddMessage while writing %d times and after the rename %d times",
              kRounds, int(filed.size()), int(deleted.size()), killedInCommit, tornWrites,
              inFlightFound);
        QVERIFY(filed.size() > kRounds);
    }
};

int main(int argc, char **argv)
{
    if (argc == 5 && qstrcmp(argv[1], kChildFlag) == 0)
        return runChild(QString::fromLocal8Bit(argv[2]), atoi(argv[3]),
                        quint32(strtoul(argv[4], nullptr, 10)));
    QCoreApplication app(argc, argv);
    TestStoreCrash test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_storecrash.moc"
