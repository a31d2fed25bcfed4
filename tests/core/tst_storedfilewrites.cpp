// SPDX-License-Identifier: GPL-3.0-or-later
// The one way stored files are replaced: unchanged bytes leave the file alone,
// a file unread at start or a folder in the way is never replaced, and a
// failed load is reported once. (Read-only files need an unprivileged user:
// see tests/app/tst_storedfiles.)
#include "StoredFiles.h"
#include "TMyBigIni.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
}

// Inode and modification time: a rename or a write changes one of them.
QPair<qint64, qint64> stamp(const QString &path)
{
    struct stat st
    {
    };
    // A path with nothing there gives the pair -1, -1. A path that is missing before and after a
    // failed save therefore compares as unchanged.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {-1, -1};
    // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005. Whole seconds alone
    // would miss a rewrite made within the same second.
    return {qint64(st.st_ino), qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// What stands at the path before a save. The values travel through the test table as int, hence
// the int() casts in the rows and the int parameter of prepare().
enum Before
{
    Missing,
    SameBytes,
    OtherBytes,
    // The file is on disk with readable old bytes; only the mark set through markUnreadable()
    // makes it count as unread. That is why the row can still compare its contents afterwards.
    UnreadAtStart,
    Folder,
    NoFolder // the folder it goes into is missing: the write itself fails
};

} // namespace

// QTest carries column values in a QVariant, so these types must be declared as metatypes before
// addColumn() and QFETCH name them, and outside any namespace.
Q_DECLARE_METATYPE(StoredFiles::Outcome)
Q_DECLARE_METATYPE(StoredFiles::Reporting)
Q_DECLARE_METATYPE(StoredFiles::Flush)

class TestStoredFileWrites : public QObject
{
    Q_OBJECT

    QList<QByteArray> m_reports;

    // Missing and NoFolder match no branch: for them the path is left empty on purpose. A failed
    // QVERIFY here returns from this helper alone; the test is marked failed but save() carries
    // on.
    void prepare(const QString &path, int before)
    {
        if (before == SameBytes)
            writeFile(path, "new\r\n");
        if (before == OtherBytes || before == UnreadAtStart)
            writeFile(path, "old\r\n");
        // The mark comes after the file is written, and it already calls the reporter. This is the
        // one report that the "unread at start" rows count.
        if (before == UnreadAtStart)
            StoredFiles::markUnreadable(path, QStringLiteral("Permission denied"));
        // Making a folder inside the path makes the path itself a folder, and one that is not
        // empty, so a plain rmdir could not clear it away.
        if (before == Folder)
            QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
    }

private Q_SLOTS:
    // Marks and the reporter live in StoredFiles between calls, so they are reset before each row.
    // Without that, a mark or a report from an earlier row would spoil the counts of the next.
    void init()
    {
        StoredFiles::reset();
        m_reports.clear();
        StoredFiles::setReporter([this](const QByteArray &line) { m_reports.append(line); });
    }

    // The reporter holds a pointer to this test object, so it is taken out again and can't be
    // called after the object is gone.
    void cleanup() { StoredFiles::setReporter({}); }

    void save_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<bool>("throughReadyFile");
        QTest::addColumn<StoredFiles::Outcome>("outcome");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<int>("reports");
        using O = StoredFiles::Outcome;
        // Both ways of saving get the same six rows with the same expectations, twelve in all, so
        // write() and replaceWith() must agree on outcome, contents and number of reports.
        for (const bool ready : {false, true}) {
            const char *how = ready ? "renamed" : "written";
            QTest::addRow("missing, %s", how)
                << int(Missing) << ready << O::Written << QByteArray("new\r\n") << 0;
            QTest::addRow("same bytes, %s", how)
                << int(SameBytes) << ready << O::Unchanged << QByteArray("new\r\n") << 0;
            QTest::addRow("other bytes, %s", how)
                << int(OtherBytes) << ready << O::Written << QByteArray("new\r\n") << 0;
            // Its load already said so; the refused save adds nothing.
            QTest::addRow("unread at start, %s", how)
                << int(UnreadAtStart) << ready << O::Refused << QByteArray("old\r\n") << 1;
            QTest::addRow("folder in the way, %s", how)
                << int(Folder) << ready << O::Refused << QByteArray("<none>") << 1;
            QTest::addRow("no folder, %s", how)
                << int(NoFolder) << ready << O::Failed << QByteArray("<none>") << 1;
        }
    }

    void save()
    {
        QFETCH(int, before);
        QFETCH(bool, throughReadyFile);
        QFETCH(StoredFiles::Outcome, outcome);
        QFETCH(QByteArray, after);
        QFETCH(int, reports);
        QTemporaryDir dir;
        // The folder "Missing" is not created anywhere, so here the target has no parent folder,
        // while the ready file below still has one.
        const QString path = dir.filePath(before == NoFolder ? QStringLiteral("Missing/List.db")
                                                             : QStringLiteral("List.db"));
        prepare(path, before);
        // Taken after prepare() and before the save, so a difference later can come only from the
        // save itself.
        const auto was = stamp(path);

        StoredFiles::Outcome got;
        QString error;
        if (throughReadyFile) {
            const QString ready = dir.filePath(QStringLiteral("List.db.ready"));
            writeFile(ready, "new\r\n");
            got = StoredFiles::replaceWith(path, ready, &error);
            QVERIFY(!QFile::exists(ready)); // renamed or dropped, never left behind
        } else {
            // The empty permissions ask for no particular mode, so the bytes alone decide between
            // Written and Unchanged.
            got = StoredFiles::write(path, "new\r\n", {}, &error);
        }
        QCOMPARE(got, outcome);
        QCOMPARE(readAll(path), after);
        QCOMPARE(m_reports.size(), reports);
        // Both sides are bool: the error text must be empty for Written and Unchanged, and filled
        // in for Refused and Failed.
        QCOMPARE(error.isEmpty(), outcome == StoredFiles::Outcome::Written ||
                                      outcome == StoredFiles::Outcome::Unchanged);
        // Equal contents don't prove that a file was left alone, since the same bytes may have
        // been written again. The inode and time show it. A Written row is left out, as its stamp
        // is meant to change.
        if (outcome != StoredFiles::Outcome::Written)
            QCOMPARE(stamp(path), was);
        // Failed is no lasting refusal: with the folder missing the path may still be replaced
        // later. Only the marked file and the folder in the way answer false.
        QCOMPARE(StoredFiles::mayReplace(path), outcome != StoredFiles::Outcome::Refused);
    }

    // Two marks, a refused write and a refused check all concern one file, and together they must
    // give a single report.
    void unreadFileReportedOnce()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Filters.db"));
        writeFile(path, "[Filter0]\r\n");
        StoredFiles::markUnreadable(path, QStringLiteral("Permission denied"));
        // The same file under another spelling is the same file.
        StoredFiles::markUnreadable(dir.path() + QStringLiteral("/./Filters.db"),
                                    QStringLiteral("Permission denied"));
        QCOMPARE(StoredFiles::write(path, "other"), StoredFiles::Outcome::Refused);
        QVERIFY(!StoredFiles::checkReplace(path));
        QCOMPARE(m_reports.size(), 1);
        QVERIFY(m_reports.first().startsWith("Can't read " + QFile::encodeName(path) +
                                             ": Permission denied"));
        // The file was readable all along and only the mark blocked it, so once reset() drops the
        // mark the same write goes through.
        StoredFiles::reset();
        QCOMPARE(StoredFiles::write(path, "other"), StoredFiles::Outcome::Written);
    }

    void permissionsAskedForAreMadeSo()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Config.ini"));
        writeFile(path, "[A]\r\n");
        // Group and others get read access explicitly, so the starting mode doesn't depend on the
        // umask of whoever runs the test.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner |
                                                QFile::ReadGroup | QFile::ReadOther));
        const QFileDevice::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
        // Same bytes, but readable by others: rewritten owner-only.
        QCOMPARE(StoredFiles::write(path, "[A]\r\n", ownerOnly), StoredFiles::Outcome::Written);
        // QFile::permissions() also reports what the current user may do, in the 0x0700 bits. The
        // mask drops those: read and write for the owner may come back as 0x6600, and 0x6600 &
        // 0x7077 is 0x6000, which equals ownerOnly.
        QCOMPARE(QFile::permissions(path) & 0x7077, ownerOnly);
        QCOMPARE(StoredFiles::write(path, "[A]\r\n", ownerOnly), StoredFiles::Outcome::Unchanged);
    }

    // A caller with its own way of telling (a message box, the logger itself)
    // gets the reason and nothing goes to the reporter.
    void replaceTellsWhomItIsAsked_data()
    {
        QTest::addColumn<StoredFiles::Reporting>("reporting");
        QTest::addColumn<StoredFiles::Flush>("flush");
        QTest::addColumn<int>("reports");
        QTest::newRow("reporter") << StoredFiles::Reporting::ToReporter
                                  << StoredFiles::Flush::ToDisk << 1;
        QTest::newRow("caller") << StoredFiles::Reporting::ByCaller << StoredFiles::Flush::ToDisk
                                << 0;
        QTest::newRow("caller, flushed later")
            << StoredFiles::Reporting::ByCaller << StoredFiles::Flush::Later << 0;
    }

    // The same call meets a folder, then a FIFO, then a free path. Only what stands at the path
    // changes, so the outcome must follow from that and not from earlier refusals.
    void replaceTellsWhomItIsAsked()
    {
        QFETCH(StoredFiles::Reporting, reporting);
        QFETCH(StoredFiles::Flush, flush);
        QFETCH(int, reports);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("LogClient.log"));
        StoredFiles::WriteOptions options;
        options.reporting = reporting;
        options.flush = flush;
        QVERIFY(QDir().mkpath(path));
        StoredFiles::WriteResult r = StoredFiles::replace(path, "text\r\n", options);
        QCOMPARE(r.outcome, StoredFiles::Outcome::Refused);
        QVERIFY(!r.ok());
        QCOMPARE(r.why, QStringLiteral("it is a folder"));
        QCOMPARE(m_reports.size(), reports);
        // A FIFO in the file's place is refused, and left as it is.
        QVERIFY(QDir().rmdir(path));
        // Opening a FIFO for reading blocks until a writer comes, so a replace() that simply
        // opened the old file to compare it would hang here.
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        r = StoredFiles::replace(path, "text\r\n", options);
        QCOMPARE(r.outcome, StoredFiles::Outcome::Refused);
        QCOMPARE(r.why, QStringLiteral("it is not a regular file"));
        QVERIFY(!QFileInfo(path).isFile() && QFileInfo::exists(path));
        // The second refusal has another reason and is told again: two reports in the "reporter"
        // row, and 2 * 0 = 0 in the two "caller" rows.
        QCOMPARE(m_reports.size(), 2 * reports);
        QVERIFY(QFile::remove(path));
        r = StoredFiles::replace(path, "text\r\n", options);
        QCOMPARE(r.outcome, StoredFiles::Outcome::Written);
        QVERIFY(r.ok() && r.why.isEmpty());
        QCOMPARE(readAll(path), QByteArray("text\r\n"));
        // Hidden files are listed too, so a leftover temporary file would show up even under a
        // name starting with a dot.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("LogClient.log")});
    }

    // Written beside and renamed without a flush to disk: a new file is
    // owner-only, a replaced one keeps its mode unless one is asked for.
    void replaceFlushedLaterKeepsTheMode()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("LogServer.log"));
        StoredFiles::WriteOptions options;
        options.flush = StoredFiles::Flush::Later;
        QCOMPARE(StoredFiles::replace(path, "one\r\n", options).outcome,
                 StoredFiles::Outcome::Written);
        QCOMPARE(QFile::permissions(path) & 0x7077, QFile::ReadOwner | QFile::WriteOwner);
        // Group read makes this mode differ from the owner-only mode of a new file, so the check
        // below can tell a kept mode from a default one.
        const QFileDevice::Permissions shared =
            QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
        QVERIFY(QFile::setPermissions(path, shared));
        QCOMPARE(StoredFiles::replace(path, "two\r\n", options).outcome,
                 StoredFiles::Outcome::Written);
        QCOMPARE(readAll(path), QByteArray("two\r\n"));
        QCOMPARE(QFile::permissions(path) & 0x7077, shared);
        QCOMPARE(StoredFiles::replace(path, "two\r\n", options).outcome,
                 StoredFiles::Outcome::Unchanged);
        // The bytes stay "two" and only the mode asked for differs, which is enough for Written.
        // The option stays set for the last call below.
        options.permissions = QFile::ReadOwner | QFile::WriteOwner;
        QCOMPARE(StoredFiles::replace(path, "two\r\n", options).outcome,
                 StoredFiles::Outcome::Written);
        QCOMPARE(QFile::permissions(path) & 0x7077, options.permissions);
        QVERIFY(!QFile::exists(path + QStringLiteral(".tmp")));
        // Into a folder that is missing: failed, with the reason, reported.
        const QString lost = dir.filePath(QStringLiteral("Missing/LogServer.log"));
        const StoredFiles::WriteResult failed = StoredFiles::replace(lost, "one\r\n", options);
        QCOMPARE(failed.outcome, StoredFiles::Outcome::Failed);
        QVERIFY(!failed.why.isEmpty());
        // The options never set a reporting choice, so this is the default at work. The successful
        // calls before it added no report.
        QCOMPARE(m_reports.size(), 1);
        QVERIFY(!QFileInfo::exists(lost));
    }

    // Loaders open sectioned files for reading only: a file the user made
    // read-only still loads, and nothing can change it through that object.
    void readOnlySectionedFileRefusesWrites()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Filters.db"));
        const QByteArray text = "[Filter0]\r\nName=a\r\n[Filter1]\r\nName=b\r\n";
        writeFile(path, text);
        {
            // The inner block destroys the object before the file is read again, so a write-back
            // at destruction would be noticed as well.
            TMyBigIni ini(path, TMyBigIni::OpenMode::ReadOnly);
            QCOMPARE(ini.ReadString("Filter1", "Name", {}), QByteArray("b"));
            QCOMPARE(ini.WriteString("Filter0", "Name", "c").outcome,
                     StoredFiles::Outcome::Refused);
            QCOMPARE(ini.EraseSection("Filter0").outcome, StoredFiles::Outcome::Refused);
            // The refused write must not reach the cached section either: the old value is still
            // the one read.
            QCOMPARE(ini.ReadString("Filter0", "Name", {}), QByteArray("a"));
        }
        QCOMPARE(readAll(path), text);
    }
};

QTEST_GUILESS_MAIN(TestStoredFileWrites)
#include "tst_storedfilewrites.moc"
