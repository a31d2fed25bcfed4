// SPDX-License-Identifier: GPL-3.0-or-later
// What the log window is given of the RBL zones and the DNS cache: read from
// the parts it is handed, never from the process's.
#include "DnsParts.h"
#include "RblStatistics.h"

#include <QTest>

namespace {
RBLServerInfo zone(const QByteArray &name, bool enabled, QList<int> aTimes, int errors)
{
    RBLServerInfo z;
    z.name = name;
    z.server = name.toLower() + ".zone.test";
    z.enabled = enabled;
    for (int ms : aTimes)
        z.statistics->addA(ms);
    for (int i = 0; i < errors; ++i)
        z.statistics->addError();
    return z;
}
} // namespace

class TestRblStatistics : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The enabled zones in list order with their figures; a suspension shows
    // only while the zones' tests are on.
    void enabledZones_data()
    {
        QTest::addColumn<bool>("tested");
        QTest::newRow("tests on") << true;
        QTest::newRow("tests off") << false;
    }
    void enabledZones()
    {
        QFETCH(bool, tested);
        DnsParts dns;
        dns.settings.RBLHealthCheck = tested;
        dns.zones.replace({zone("Gamma", true, {}, 0), zone("Beta", false, {5}, 1),
                           zone("Alpha", true, {10, 20}, 3)});
        dns.health.set("alpha.zone.test", {true, "lists 127.0.0.1"});
        const QList<RblZoneFigures> zones = RblStatistics::enabledZones(dns.shared());
        QCOMPARE(zones.size(), 2);
        QCOMPARE(zones[0].name, QByteArray("Gamma"));
        QCOMPARE(zones[0].averageA, -1.0);
        QCOMPARE(zones[0].suspended, QByteArray());
        QCOMPARE(zones[1].name, QByteArray("Alpha"));
        QCOMPARE(zones[1].averageA, 15.0);
        QCOMPARE(zones[1].errors, qint64(3));
        QCOMPARE(zones[1].suspended, tested ? QByteArray("lists 127.0.0.1") : QByteArray());

        RblStatistics::reset(dns.shared());
        const QList<RblZoneFigures> after = RblStatistics::enabledZones(dns.shared());
        QCOMPARE(after[1].averageA, -1.0);
        QCOMPARE(after[1].errors, qint64(0));
    }

    // The cache's counters while it is used, nothing while it is not.
    void cache()
    {
        DnsParts dns;
        dns.settings.DNSCacheUse = false;
        QVERIFY(!RblStatistics::cache(dns.shared()));
        dns.settings.DNSCacheUse = true;
        QVERIFY(dns.cache.add("2.0.0.127.a.zone.test", "0Listed"));
        QVERIFY(dns.cache.lookup("2.0.0.127.a.zone.test"));
        QVERIFY(!dns.cache.lookup("3.0.0.127.a.zone.test"));
        const std::optional<DnsCacheFigures> figures = RblStatistics::cache(dns.shared());
        QVERIFY(figures);
        QCOMPARE(figures->records, 1);
        QCOMPARE(figures->hits, 1);
        QCOMPARE(figures->misses, 1);
    }
};

QTEST_GUILESS_MAIN(TestRblStatistics)
#include "tst_rblstatistics.moc"
