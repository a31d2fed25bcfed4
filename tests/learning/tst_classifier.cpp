// SPDX-License-Identifier: GPL-3.0-or-later
// The learning filter and its store: it learns, marking twice counts once and
// the other way undoes, what it learned survives a restart and a fold, the
// store stays bounded, and a store that is damaged, newer or read-only is
// never written over.
#include "Classifier.h"
#include "LearningTestUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Drives the classifier against real SQLite stores in temporary folders. The usual path is to
// train, let the classifier go out of scope so its store is closed, alter the file or its
// permissions, then open it again and check the state, the log lines and the bytes on disk. One
// test starts this same program again as another user and hands it the folder and the expected
// score through the environment. A log list given to options() is held by pointer, so it must
// outlive the classifier.
Classifier::Options options(const QString &folder, QByteArrayList *log = nullptr)
{
    Classifier::Options o;
    o.folder = folder;
    if (log)
        o.log = [log](const QByteArray &line) { log->append(line); };
    return o;
}

// Even numbers are spam and odd ones ham, so an even count trains equal halves: 20 messages from 0
// make 10 of each. Each must be new to the store, since a repeated one would not return Trained.
void trainSome(Classifier &c, int count, int first = 0)
{
    for (int i = first; i < first + count; ++i) {
        const bool spam = i % 2 == 0;
        const QByteArray m = learningMessage(spam, i);
        QCOMPARE(c.train(Classifier::messageId(m), m,
                         spam ? Classifier::Label::Spam : Classifier::Label::Ham),
                 Classifier::Result::Trained);
    }
}

// Runs SQL on a store behind the classifier's back.
bool sql(const QString &path, const char *statement)
{
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK &&
              sqlite3_exec(db, statement, nullptr, nullptr, nullptr) == SQLITE_OK;
    // Closed after a failed open too, because SQLite can hand back a handle even then; closing
    // null does nothing.
    sqlite3_close(db);
    return ok;
}

// An ordinary PATH may leave out /usr/sbin, hence the fallback. It is returned unchecked, so
// readOnly tests that the file exists.
QString runuser()
{
    const QString found = QStandardPaths::findExecutable(u"runuser"_s);
    return found.isEmpty() ? u"/usr/sbin/runuser"_s : found;
}

} // namespace

