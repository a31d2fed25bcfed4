// SPDX-License-Identifier: GPL-3.0-or-later
// Replays the filter-file fuzz inputs (fuzz/seeds-filters/ and kept findings)
// through the fuzz target's checks: load, save, load again, evaluate.
#include "../../fuzz/FuzzFilterFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

class TestFilterFilesRegressions : public QObject
{
    Q_OBJECT

    static QDir seedDir() { return QDir(QStringLiteral(QUORVEL_SOURCE_DIR "/fuzz/seeds-filters")); }

private Q_SLOTS:
    void seedsPresent() { QVERIFY(!seedDir().entryList(QDir::Files).isEmpty()); }

    void replay_data()
    {
        QTest::addColumn<QString>("path");
        for (const QFileInfo &f : seedDir().entryInfoList(QDir::Files, QDir::Name))
            QTest::newRow(qPrintable(f.fileName())) << f.filePath();
    }
    void replay()
    {
        QFETCH(QString, path);
        QTemporaryDir dir;
        const char *failure = FuzzFilterFiles::check(FuzzFilterFiles::readFile(path), dir.path());
        QVERIFY2(!failure, failure);
    }
};

QTEST_GUILESS_MAIN(TestFilterFilesRegressions)
#include "tst_filterfilesregressions.moc"
