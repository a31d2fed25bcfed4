// SPDX-License-Identifier: GPL-3.0-or-later
// Replays the inputs kept from fuzzing (tests/filtering/data/) through every
// fuzz check; each file is named after what it found.
#include "../../fuzz/FuzzHeaders.h"

#include <QDir>
#include <QFile>
#include <QTest>

// Each file in the data directory becomes one row of replay(), whose bytes are parsed into a fuzz
// input and passed to the unfold, decode and match checks in turn. The default modifiers and the
// table encoding are global, so cleanup() resets them after every row and one input cannot
// influence the next.
class TestFuzzRegressions : public QObject
{
    Q_OBJECT

    static QDir dataDir()
    {
        return QDir(QStringLiteral(QUORVEL_SOURCE_DIR "/tests/filtering/data"));
    }

private Q_SLOTS:
    void cleanup()
    {
        SetDefaultModifiers(RegExpModifiers{});
        SetTableEncoding(0);
    }

    // A missing or empty directory would give replay() no rows, and nothing would be replayed
    // without this failure.
    void dataPresent() { QVERIFY(!dataDir().entryList(QDir::Files).isEmpty()); }

    void replay_data()
    {
        QTest::addColumn<QString>("path");
        for (const QFileInfo &f : dataDir().entryInfoList(QDir::Files, QDir::Name))
            QTest::newRow(qPrintable(f.fileName())) << f.filePath();
    }
    void replay()
    {
        QFETCH(QString, path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const auto in = FuzzHeaders::Input::parse(reinterpret_cast<const uint8_t *>(bytes.data()),
                                                  size_t(bytes.size()));
        for (auto check :
             {FuzzHeaders::checkUnfold, FuzzHeaders::checkDecode, FuzzHeaders::checkMatch}) {
            // A check returns null when it holds, otherwise the text to report.
            const char *failure = check(in);
            QVERIFY2(!failure, failure);
        }
    }
};

QTEST_GUILESS_MAIN(TestFuzzRegressions)
#include "tst_fuzzregressions.moc"
