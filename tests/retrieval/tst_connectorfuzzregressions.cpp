// SPDX-License-Identifier: GPL-3.0-or-later
// Replays the connector session fuzz inputs (fuzz/seeds-connector/: seeds and
// kept findings, each named after what it found or covers) through the fuzz
// target's checks: whole checks driven by the server bytes, split as written.
#include "../../fuzz/FuzzConnector.h"
#include "ConnectorParts.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

class TestConnectorFuzzRegressions : public QObject
{
    Q_OBJECT

    static QDir seedDir()
    {
        return QDir(QStringLiteral(QUORVEL_SOURCE_DIR "/fuzz/seeds-connector"));
    }

    static QByteArray read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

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
        const QByteArray bytes = read(path);
        QVERIFY(!bytes.isEmpty());
        QTemporaryDir dir;
        const char *failure = FuzzConnector::check(reinterpret_cast<const uint8_t *>(bytes.data()),
                                                   size_t(bytes.size()), dir.path());
        QVERIFY2(!failure, failure);
    }

    // A body whose terminator never comes stays in a temporary file until the
    // disconnect, which must remove it.
    void unfinishedBodyLeavesNoFile()
    {
        QByteArray in("\0\0", 2);
        in += "+OK hi\r\n+OK\r\n+OK\r\n+OK 1 10\r\n+OK\r\n1 a\r\n.\r\n+OK\r\n1 10\r\n.\r\n"
              "+OK\r\nX: y\r\n\r\n.\r\n+OK\r\nX: y\r\n\r\nbody without end";
        QTemporaryDir dir;
        const char *failure = FuzzConnector::check(reinterpret_cast<const uint8_t *>(in.data()),
                                                   size_t(in.size()), dir.path());
        QVERIFY2(!failure, failure);
    }

    // What the checks look at can be caught.
    void checksCanFail()
    {
        LocalConnectorParts parts;
        FuzzConnector::Env env{parts.shared()};
        env.send("USER a\r\n");
        QVERIFY(!env.fault);
        env.send("USER a\r\nPASS b\r\n");
        QVERIFY(env.fault);
        QVERIFY(!FuzzConnector::knownCommand("XTND XMIT"));
        QVERIFY(!FuzzConnector::knownCommand(""));
        QVERIFY(FuzzConnector::knownCommand("TOP 1 0"));
        QVERIFY(FuzzConnector::knownCommand("QUIT"));
        QTemporaryDir dir;
        QVERIFY(FuzzConnector::temporaryFiles(dir.path()).isEmpty());
        QFile f(dir.filePath(QStringLiteral("QVLab12cd")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QCOMPARE(FuzzConnector::temporaryFiles(dir.path()),
                 QStringList{f.fileName().section(u'/', -1)});
    }
};

QTEST_GUILESS_MAIN(TestConnectorFuzzRegressions)
#include "tst_connectorfuzzregressions.moc"
