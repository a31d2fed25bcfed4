// SPDX-License-Identifier: GPL-3.0-or-later
// The relay that handed a message to the provider, chosen from its Received
// chain without any DNS: the provider's own hops, private and reserved
// addresses and IPv6; the registrable domains of the provider and of links.
#include "MessageProcessor.h"
#include "RegistrableDomain.h"
#include "RelayChoice.h"

#include <QTest>

namespace {
// Joins the hops in list order, so the first entry becomes the topmost Received line, the one
// added last on the way to the mailbox. The rows below therefore read from the provider outwards.
QByteArray header(const QByteArrayList &received)
{
    QByteArray h;
    for (const QByteArray &r : received)
        h += "Received: " + r + "\r\n";
    return h + "Subject: hello\r\n\r\n";
}

// Turns each skipped address and its reason into one string, so a row checks addresses, reasons
// and order in a single comparison. Every reason other than Provider prints as "reserved".
QByteArrayList skippedText(const RelayChoice &c)
{
    QByteArrayList out;
    for (const SkippedRelay &s : c.skipped)
        out.append(s.address + (s.why == SkippedRelay::Why::Provider ? " provider" : " reserved"));
    return out;
}
} // namespace

// QtTest runs chain and registrableDomain once for each row of the _data slot of the same name;
// the other two slots carry their own input.
class TestRelayChoice : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void chain_data()
    {
        QTest::addColumn<QByteArrayList>("received");
        QTest::addColumn<QByteArray>("trusted");
        QTest::addColumn<QByteArray>("relay");
        QTest::addColumn<QByteArrayList>("skipped");
        // A friend writing from home: the home address is below the relay.
        const QByteArrayList home = {
            "from mx2.provider.co.uk (mx2.provider.co.uk [81.2.69.160]) by pop.provider.co.uk "
            "with LMTP id 17; Sat, 19 Dec 2026 10:00:03 +0000",
            "from smtp.isp.example.net (smtp.isp.example.net [93.184.216.34]) by "
            "mx2.provider.co.uk with ESMTPS id 12; Sat, 19 Dec 2026 10:00:02 +0000",
            "from [192.168.1.20] (host-85-10-2-3.home.isp.example.net [85.10.2.3]) by "
            "smtp.isp.example.net with ESMTPSA id 9; Sat, 19 Dec 2026 10:00:01 +0000"};
        QTest::newRow("home address below the relay")
            << home << QByteArray() << QByteArray("93.184.216.34")
            << QByteArrayList{"81.2.69.160 provider"};
        QTest::newRow("relay trusted: next one")
            << home << QByteArray("smtp.isp.example.net") << QByteArray("85.10.2.3")
            << QByteArrayList{"81.2.69.160 provider", "93.184.216.34 provider",
                              "192.168.1.20 reserved"};
        QTest::newRow("provider's internal hops on private addresses")
            << QByteArrayList{"from localhost (localhost [127.0.0.1]) by pop.provider.co.uk",
                              "from [10.1.2.3] by mx.provider.co.uk with SMTP",
                              "from relay.sender.example ([172.16.0.9]) (relay.sender.example "
                              "[5.6.7.8]) by mx.provider.co.uk"}
            << QByteArray() << QByteArray("5.6.7.8")
            << QByteArrayList{"127.0.0.1 reserved", "10.1.2.3 reserved", "172.16.0.9 reserved"};
        // The sender picks the HELO name freely, so with "unknown" in the place of the reverse
        // name it proves nothing. In the row "nothing left" no such marker stands beside the
        // address, and there the name does count.
        QTest::newRow("forged HELO without reverse DNS is not the provider's")
            << QByteArrayList{"from mx.provider.co.uk (unknown [198.100.1.5]) by mx.provider.co.uk"}
            << QByteArray() << QByteArray("198.100.1.5") << QByteArrayList{};
        QTest::newRow("reserved ranges of RFC 6890")
            << QByteArrayList{"from a.example ([100.64.1.1]) by x",
                              "from b.example ([169.254.0.1]) by x",
                              "from c.example ([198.18.0.1]) by x",
                              "from d.example ([192.0.2.7]) by x",
                              "from e.example ([0.1.2.3]) by x",
                              "from f.example ([240.0.0.1]) by x",
                              "from g.example ([11.0.0.1]) by x"}
            << QByteArray() << QByteArray("11.0.0.1")
            << QByteArrayList{"100.64.1.1 reserved", "169.254.0.1 reserved", "198.18.0.1 reserved",
                              "192.0.2.7 reserved",  "0.1.2.3 reserved",     "240.0.0.1 reserved"};
        // fd00::5 is a private address but is reported as the provider's, so the host name is
        // judged before the range. The relay comes back in lower case with its zeros compressed:
        // 2A00:1450:4001:0:0:0:0:1A becomes 2a00:1450:4001::1a.
        QTest::newRow("IPv6 relay, reserved IPv6 passed over")
            << QByteArrayList{"from mx.provider.co.uk ([IPv6:fd00::5]) by pop.provider.co.uk",
                              "from [IPv6:fe80::1] by mx.provider.co.uk",
                              "from [::1] by mx.provider.co.uk",
                              "from [2001:db8::7] by mx.provider.co.uk",
                              "from out.sender.example (out.sender.example "
                              "[IPv6:2A00:1450:4001:0:0:0:0:1A]) by mx.provider.co.uk"}
            << QByteArray() << QByteArray("2a00:1450:4001::1a")
            << QByteArrayList{"fd00::5 provider", "fe80::1 reserved", "::1 reserved",
                              "2001:db8::7 reserved"};
        QTest::newRow("trusted address and domain")
            << QByteArrayList{"from gw.corp.example (gw [8.8.4.4]) by pop.provider.co.uk",
                              "from a.backup.example ([9.9.9.9]) by gw.corp.example",
                              "from b.sender.example ([1.1.1.1]) by a.backup.example"}
            << QByteArray("8.8.4.4, backup.example") << QByteArray("1.1.1.1")
            << QByteArrayList{"8.8.4.4 provider", "9.9.9.9 provider"};
        QTest::newRow("the by part names no relay")
            << QByteArrayList{"from [127.0.0.1] by 4.3.2.1 with SMTP"} << QByteArray()
            << QByteArray() << QByteArrayList{"127.0.0.1 reserved"};
        // The second line has no "from" part and contributes nothing. With no candidate left the
        // relay is empty.
        QTest::newRow("nothing left")
            << QByteArrayList{"from mx.provider.co.uk ([81.2.69.160]) by pop.provider.co.uk",
                              "by mx.provider.co.uk with local"}
            << QByteArray() << QByteArray() << QByteArrayList{"81.2.69.160 provider"};
    }
    void chain()
    {
        QFETCH(QByteArrayList, received);
        QFETCH(QByteArray, trusted);
        // The account's server is pop.mail.provider.co.uk while the hops are called mx or
        // mx2.provider.co.uk; they match only because the comparison uses the registrable domain,
        // provider.co.uk.
        const ProviderHosts provider = ProviderHosts::from("pop.mail.provider.co.uk", trusted);
        const RelayChoice c = ChooseProviderRelay(header(received), provider);
        QTEST(c.relay, "relay");
        QTEST(skippedText(c), "skipped");
    }

    void providerByAddress()
    {
        // A POP3 server named by its address: that address alone is the provider's.
        const ProviderHosts p = ProviderHosts::from("127.0.0.1", {});
        QVERIFY(p.domains.isEmpty());
        QVERIFY(p.owns("127.0.0.1"));
        QVERIFY(!p.owns("127.0.0.10"));
    }

    void registrableDomain_data()
    {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<QByteArray>("domain");
        QTest::newRow("plain") << QByteArray("www.Example.COM") << QByteArray("example.com");
        // co.uk is itself a public suffix, so three labels are kept, and the root dot at the end
        // is dropped.
        QTest::newRow("two-level suffix")
            << QByteArray("a.b.example.co.uk.") << QByteArray("example.co.uk");
        QTest::newRow("suffix itself") << QByteArray("co.uk") << QByteArray();
        QTest::newRow("address") << QByteArray("192.0.2.7") << QByteArray();
        QTest::newRow("junk") << QByteArray("exa mple.com") << QByteArray();
        QTest::newRow("empty label") << QByteArray("a..example.com") << QByteArray();
        // A DNS label holds at most 63 octets. This one has 64, and the whole name is refused even
        // though its last two labels are valid.
        QTest::newRow("label too long") << QByteArray(64, 'a') + ".example.com" << QByteArray();
    }
    void registrableDomain()
    {
        QFETCH(QByteArray, host);
        QTEST(RegistrableDomain(host), "domain");
    }

    // The literal is split after \xbc because the "c" of "cher" would otherwise be read as another
    // hex digit of the escape.
    void linkDomains()
    {
        // Links in a quoted-printable HTML part and a plain part; the header's
        // are not looked up; each domain once; international ones in ACE form.
        QByteArray m =
            "From: a@b.example\r\nSubject: see http://header.example/\r\n"
            "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=XX\r\n\r\n"
            "--XX\r\nContent-Type: text/plain\r\n\r\nGo to http://www.shop.example.com/x "
            "or https://m.shop.example.com/ and http://b\xc3\xbc"
            "cher.example/\r\n"
            "--XX\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: "
            "quoted-printable\r\n\r\n<a href=3D\"http://click.tracker.example.net/p\">x</a>"
            "<img src=3D\"http://192.0.2.1/i.png\">\r\n--XX--\r\n";
        QCOMPARE(LinkDomains(m),
                 QByteArrayList({"example.com", "xn--bcher-kva.example", "example.net"}));
        // Bounded: a message naming hundreds of domains asks about the first few.
        QByteArray many = "Subject: x\r\n\r\n";
        // Each name is a registrable domain of its own, d0.example to d99.example, so merging
        // duplicates cannot shorten the list and only the limit can.
        for (int i = 0; i < 100; ++i)
            many += "http://d" + QByteArray::number(i) + ".example/\r\n";
        const QByteArrayList d = LinkDomains(many);
        QCOMPARE(d.size(), kMaxLinkDomains);
        QCOMPARE(d.first(), QByteArray("d0.example"));
    }
};

// The tests need no GUI, so a core application is enough. The moc file is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestRelayChoice)
#include "tst_relaychoice.moc"
