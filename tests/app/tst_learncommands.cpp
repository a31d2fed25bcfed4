// SPDX-License-Identifier: GPL-3.0-or-later
// quorvel --learn-spam, --learn-ham and --score, run as the user runs them:
// on the store directly when no copy runs, handed to the running copy when
// one does; the store read back afterwards.
#include "../learning/LearningTestUtil.h"
#include "Classifier.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

struct Run
{
    // Stays at -1 with empty output when the program did not start or did not end in time, so a
    // comparison with an expected exit code fails.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Builds messages from to from + count - 1, so mbox(true, 0, 3) holds 0, 1 and 2. Each starts with
// the "From " line that separates messages in an mbox.
QByteArray mbox(bool spam, int from, int count)
{
    QByteArray box;
    for (int i = from; i < from + count; ++i)
        box += "From sender@example Mon Jan  1 00:00:00 2024\n" + learningMessage(spam, i) + "\n";
    return box;
}

// Opens the store in the test process itself, independent of what the program reports. The tests
// call it after the program using that store has ended.
Classifier::Counts countsIn(const QString &home)
{
    Classifier::Options o;
    o.folder = home + u"/DB"_s;
    const Classifier c(std::move(o));
    return c.counts();
}

} // namespace

// All tests share one temporary folder, but init() empties just the home in it. Mail files beside
// the home survive from test to test and are written again by the tests that need them.
class TestLearnCommands : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;

    QString program() const { return QStringLiteral(QUORVEL_BINARY_DIR "/bin/quorvel"); }
    QString home() const { return m_tmp.filePath(u"home"_s); }
    QString file(const QString &name) const { return m_tmp.filePath(name); }

    QProcessEnvironment environment(const QString &homeDir) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"QUORVEL_HOME"_s, homeDir);
        // The runtime directory is the same whatever the home. A command with another home can
        // therefore still reach the running copy, which handedToTheRunningCopy() relies on.
        env.insert(u"XDG_RUNTIME_DIR"_s, m_tmp.filePath(u"run"_s));
        return env;
    }

    // Runs one command to its end and returns its exit code and both outputs. An empty homeDir
    // stands for the test's usual home.
    Run run(const QStringList &arguments, const QByteArray &input = {},
            const QString &homeDir = {}) const
    {
        QProcess p;
        p.setProcessEnvironment(environment(homeDir.isEmpty() ? home() : homeDir));
        p.start(program(), arguments);
        if (!p.waitForStarted())
            return {};
        p.write(input);
        // Closing the channel gives the program its end of input. Without it, a command reading
        // "-" would wait for more until the time limit.
        p.closeWriteChannel();
        if (!p.waitForFinished(60000))
            return {};
        // A crash is turned into -1, so it can't be taken for one of the program's own exit codes.
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                p.readAllStandardOutput(), p.readAllStandardError()};
    }

    // Starts a headless copy on the test's home and waits until it runs;
    // log holds what it wrote.
    bool startRunningCopy(QProcess &running, QByteArray &log) const
    {
        running.setProcessEnvironment(environment(home()));
        running.setProcessChannelMode(QProcess::MergedChannels);
        running.start(program(), {u"--headless"_s});
        if (!running.waitForStarted())
            return false;
        // Waits up to about ten seconds. The output is collected in log because the awaited text
        // may arrive in pieces.
        for (int i = 0; i < 100 && !log.contains("Start in Offline mode"); ++i) {
            running.waitForReadyRead(100);
            log += running.readAll();
        }
        return log.contains("Start in Offline mode");
    }

    // Builds the exact line the learn commands print: summary("spam", 0, 3, 0) is "0 messages
    // trained as spam, 3 already trained, 0 failed" and a line end.
    static QByteArray summary(const char *label, int trained, int already, int failed)
    {
        return QByteArray::number(trained) + " messages trained as " + label + ", " +
               QByteArray::number(already) + " already trained, " + QByteArray::number(failed) +
               " failed\n";
    }

