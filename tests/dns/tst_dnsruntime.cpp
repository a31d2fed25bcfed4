// SPDX-License-Identifier: GPL-3.0-or-later
// The runtime's calls into the DNS part: start-up loading, the settings hooks
// of RBLServers.db, cache expiry and the write at exit.
#include "AppPaths.h"
#include "DnsParts.h"
#include "DnsRuntime.h"
#include "SettingsManager.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
// The QFile closes when it goes out of scope, so the data is on disk before the caller goes on to
// load it.
void writeAll(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}
} // namespace

class TestDnsRuntime : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // One long scenario in which each step works on the state left by the one before, so the order
    // of the blocks matters.
    void startHooksExpiryAndExit()
    {
        QTemporaryDir dir;
        AppPaths paths;
        paths.dataDir = dir.path();
        QVERIFY(QDir().mkpath(paths.dbDir()));
        // Taken once, so the date written here and the one expected at the end agree even if
        // midnight passes in between.
        const QDate today = QDate::currentDate();
        auto day = [](const QDate &d) {
            return d.toString(QStringLiteral("dd.MM.yyyy")).toLatin1();
        };
        // Byte 0x87 separates the fields. The literal is split before "1", which would otherwise
        // be taken as another digit of the hex escape.
        writeAll(paths.dbFile(QStringLiteral("UserDNS.db")), "10.0.0.1\x87"
                                                             "1\r\n");
        writeAll(paths.dbFile(QStringLiteral("DNSCache.db")),
                 "old.zone " + day(today.addDays(-10)) + " 1\r\nnew.zone " + day(today) +
                     " 0why\r\n");
        writeAll(paths.dbFile(QStringLiteral("RBLServers.db")), "[RBLServers]\r\n0=Z\x87z.test\x87"
                                                                "1\r\n");
        DnsParts dns;
        DnsRuntime::loadAtStart(dns.shared(), paths);
        QCOMPARE(dns.servers.userServers().size(), 1);
        // Both entries are there, the ten-day-old one included: loading does not expire anything
        // here.
        QCOMPARE(dns.cache.count(), 2);

        // The zone list comes in through the hooks, which can be called only once
        // installSettingsHooks() has filled them in.
        SettingsHooks hooks;
        DnsRuntime::installSettingsHooks(dns.shared(), hooks);
        hooks.loadRblServers(paths.dbFile(QStringLiteral("RBLServers.db")));
        QCOMPARE(dns.zones.count(), 1);
        hooks.saveRblServers(paths.dbFile(QStringLiteral("Copy.db")));
        QVERIFY(QFile::exists(paths.dbFile(QStringLiteral("Copy.db"))));

        // With a limit of 3, the entry dated ten days back goes and today's stays, leaving 1 of 2.
        dns.settings.DNSCacheTTL = 3;
        DnsRuntime::expireCache(dns.shared());
        QCOMPARE(dns.cache.count(), 1);

        // The loaded file is removed first, so that its existence afterwards shows whether the
        // exit call wrote it.
        QFile::remove(paths.dbFile(QStringLiteral("DNSCache.db")));
        dns.settings.DNSCacheUse = false;
        DnsRuntime::writeCacheAtExit(dns.shared());
        QVERIFY(!QFile::exists(paths.dbFile(QStringLiteral("DNSCache.db"))));
        dns.settings.DNSCacheUse = true;
        DnsRuntime::writeCacheAtExit(dns.shared());
        QFile cache(paths.dbFile(QStringLiteral("DNSCache.db")));
        QVERIFY(cache.open(QIODevice::ReadOnly));
        // The surviving entry comes back byte for byte, with its date and text unchanged, and the
        // expired one is absent.
        QCOMPARE(cache.readAll(), "new.zone " + day(today) + " 0why\r\n");
        QVERIFY(DnsRuntime::makeRblLookup(dns.shared(), {}) != nullptr);
    }
};

QTEST_GUILESS_MAIN(TestDnsRuntime)
#include "tst_dnsruntime.moc"
