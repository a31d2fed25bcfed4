// SPDX-License-Identifier: GPL-3.0-or-later
// A switch of language while a worker thread writes Connector and RBL lines:
// every line is whole in one language, and once the switch is done the next
// lines are in the new one.
#include "DnsServers.h"
#include "LanguageFile.h"
#include "Logs.h"
#include "TestFiles.h"
#include "Translation.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Each translated value starts with the language's name, so a log line shows which file it came
// from. The part before "=" is the untranslated text used for lookup. The second value has to keep
// its %d, which is filled with 1 for the single nameserver in the test.
QByteArray languageFile(const QByteArray &name)
{
    return "[Language]\r\nLang=" + name +
           "\r\n[DataModule_Messages]\r\nStart checking mail=" + name +
           " start checking mail\r\n[Other_Messages]\r\nFound %d DNS servers:=" + name +
           " found %d DNS servers\r\n";
}

} // namespace

class TestLanguageSwitch : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void switchWhileLogging()
    {
        QTemporaryDir home;
        writeFile(home.filePath(u"Alpha.lng"_s), languageFile("Alpha"));
        writeFile(home.filePath(u"Beta.lng"_s), languageFile("Beta"));
        const QString conf = home.filePath(u"resolv.conf"_s);
        // One nameserver makes each scan write exactly two RBL lines, the count and then the
        // address; the indexes used below depend on that.
        writeFile(conf, "nameserver 192.0.2.53\n");
        const QString win = home.filePath(u"WinDNS.db"_s);

        LanguageState &state = LanguageState::instance();
        state.start({home.path()}, home.path(), u"Alpha.lng"_s);
        QCOMPARE(state.fileName(), u"Alpha.lng"_s);
        Logs logs;
        // The comparisons by count and position need every record kept, however many iterations
        // the worker runs.
        logs.setLimit(std::nullopt);

        constexpr int kBefore = 50;
        constexpr int kAfter = 50;
        std::atomic<bool> switched{false};
        std::atomic<bool> stop{false};
        std::atomic<int> iterations{0};
        std::atomic<int> afterSwitch{0};
        std::vector<bool> seen; // per iteration: the switch was done before it began
        std::thread worker([&] {
            DnsServerLists lists(logs);
            while (!stop.load()) {
                // Read before either line is written: true then means the switch had finished, so
                // both lines must be Beta. Read afterwards, it could blame an Alpha line written
                // just before the switch. With false, either language is allowed, even a different
                // one for each line.
                const bool done = switched.load();
                seen.push_back(done);
                logs.write(LogKind::Connector, "<home>:", TrDataModule("Start checking mail"));
                lists.scanSystemServers(conf, win);
                // Counted only after both lines are out, so 50 iterations stand for 50 complete
                // pairs written before the switch begins.
                ++iterations;
                if (done)
                    ++afterSwitch;
            }
        });
        while (iterations.load() < kBefore)
            std::this_thread::yield();
        QVERIFY(state.SetLangFile(home.filePath(u"Beta.lng"_s)));
        // Set only once SetLangFile has returned, as the worker takes it as proof that the new
        // language is in force.
        switched.store(true);
        while (afterSwitch.load() < kAfter)
            std::this_thread::yield();
        stop.store(true);
        // The vector has no lock of its own, so it is read only after the worker has ended.
        worker.join();

        const QList<QByteArray> connector = logs.records(LogKind::Connector);
        const QList<QByteArray> rbl = logs.records(LogKind::RBL);
        QCOMPARE(connector.size(), qsizetype(seen.size()));
        QCOMPARE(rbl.size(), qsizetype(2 * seen.size()));
        int alpha = 0;
        for (size_t i = 0; i < seen.size(); ++i) {
            const QByteArray &c = connector[qsizetype(i)];
            // Iteration 3, for example, has Connector record 3 and RBL records 6 and 7.
            const QByteArray &r = rbl[qsizetype(2 * i)];
            const bool cAlpha = c.endsWith("<home>: Alpha start checking mail");
            const bool cBeta = c.endsWith("<home>: Beta start checking mail");
            const bool rAlpha = r.endsWith("Alpha found 1 DNS servers");
            const bool rBeta = r.endsWith("Beta found 1 DNS servers");
            QVERIFY2(cAlpha || cBeta, c.constData());
            QVERIFY2(rAlpha || rBeta, r.constData());
            QVERIFY(rbl[qsizetype(2 * i + 1)].endsWith("192.0.2.53"));
            if (seen[i]) {
                QVERIFY2(cBeta && rBeta, (c + " / " + r).constData());
            }
            alpha += cAlpha ? 1 : 0;
        }
        // The wait before the switch guarantees this many Alpha lines; fewer would mean the test
        // never saw the old language in use.
        QVERIFY(alpha >= kBefore);
        // The language state is one shared instance, so it is put back to no language, where a
        // text translates to itself.
        state.start({}, home.path(), QString());
        QCOMPARE(TrDataModule("Start checking mail"), QByteArray("Start checking mail"));
    }
};

QTEST_GUILESS_MAIN(TestLanguageSwitch)
#include "tst_languageswitch.moc"