private Q_SLOTS:
    void init()
    {
        // QTest calls init() before each test function and before each row of errors(), so each of
        // them starts without a store or settings. Before the first one there is no home yet,
        // which must not count as a failure.
        QVERIFY(QDir(home()).removeRecursively());
        QVERIFY(QDir().mkpath(home()));
        QVERIFY(QDir().mkpath(m_tmp.filePath(u"run"_s)));
        QFile::setPermissions(m_tmp.filePath(u"run"_s),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Without a running copy the store is trained directly; twice the same
    // way counts once, the other way undoes the earlier training. Nothing
    // else of the program starts: no settings written, no mail folders.
    void trainsTheStoreDirectly()
    {
        QVERIFY(writeFile(file(u"spam.mbox"_s), mbox(true, 0, 3)));
        Run r = run({u"--learn-spam"_s, file(u"spam.mbox"_s)});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, summary("spam", 3, 0, 0));
        QVERIFY2(r.err.isEmpty(), r.err.constData());
        Classifier::Counts c = countsIn(home());
        QCOMPARE(c.spam, 3);
        QCOMPARE(c.ham, 0);

        r = run({u"--learn-spam"_s, file(u"spam.mbox"_s)});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, summary("spam", 0, 3, 0));
        // Still 3 and not 6: the second run recognised all three messages.
        QCOMPARE(countsIn(home()).spam, 3);

        r = run({u"--learn-ham"_s, file(u"spam.mbox"_s)});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, summary("ham", 3, 0, 0));
        // The three messages have moved from one count to the other, so the total remains 3.
        c = countsIn(home());
        QCOMPARE(c.spam, 0);
        QCOMPARE(c.ham, 3);

        QVERIFY(!QFile::exists(home() + u"/Config.ini"_s));
        QVERIFY(!QFile::exists(home() + u"/MailData"_s));
        // The mask picks out the permission bits of group and others, which must all be off: the
        // store is readable by its owner alone. The owner's bits are left out of the comparison.
        QCOMPARE(QFile(home() + u"/DB/Learning.sqlite"_s).permissions() & 0x0077,
                 QFileDevice::Permissions());
    }

    // "-" reads one message from standard input, the same message as a file.
    void standardInput()
    {
        const QByteArray message = learningMessage(false, 7);
        // The file gets LF line ends while standard input below gets the message as it was built,
        // so the two differ in bytes but not in content.
        QVERIFY(writeFile(file(u"ham.eml"_s), QByteArray(message).replace("\r\n", "\n")));
        Run r = run({u"--learn-ham"_s, u"-"_s}, message);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, summary("ham", 1, 0, 0));
        // With LF line ends it is still the same message.
        r = run({u"--learn-ham"_s, file(u"ham.eml"_s)});
        // One already trained and none new shows that both forms were recognised as the same
        // message.
        QCOMPARE(r.out, summary("ham", 0, 1, 0));
        QCOMPARE(countsIn(home()).ham, 1);
    }

    // The rows hold paths and expected output; the files themselves are written in errors(), since
    // init() and the test body run anew for each row.
    void errors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<int>("trained");

        const QString good = file(u"good.eml"_s);
        // One bad argument does not stop the others: the good message is trained, the missing one
        // counted as failed, and the exit code 6 reports that something went wrong.
        QTest::newRow("missing file beside a good one")
            << QStringList{u"--learn-spam"_s, file(u"missing.eml"_s), good} << 6
            << summary("spam", 1, 0, 1)
            << "quorvel: " + QFile::encodeName(file(u"missing.eml"_s)) +
                   ": no such file or folder\n"
            << 1;
        QTest::newRow("not a message")
            << QStringList{u"--learn-ham"_s, file(u"notes.txt"_s)} << 6 << summary("ham", 0, 0, 1)
            << "quorvel: " + QFile::encodeName(file(u"notes.txt"_s)) + ": not a mail message\n"
            << 0;
        QTest::newRow("folder that is no maildir")
            << QStringList{u"--learn-spam"_s, file(u"folder"_s)} << 6 << summary("spam", 0, 0, 1)
            << "quorvel: " + QFile::encodeName(file(u"folder"_s)) +
                   ": a folder, but no maildir (it has neither cur/ nor new/)\n"
            << 0;
        // A command without arguments is refused with exit code 2 before any work, so there is no
        // summary on standard output.
        QTest::newRow("no file") << QStringList{u"--learn-spam"_s} << 2 << QByteArray()
                                 << QByteArray(
                                        "quorvel: --learn-spam needs a message file, an mbox "
                                        "file, a maildir folder or - (standard input)\n")
                                 << 0;
        // --score prints no summary, so when its one file is missing, standard output stays empty.
        QTest::newRow("score of a missing file")
            << QStringList{u"--score"_s, file(u"missing.eml"_s)} << 6 << QByteArray()
            << "quorvel: " + QFile::encodeName(file(u"missing.eml"_s)) +
                   ": no such file or folder\n"
            << 0;
    }

    void errors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        QFETCH(int, trained);
        QVERIFY(writeFile(file(u"good.eml"_s), learningMessage(true, 1)));
        QVERIFY(writeFile(file(u"notes.txt"_s), "some notes\n"));
        // The folder exists but holds just "sub", neither cur/ nor new/, as the maildir row needs.
        // The file missing.eml is deliberately never written.
        QVERIFY(QDir().mkpath(file(u"folder/sub"_s)));
        const Run r = run(arguments);
        QCOMPARE(r.exitCode, exitCode);
        QCOMPARE(r.out, out);
        QCOMPARE(r.err, err);
        // With exit code 2 the command did nothing, so no store is looked at.
        if (exitCode != 2) {
            const Classifier::Counts c = countsIn(home());
            // The rows train both as spam and as ham, so the sum is compared. For the --score row
            // it has to be 0.
            QCOMPARE(c.spam + c.ham, trained);
        }
    }

    // --score trains nothing and judges by the thresholds of Config.ini.
    void scores()
    {
        QVERIFY(writeFile(file(u"spam.mbox"_s), mbox(true, 0, 40)));
        QVERIFY(writeFile(file(u"ham.mbox"_s), mbox(false, 0, 40)));
        QCOMPARE(run({u"--learn-spam"_s, file(u"spam.mbox"_s)}).exitCode, 0);
        QCOMPARE(run({u"--learn-ham"_s, file(u"ham.mbox"_s)}).exitCode, 0);
        // Number 100 lies outside the trained 0 to 39, so the two messages scored are not among
        // those learned.
        QVERIFY(writeFile(file(u"new-spam.eml"_s), learningMessage(true, 100)));
        QVERIFY(writeFile(file(u"new-ham.eml"_s), learningMessage(false, 100)));
        const QStringList arguments{u"--score"_s, file(u"new-spam.eml"_s), file(u"new-ham.eml"_s)};

        // A line is the path, a score and a word. The greedy first group takes everything up to
        // the last ": " that fits, so a path that itself contains a colon is still split
        // correctly.
        const QRegularExpression line(u"^(.*): (\\d+) (ham|unsure|spam)$"_s);
        const auto scored = [&](const Run &r) {
            QList<std::pair<int, QString>> out;
            for (const QString &l :
                 QString::fromLocal8Bit(r.out).split(u'\n', Qt::SkipEmptyParts)) {
                const auto m = line.match(l);
                // Lines of another form are dropped here; the size checks below then notice that
                // one is missing.
                if (m.hasMatch())
                    out.append({m.captured(2).toInt(), m.captured(3)});
            }
            return out;
        };
        Run r = run(arguments);
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.err.isEmpty(), r.err.constData());
        QVERIFY2(r.out.startsWith(QFile::encodeName(file(u"new-spam.eml"_s)) + ": "),
                 r.out.constData());
        const auto defaults = scored(r);
        QCOMPARE(defaults.size(), 2);
        // Without a Config.ini the program has to judge as default Thresholds do. The number of
        // the verdict serves as index into words, so their order has to follow that of the
        // verdicts.
        const Thresholds standard;
        const char *words[] = {"ham", "unsure", "spam"};
        for (const auto &[score, word] : defaults)
            QCOMPARE(word, QLatin1String(words[int(standard.classify(score))]));
        // The scores are compared with each other and not with fixed numbers, so the test does not
        // depend on the exact formula.
        QVERIFY2(defaults[0].first > defaults[1].first, r.out.constData());
        QCOMPARE(defaults[1].second, u"ham"_s);
        // Still 40 and 40: scoring two more messages has added nothing to the store.
        const Classifier::Counts c = countsIn(home());
        QCOMPARE(c.spam, 40);
        QCOMPARE(c.ham, 40);

        // Everything below 100 is unsure by these thresholds.
        QVERIFY(writeFile(home() + u"/Config.ini"_s,
                          "[Learning]\r\nLearningUnsure=0\r\nLearningSpam=100\r\n"));
        r = run(arguments);
        const auto custom = scored(r);
        QCOMPARE(custom.size(), 2);
        // The score is the same as before while the word has changed from ham to unsure, so the
        // settings affect the verdict and not the calculation.
        QCOMPARE(custom[1], std::pair(defaults[1].first, u"unsure"_s));
    }

    // A store that cannot be used is moved aside, never written over, and
    // the command says so with its own exit code.
    void unavailableStore()
    {
        // 8192 letters x do not begin with the header of an SQLite database, so the file can't be
        // opened as one.
        const QByteArray damaged(8192, 'x');
        QVERIFY(QDir().mkpath(home() + u"/DB"_s));
        QVERIFY(writeFile(file(u"good.eml"_s), learningMessage(true, 1)));
        for (const QString &command : {u"--learn-spam"_s, u"--score"_s}) {
            // Moved aside by each run: the next one starts a new store.
            QVERIFY(writeFile(home() + u"/DB/Learning.sqlite"_s, damaged));
            const Run r = run({command, file(u"good.eml"_s)});
            QCOMPARE(r.exitCode, 7);
            QVERIFY2(r.err.contains("quorvel: the learning filter's store can't be used: "),
                     r.err.constData());
            QVERIFY(r.out.isEmpty());
        }
        // The damaged files are found by content, whatever names they were given. Both have to be
        // there, so the second one moved aside must not replace the first.
        int kept = 0;
        for (const QFileInfo &f : QDir(home() + u"/DB"_s).entryInfoList(QDir::Files))
            kept += fileBytes(f.filePath()) == damaged ? 1 : 0;
        QCOMPARE(kept, 2);
    }

    // A store its user may not write (as user nobody: root writes every file)
    // is scored from, never trained, and left byte for byte as it was.
    void readOnlyStore()
    {
        if (::geteuid() != 0)
            QSKIP("needs root, to run the program as user nobody");
        // The PATH of the test may lack the sbin folders, so the usual place is tried as well.
        const QString runuser = QStandardPaths::findExecutable(u"runuser"_s).isEmpty()
                                    ? u"/usr/sbin/runuser"_s
                                    : QStandardPaths::findExecutable(u"runuser"_s);
        if (!QFileInfo(runuser).isExecutable())
            QSKIP("needs runuser, to run the program as user nobody");
        QVERIFY(writeFile(file(u"spam.mbox"_s), mbox(true, 0, 5)));
        QCOMPARE(run({u"--learn-spam"_s, file(u"spam.mbox"_s)}).exitCode, 0);
        const QString store = home() + u"/DB/Learning.sqlite"_s;
        // Kept to compare byte for byte at the end, which would also show a change that leaves the
        // counts alone.
        const QByteArray before = fileBytes(store);
        QVERIFY(!before.isEmpty());

        // A QTemporaryDir is open to its owner alone. Without these rights for others, nobody
        // could not reach the home inside it.
        QVERIFY(QFile::setPermissions(m_tmp.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                        QFile::ExeOwner | QFile::ReadOther |
                                                        QFile::ExeOther));
        const QString runDir = m_tmp.filePath(u"run"_s);
        // The colon after the name also sets the group to nobody's own. The mbox is included
        // because the program has to read it as that user.
        QCOMPARE(QProcess::execute(u"chown"_s,
                                   {u"-R"_s, u"nobody:"_s, home(), runDir, file(u"spam.mbox"_s)}),
                 0);
        QVERIFY(QFile::setPermissions(store, QFile::ReadOwner));
        // A read-only file is not enough: in a writable folder the program could still rename the
        // store or put new files beside it.
        QVERIFY(QFile::setPermissions(home() + u"/DB"_s, QFile::ReadOwner | QFile::ExeOwner));
        // Does the work of run() for another user: runuser switches to nobody, and env sets the
        // home and runtime directory for the program itself.
        const auto asNobody = [&](const QString &command) {
            QProcess p;
            p.start(runuser,
                    {u"-u"_s, u"nobody"_s, u"--"_s, u"env"_s, u"QUORVEL_HOME="_s + home(),
                     u"XDG_RUNTIME_DIR="_s + runDir, program(), command, file(u"spam.mbox"_s)});
            p.waitForFinished(60000);
            return Run{p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
        };
        Run r = asNobody(u"--learn-ham"_s);
        // The five messages are in the store as spam, so learning them as ham would change it if
        // it could be written.
        QCOMPARE(r.exitCode, 7);
        QVERIFY2(r.err.startsWith("quorvel: the learning filter's store can't be used: "),
                 r.err.constData());
        QVERIFY(r.out.isEmpty());
        r = asNobody(u"--score"_s);
        QVERIFY2(r.exitCode == 0, r.err.constData());
        // One line of score for each of the five messages: reading the store is enough for this
        // command.
        QCOMPARE(r.out.count('\n'), 5);

        QVERIFY(QFile::setPermissions(home() + u"/DB"_s,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The bytes are compared before countsIn() opens the store, so that this opening can't
        // influence the result.
        QCOMPARE(fileBytes(store), before);
        QCOMPARE(countsIn(home()).spam, 5);
    }

    // With a copy running, it trains, in more than one batch: the command's
    // own home stays untouched, and the running copy's store holds the result
    // after it ends.
    void handedToTheRunningCopy()
    {
        QProcess running;
        QByteArray log;
        QVERIFY2(startRunningCopy(running, log), log.constData());

        // The commands get a home that does not exist. If one of them worked on a store of its
        // own, the folder would appear, and the check further down would fail.
        const QString elsewhere = file(u"elsewhere"_s);
        QVERIFY(writeFile(file(u"spam.mbox"_s), mbox(true, 0, 250)));
        Run r = run({u"--learn-spam"_s, file(u"spam.mbox"_s)}, {}, elsewhere);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, summary("spam", 250, 0, 0));
        r = run({u"--learn-spam"_s, file(u"spam.mbox"_s)}, {}, elsewhere);
        QCOMPARE(r.out, summary("spam", 0, 250, 0));
        // This is message 0 of the mbox, learned as spam just before, now sent through standard
        // input. It moves from spam to ham, so the store should end with 249 and 1.
        r = run({u"--learn-ham"_s, u"-"_s}, learningMessage(true, 0), elsewhere);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, summary("ham", 1, 0, 0));
        r = run({u"--score"_s, file(u"spam.mbox"_s)}, {}, elsewhere);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out.count('\n'), 250);
        QVERIFY(!QFile::exists(elsewhere));

        ::kill(pid_t(running.processId()), SIGTERM);
        // The store is read after the copy has ended, so the counts are those it left on disk.
        QVERIFY(running.waitForFinished(20000));
        QCOMPARE(running.exitCode(), 0);
        const Classifier::Counts c = countsIn(home());
        QCOMPARE(c.spam, 249);
        QCOMPARE(c.ham, 1);
    }

    // The running copy's store is unavailable: the same error as without it.
    void runningCopyWithoutAStore()
    {
        QVERIFY(QDir().mkpath(home() + u"/DB"_s));
        // The damaged store has to be in place before the copy starts, because it is the copy's
        // store and not the command's that is to fail.
        QVERIFY(writeFile(home() + u"/DB/Learning.sqlite"_s, QByteArray(8192, 'x')));
        QProcess running;
        QByteArray log;
        QVERIFY2(startRunningCopy(running, log), log.constData());
        QVERIFY(writeFile(file(u"good.eml"_s), learningMessage(true, 1)));
        const Run r = run({u"--learn-spam"_s, file(u"good.eml"_s)}, {}, file(u"elsewhere"_s));
        ::kill(pid_t(running.processId()), SIGTERM);
        // The copy is ended before the result is checked. A failed QCOMPARE leaves the function at
        // once, and the copy would then still be running.
        QVERIFY(running.waitForFinished(20000));
        QCOMPARE(r.exitCode, 7);
        QVERIFY2(r.err.contains("quorvel: the learning filter's store can't be used: "),
                 r.err.constData());
        // The command must not fall back on a store in its own home when the running copy can't
        // train.
        QVERIFY(!QFile::exists(file(u"elsewhere"_s)));
    }
};

QTEST_GUILESS_MAIN(TestLearnCommands)
#include "tst_learncommands.moc"