// Qt Test runs each private slot as a test of its own, and calls a slot ending in _data first to
// supply the rows of the test it is named after. Tests share no store: each works in its own
// temporary folder.
class TestClassifier : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void learns()
    {
        QTemporaryDir tmp;
        Classifier c(options(tmp.filePath(u"DB"_s)));
        QCOMPARE(c.state(), Classifier::State::Ready);
        QCOMPARE(c.score(learningMessage(true, 1000)).score, 50); // knows nothing yet
        trainSome(c, 60);
        // Numbers 1001 and 1002 were not among the 60 trained, so the scores must come from the
        // shared vocabulary and not from knowing the message.
        const Verdict spam = c.score(learningMessage(true, 1001));
        const Verdict ham = c.score(learningMessage(false, 1002));
        QVERIFY(spam.scored && ham.scored);
        QVERIFY2(spam.score >= Thresholds().spam, QByteArray::number(spam.score).constData());
        QVERIFY2(ham.score < Thresholds().unsure, QByteArray::number(ham.score).constData());
        QVERIFY(spam.tokens > 20);
        const Classifier::Counts n = c.counts();
        QCOMPARE(n.spam, 30);
        QCOMPARE(n.ham, 30);
        QVERIFY(n.features > 0 && n.storeBytes > 0);
        // Owner-only, as every stored secret.
        QCOMPARE(QFile::permissions(tmp.filePath(u"DB/Learning.sqlite"_s)) & 0x0077, 0);
    }

    // Marking twice counts once; marking the other way undoes the first;
    // untraining brings the weights back. With and without folding each
    // step into the feature table, and across a restart.
    void trainTwiceAndBack_data()
    {
        QTest::addColumn<qint64>("foldBytes");
        QTest::newRow("steps folded at once") << qint64(1);
        // A gibibyte is far more than some twenty short messages can fill, so size never brings on
        // a fold in this row.
        QTest::newRow("steps kept as records") << qint64(1 << 30);
    }
    void trainTwiceAndBack()
    {
        QFETCH(qint64, foldBytes);
        QTemporaryDir tmp;
        Classifier::Options o = options(tmp.filePath(u"DB"_s));
        o.foldBytes = foldBytes;
        const QByteArray probe = learningMessage(true, 500);
        // trainSome also uses number 7, but as ham with the id 7h. This one is 7s, so the store
        // has not seen it before the first mark.
        const QByteArray m = learningMessage(true, 7);
        const QByteArray id = Classifier::messageId(m);
        double before = 0, asSpam = 0;
        {
            // The block ends this classifier before the next one opens the same folder, so what
            // follows rests on what reached the disk.
            Classifier c(o);
            trainSome(c, 20);
            before = c.score(probe).probability;
            QCOMPARE(c.train(id, m, Classifier::Label::Spam), Classifier::Result::Trained);
            asSpam = c.score(probe).probability;
            QVERIFY(asSpam > before);
            QCOMPARE(c.train(id, m, Classifier::Label::Spam), Classifier::Result::AlreadyTrained);
            // A second mark that returned AlreadyTrained but still moved the weights would show
            // here. QCOMPARE allows doubles a tiny relative difference.
            QCOMPARE(c.score(probe).probability, asSpam);
            QCOMPARE(c.counts().spam, 11);
        }
        Classifier c(o); // a restart keeps it all
        QCOMPARE(c.score(probe).probability, asSpam);
        QCOMPARE(c.train(id, m, Classifier::Label::Spam), Classifier::Result::AlreadyTrained);
        // One call both takes back the spam mark and adds the ham one: spam goes from 11 to 10,
        // ham from 10 to 11.
        QCOMPARE(c.train(id, m, Classifier::Label::Ham), Classifier::Result::Trained);
        QCOMPARE(c.counts().spam, 10);
        QCOMPARE(c.counts().ham, 11);
        // Lower than before the message was marked at all: its spam words now count as ham, which
        // is more than the spam mark being gone.
        QVERIFY(c.score(probe).probability < before);
        QCOMPARE(c.untrain(id, m), Classifier::Result::Trained);
        QCOMPARE(c.untrain(id, m), Classifier::Result::NotTrained);
        QCOMPARE(c.counts().spam, 10);
        QCOMPARE(c.counts().ham, 10);
        // Close, not equal: the weights have been through two steps and their undoing, and
        // floating-point rounding may leave a trace.
        QVERIFY(qAbs(c.score(probe).probability - before) < 1e-4);
    }

    // Past its limit the store drops its rarest, oldest features, on disk and
    // in memory alike, and keeps learning.
    void pruned()
    {
        QTemporaryDir tmp;
        Classifier::Options o = options(tmp.filePath(u"DB"_s));
        o.maxFeatures = 300;
        o.foldBytes = 4096;
        {
            Classifier c(o);
            trainSome(c, 80);
            // The limit is not exact at each moment: the test accepts up to 200 features above it,
            // 500 in all.
            QVERIFY2(c.counts().features <= 300 + 200,
                     QByteArray::number(c.counts().features).constData());
            QVERIFY(c.score(learningMessage(true, 900)).score >
                    c.score(learningMessage(false, 901)).score);
        }
        // Opened anew, so the feature count below comes from the store and shows that the disk was
        // pruned too.
        Classifier c(o);
        QCOMPARE(c.state(), Classifier::State::Ready);
        QVERIFY(c.counts().features <= 300 + 200);
        // Dropping features must not drop messages from the totals: all 80 still count.
        QCOMPARE(c.counts().spam + c.counts().ham, 80);
    }

    // A store that fails to open or check is moved aside, byte for byte,
    // with one log line; nothing is learned until it is reset.
    void damaged_data()
    {
        // The word picks the branch in damaged(). The first three rows rewrite the file's bytes;
        // the others use SQL and leave a database that SQLite itself accepts, so the classifier's
        // own checks have to catch them.
        QTest::addColumn<QByteArray>("how");
        QTest::newRow("not a database") << QByteArray("garbage");
        QTest::newRow("truncated") << QByteArray("truncate");
        QTest::newRow("pages overwritten") << QByteArray("scribble");
        QTest::newRow("another program's database") << QByteArray("foreign");
        QTest::newRow("counts disagree") << QByteArray("counts");
        QTest::newRow("a table missing") << QByteArray("table");
        QTest::newRow("a torn step") << QByteArray("torn");
    }
    void damaged()
    {
        QFETCH(QByteArray, how);
        QTemporaryDir tmp;
        const QString folder = tmp.filePath(u"DB"_s);
        const QString path = folder + u"/Learning.sqlite"_s;
        {
            Classifier::Options o = options(folder);
            // Folds the steps at once, so the feature table is filled before the damage is done.
            o.foldBytes = 1;
            Classifier c(o);
            trainSome(c, 30);
        }
        QByteArray bytes = fileBytes(path);
        // Ensures that half the file still includes SQLite's header and that the overwriting from
        // byte 4096 has something to hit.
        QVERIFY(bytes.size() > 8192);
        if (how == "garbage") {
            bytes = QByteArray(50000, 'x');
        } else if (how == "truncate") {
            bytes.truncate(bytes.size() / 2);
        } else if (how == "scribble") {
            // Starting at 4096 spares the header, so the file still passes for a database and the
            // damage lies further in. Every 97th byte changes: 4096 gets 0, 4193 gets 97, the low
            // byte of its offset.
            for (qsizetype i = 4096; i < bytes.size(); i += 97)
                bytes[i] = char(i);
        }
        if (how == "foreign") {
            QVERIFY(sql(path, "PRAGMA application_id = 7"));
        } else if (how == "counts") {
            // Of the 30 messages trained, 15 are spam, so 99 contradicts the messages table.
            QVERIFY(sql(path, "UPDATE counters SET value = 99 WHERE name = 'spam'"));
        } else if (how == "table") {
            QVERIFY(sql(path, "DROP TABLE messages"));
        } else if (how == "torn") {
            QVERIFY(sql(path, "INSERT INTO steps VALUES(1000000, x'0102030405')"));
        } else {
            QVERIFY(writeFile(path, bytes));
        }
        // Read again because the SQL branches changed the file after the first read. These are the
        // bytes the moved file must have.
        bytes = fileBytes(path);

        QByteArrayList log;
        Classifier c(options(folder, &log));
        QCOMPARE(c.state(), Classifier::State::Unavailable);
        QCOMPARE(log.size(), 1);
        QVERIFY2(log.first().contains("moved aside"), log.first().constData());
        const QStringList aside = QDir(folder).entryList({u"Learning.sqlite.damaged-*"_s});
        QCOMPARE(aside.size(), 1);
        QCOMPARE(fileBytes(folder + u'/' + aside.first()), bytes);
        QVERIFY(!QFile::exists(path));
        QVERIFY(!c.score(learningMessage(true, 1)).scored);
        const QByteArray m = learningMessage(true, 2);
        QCOMPARE(c.train(Classifier::messageId(m), m, Classifier::Label::Spam),
                 Classifier::Result::Failed);
        // The failed training must not have started a new store where the damaged one was.
        QVERIFY(!QFile::exists(path));

        QVERIFY(c.reset());
        QCOMPARE(c.state(), Classifier::State::Ready);
        QCOMPARE(c.train(Classifier::messageId(m), m, Classifier::Label::Spam),
                 Classifier::Result::Trained);
        // Just the message trained after the reset: neither the failed attempt nor the old store's
        // 30 messages carry over.
        QCOMPARE(c.counts().spam, 1);
        // The reset starts a new store but leaves the damaged copy in place, and adds no log line.
        QCOMPARE(fileBytes(folder + u'/' + aside.first()), bytes);
        QCOMPARE(log.size(), 1);
    }

    // A FIFO or a folder in the store's place is left as it is: learning is
    // off, and nothing waits on it.
    void notARegularFile_data()
    {
        QTest::addColumn<bool>("fifo");
        QTest::newRow("FIFO") << true;
        QTest::newRow("folder") << false;
    }
    void notARegularFile()
    {
        QFETCH(bool, fifo);
        QTemporaryDir tmp;
        const QString folder = tmp.filePath(u"DB"_s);
        const QString path = folder + u"/Learning.sqlite"_s;
        QVERIFY(QDir().mkpath(folder));
        if (fifo)
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else
            QVERIFY(QDir().mkpath(path));
        QByteArrayList log;
        // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so
        // a classifier that opened it that way would hang the test.
        Classifier c(options(folder, &log));
        QCOMPARE(c.state(), Classifier::State::Unavailable);
        QCOMPARE(log.size(), 1);
        QVERIFY2(log.first().contains("not a regular file"), log.first().constData());
        const QByteArray m = learningMessage(true, 1);
        QVERIFY(!c.score(m).scored);
        // QDir::System is needed for the FIFO to be listed at all. The single name also shows that
        // nothing was moved aside or created next to it.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{u"Learning.sqlite"_s});
    }

    // A store written by a newer version is kept as it is, not moved.
    void newerVersion()
    {
        QTemporaryDir tmp;
        const QString folder = tmp.filePath(u"DB"_s);
        const QString path = folder + u"/Learning.sqlite"_s;
        {
            Classifier c(options(folder));
            trainSome(c, 4);
        }
        QVERIFY(sql(path, "PRAGMA user_version = 99"));
        // Taken after the version was raised, so the comparison below covers just what the
        // classifier does on opening.
        const QByteArray bytes = fileBytes(path);
        QByteArrayList log;
        Classifier c(options(folder, &log));
        QCOMPARE(c.state(), Classifier::State::Unavailable);
        QCOMPARE(log.size(), 1);
        QVERIFY2(log.first().contains("newer version"), log.first().constData());
        QCOMPARE(fileBytes(path), bytes);
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{u"Learning.sqlite"_s});
    }

    // File modes mean nothing to root: storeAsNobody runs as user nobody. A
    // store it may read but not write is scored from and never changed; one
    // it may not read is neither moved nor written.
    void readOnly()
    {
        // Root is needed both to give the stores to nobody and to start a process as that user.
        if (::geteuid() != 0)
            QSKIP("needs root, to run as user nobody");
        if (!QFile::exists(runuser()))
            QSKIP("needs runuser, to run as user nobody");
        QTemporaryDir tmp;
        // QTemporaryDir gives access to its owner alone. Execute permission for others lets nobody
        // reach the two folders by name, without listing their parent.
        QVERIFY(QFile::setPermissions(tmp.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                      QFile::ExeOwner | QFile::ExeOther));
        double expected = 0;
        // Both stores learn the same 20 messages, so one expected probability serves, whichever
        // was trained last.
        for (const QString &name : {u"readable"_s, u"unreadable"_s}) {
            const QString folder = tmp.filePath(name);
            Classifier c(options(folder));
            trainSome(c, 20);
            expected = c.score(learningMessage(true, 77)).probability;
        }
        // Once nobody owns the files, the owner bits set below are the ones that bind the child.
        QCOMPARE(QProcess::execute(u"chown"_s, {u"-R"_s, u"nobody:"_s, tmp.filePath(u"readable"_s),
                                                tmp.filePath(u"unreadable"_s)}),
                 0);
        const QString readable = tmp.filePath(u"readable/Learning.sqlite"_s);
        const QString unreadable = tmp.filePath(u"unreadable/Learning.sqlite"_s);
        QVERIFY(QFile::setPermissions(readable, QFile::ReadOwner));
        // Without write permission on the folder, the child can neither rename the store nor put a
        // journal beside it.
        QVERIFY(
            QFile::setPermissions(tmp.filePath(u"readable"_s), QFile::ReadOwner | QFile::ExeOwner));
        // Nothing here takes away write access to this store's folder, so leaving the file in
        // place is up to the classifier.
        QVERIFY(QFile::setPermissions(unreadable, QFile::WriteOwner));
        const QByteArray readableBytes = fileBytes(readable);
        const QByteArray unreadableBytes = fileBytes(unreadable);

        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The variables go through env on the command line, so they reach the test whatever
        // runuser does with the environment. Seventeen significant digits are enough to read back
        // the same double.
        child.start(runuser(), {u"-u"_s, u"nobody"_s, u"--"_s, u"env"_s,
                                u"QUORVEL_LEARNING_HOME="_s + tmp.path(),
                                u"QUORVEL_LEARNING_SCORE="_s + QString::number(expected, 'g', 17),
                                QCoreApplication::applicationFilePath(), u"storeAsNobody"_s});
        QVERIFY(child.waitForFinished(120000));
        const QByteArray out = child.readAll();
        // The exit code is not enough: storeAsNobody skips itself when its variable is missing,
        // and a skipped test also exits with 0. The PASS line proves that it ran.
        QVERIFY2(child.exitCode() == 0 && out.contains("PASS   : TestClassifier::storeAsNobody"),
                 out.constData());
        QCOMPARE(fileBytes(readable), readableBytes);
        QCOMPARE(fileBytes(unreadable), unreadableBytes);
        // Hidden files are listed too, so leftovers under a dotted name would be noticed.
        QCOMPARE(QDir(tmp.filePath(u"readable"_s)).entryList(QDir::Files | QDir::Hidden),
                 QStringList{u"Learning.sqlite"_s});
        QCOMPARE(QDir(tmp.filePath(u"unreadable"_s)).entryList(QDir::Files | QDir::Hidden),
                 QStringList{u"Learning.sqlite"_s});
    }

    // The part of readOnly that runs as nobody.
    void storeAsNobody()
    {
        // In an ordinary run of the whole program the variable is unset and this test skips
        // itself.
        const QString home = qEnvironmentVariable("QUORVEL_LEARNING_HOME");
        if (home.isEmpty())
            QSKIP("run by readOnly as user nobody");
        QByteArrayList log;
        Classifier c(options(home + u"/readable"_s, &log));
        QVERIFY2(c.state() == Classifier::State::ReadOnly, log.join().constData());
        QCOMPARE(log.size(), 1);
        QVERIFY2(log.first().contains("read-only"), log.first().constData());
        const Verdict v = c.score(learningMessage(true, 77));
        QVERIFY(v.scored);
        QCOMPARE(v.probability, qEnvironmentVariable("QUORVEL_LEARNING_SCORE").toDouble());
        const QByteArray m = learningMessage(false, 3);
        // Ham 3 is among the messages already trained as ham, yet the answer is Failed and not
        // AlreadyTrained: a read-only store refuses training either way.
        QCOMPARE(c.train(Classifier::messageId(m), m, Classifier::Label::Ham),
                 Classifier::Result::Failed);
        QCOMPARE(c.counts().spam, 10);

        // Both classifiers write to the same list, so it is emptied for the count below to cover
        // the second one alone.
        log.clear();
        Classifier u(options(home + u"/unreadable"_s, &log));
        QCOMPARE(u.state(), Classifier::State::Unavailable);
        QCOMPARE(log.size(), 1);
        QVERIFY2(!log.first().contains("moved aside"), log.first().constData());
        QVERIFY(!u.score(m).scored);
    }
};

// Runs the tests without a GUI, and takes test names as arguments, which is how readOnly runs
// storeAsNobody alone.
QTEST_GUILESS_MAIN(TestClassifier)
#include "tst_classifier.moc"
