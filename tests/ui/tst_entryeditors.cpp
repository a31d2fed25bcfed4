// SPDX-License-Identifier: GPL-3.0-or-later
// The configuration dialog's entry windows: "Edit IP entry" (types, subnet
// choices, the CIDR box, ranges and refusals), the e-mail entry window,
// "Server Info" (the DNS list, Select DNS, the rate, required fields), and the
// editors' interface that makes each window once and reuses it.
#include "Charset.h"
#include "ConfigEntryEditors.h"
#include "GlobalSettings.h"
#include "ListEntryRules.h"
#include "RecordingPrompt.h"
#include "StorableText.h"
#include "TFormEMailWhiteList.h"
#include "TFormEditIP.h"
#include "TFormMailListImport.h"
#include "TFormServerInfo.h"
#include "Translation.h"
#include "WindowTestHelpers.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// Looks the field up by object name on each call, so tests name widgets as the form does and hold
// no pointers between steps.
QLineEdit *edit(QWidget *w, const QString &name)
{
    return child<QLineEdit>(w, name);
}

// QAbstractButton::click() runs the connected slots before it returns, so a test can check the
// outcome on the next line. It selects a radio button but toggles a check box, so the state a box
// had before decides what the click means. It does nothing on a disabled button and does not move
// the focus.
void click(QWidget *w, const QString &name)
{
    child<QAbstractButton>(w, name)->click();
}

// Acts on the modal window that the next call opens, once it is up.
void whenOpen(std::function<void(QWidget *)> act)
{
    // The zero timer fires once an event loop runs, and here that is the loop of the modal window,
    // so whenOpen() has to come before the call that blocks. The lambda keeps its own copy of act,
    // but whatever act captures by reference must live until that call returns.
    QTimer::singleShot(0, qApp, [act] {
        QWidget *modal = QApplication::activeModalWidget();
        // Inside a lambda a failed QVERIFY returns from the lambda only: the test is marked as
        // failed, act is not run, and the test function itself carries on after the window call.
        QVERIFY(modal);
        act(modal);
        // A failed check leaves the window open: close it, so that the test goes on.
        if (auto *dialog = qobject_cast<QDialog *>(modal); dialog && dialog->isVisible())
            dialog->reject();
    });
}

// Latin-1 is enough here, since the lists passed in hold addresses, with or without a port.
QList<QByteArray> bytesList(const QStringList &texts)
{
    QList<QByteArray> out;
    for (const QString &t : texts)
        out.append(t.toLatin1());
    return out;
}

// Builds a zone whose values differ from those of a new one: enabled and with rate 70, where a
// zone added through the editor starts disabled with rate 0. A test can therefore tell a loaded
// zone from a reset window. Both selectDns and excluded are taken as given, with no check that
// they fit together.
RBLServerInfo zoneWith(const QByteArray &name, const QByteArray &server, bool selectDns,
                       const QByteArrayList &excluded)
{
    RBLServerInfo z;
    z.name = name;
    z.server = server;
    z.enabled = true;
    z.soaCheck = true;
    z.rate = 70;
    z.selectDns = selectDns;
    z.excluded = excluded;
    return z;
}

// Returns the texts of the ticked or the unticked rows in the order shown, so comparing the result
// checks the sorting as well. The ticks are read even when the list is disabled.
QStringList dnsList(QWidget *w, bool ticked)
{
    QStringList out;
    auto *list = child<QListWidget>(w, u"CLBDNS"_s);
    for (int i = 0; i < list->count(); ++i) {
        if ((list->item(i)->checkState() == Qt::Checked) == ticked)
            out << list->item(i)->text();
    }
    return out;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot with a matching _data function once per
// row, with QFETCH reading the columns by name and type. Each run makes its own windows, so
// nothing carries over between rows, and the tests need no particular order.
class TestEntryEditors : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // ---- Edit IP entry ----

    void ipAddingResets()
    {
        // The window is dirtied twice before the reset, by typing and by loading an entry. A fresh
        // window might show the right defaults by itself; after this, they can only come from
        // prepareForAdding().
        TFormEditIP w;
        edit(&w, u"EComment"_s)->setText(u"left over"_s);
        edit(&w, u"EIP"_s)->setText(u"1.2.3.4"_s);
        // Loading this entry selects the subnet type and class A, puts 8 in the prefix box and
        // hides the range button. Each of these has to be undone by the next call.
        w.prepareForEditing("10.0.0.0/255.0.0.0", "x");
        w.prepareForAdding();
        QCOMPARE(w.windowTitle(), u"Edit IP entry"_s);
        QCOMPARE(edit(&w, u"EComment"_s)->text(), QString());
        for (const QString &name : {u"EIP"_s, u"ESubnetIP"_s, u"EFrom"_s, u"ETo"_s})
            QCOMPARE(edit(&w, name)->text(), u"0.0.0.0"_s);
        QCOMPARE(edit(&w, u"EMask"_s)->text(), u"255.255.255.255"_s);
        QCOMPARE(child<QSpinBox>(&w, u"SEPrefix"_s)->value(), 32);
        QVERIFY(child<QRadioButton>(&w, u"RBOneIP"_s)->isChecked());
        QVERIFY(child<QRadioButton>(&w, u"RBCustom"_s)->isChecked());
        // The window is not shown in this test, so isVisible() would be false for each child.
        // isVisibleTo() asks whether the button would appear if the window were shown.
        QVERIFY(child<QRadioButton>(&w, u"RBRange"_s)->isVisibleTo(&w));
        QCOMPARE(w.type(), IPEntryKind::OneIP);
    }

    // Each row is a stored "address/mask" entry and the state it must open in. The mask decides
    // both the type and the subnet button, and the last column tells whether mask and prefix may
    // be changed by hand.
    void ipEditingShows_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<QString>("typeButton");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("subnetButton");
        QTest::addColumn<QString>("mask");
        QTest::addColumn<int>("prefix");
        QTest::addColumn<bool>("maskEnabled");
        QTest::newRow("class A") << QByteArray("10.0.0.0/255.0.0.0") << u"RBSubnet"_s
                                 << u"TSSubnet"_s << u"RBClassA"_s << u"255.0.0.0"_s << 8 << false;
        QTest::newRow("class B") << QByteArray("172.16.0.0/255.255.0.0") << u"RBSubnet"_s
                                 << u"TSSubnet"_s << u"RBClassB"_s << u"255.255.0.0"_s << 16
                                 << false;
        QTest::newRow("class C") << QByteArray("192.168.1.0/255.255.255.0") << u"RBSubnet"_s
                                 << u"TSSubnet"_s << u"RBClassC"_s << u"255.255.255.0"_s << 24
                                 << false;
        // The mask has 8 + 8 + 8 + 1 = 25 leading ones and is none of the three class masks, so
        // the entry opens as Custom, with mask and prefix open to change.
        QTest::newRow("custom") << QByteArray("10.0.0.0/255.255.255.128") << u"RBSubnet"_s
                                << u"TSSubnet"_s << u"RBCustom"_s << u"255.255.255.128"_s << 25
                                << true;
        // A full mask means a single address, so the entry opens on the one-address page and not
        // as a subnet of 32 bits. The subnet page behind it is still filled, with Custom and 32,
        // ready for a change of type.
        QTest::newRow("one address")
            << QByteArray("10.1.2.3/255.255.255.255") << u"RBOneIP"_s << u"TSOneIP"_s
            << u"RBCustom"_s << u"255.255.255.255"_s << 32 << true;
    }

    void ipEditingShows()
    {
        QFETCH(QString, typeButton);
        QFETCH(QString, page);
        QFETCH(QString, subnetButton);
        QFETCH(QString, mask);
        QFETCH(int, prefix);
        QFETCH(bool, maskEnabled);
        QFETCH(QByteArray, entry);
        TFormEditIP w;
        // Entries and comments come in as stored bytes. The four escaped bytes are Windows-1251
        // letters, and the last check of this test expects them as Cyrillic text in the field.
        w.prepareForEditing(entry, "office \xEE\xF4\xE8\xF1");
        QVERIFY(child<QRadioButton>(&w, typeButton)->isChecked());
        QCOMPARE(child<QStackedWidget>(&w, u"PCType"_s)->currentWidget()->objectName(), page);
        QVERIFY(child<QRadioButton>(&w, subnetButton)->isChecked());
        QCOMPARE(edit(&w, u"EMask"_s)->text(), mask);
        QCOMPARE(child<QSpinBox>(&w, u"SEPrefix"_s)->value(), prefix);
        QCOMPARE(edit(&w, u"EMask"_s)->isEnabled(), maskEnabled);
        QCOMPARE(child<QSpinBox>(&w, u"SEPrefix"_s)->isEnabled(), maskEnabled);
        // Editing offers no range.
        QVERIFY(!child<QRadioButton>(&w, u"RBRange"_s)->isVisibleTo(&w));
        const QString address = QString::fromLatin1(entry.left(entry.indexOf('/')));
        // The address goes into all four address fields, including those on pages not in view, so
        // changing the type afterwards finds it there.
        for (const QString &name : {u"EIP"_s, u"ESubnetIP"_s, u"EFrom"_s, u"ETo"_s})
            QCOMPARE(edit(&w, name)->text(), address);
        QCOMPARE(edit(&w, u"EComment"_s)->text(), u"office офис"_s);
    }

    void ipSubnetChoice_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("mask");
        QTest::addColumn<int>("prefix");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("A") << u"RBClassA"_s << u"255.0.0.0"_s << 8 << false;
        QTest::newRow("B") << u"RBClassB"_s << u"255.255.0.0"_s << 16 << false;
        QTest::newRow("C") << u"RBClassC"_s << u"255.255.255.0"_s << 24 << false;
        // Custom keeps what the class put there and lets it be changed.
        QTest::newRow("custom") << u"RBCustom"_s << u"255.255.255.0"_s << 24 << true;
    }

    void ipSubnetChoice()
    {
        QFETCH(QString, mask);
        QFETCH(int, prefix);
        QFETCH(bool, enabled);
        QFETCH(QString, button);
        TFormEditIP w;
        click(&w, u"RBSubnet"_s);
        click(&w, u"RBClassC"_s);
        click(&w, button);
        QCOMPARE(edit(&w, u"EMask"_s)->text(), mask);
        QCOMPARE(child<QSpinBox>(&w, u"SEPrefix"_s)->value(), prefix);
        QCOMPARE(edit(&w, u"EMask"_s)->isEnabled(), enabled);
        QCOMPARE(child<QSpinBox>(&w, u"SEPrefix"_s)->isEnabled(), enabled);
        QCOMPARE(child<QLabel>(&w, u"LMask"_s)->isEnabled(), enabled);
    }

    void ipCidrBox_data()
    {
        // Mask and prefix are set to values that disagree, so the result shows which one was the
        // source: ticking the box derives the prefix from the mask, unticking it derives the mask
        // from the prefix.
        QTest::addColumn<bool>("tick");
        QTest::addColumn<QString>("mask");
        QTest::addColumn<int>("prefix");
        QTest::addColumn<QString>("expectedMask");
        QTest::addColumn<int>("expectedPrefix");
        QTest::newRow("tick 255.255.255.128")
            << true << u"255.255.255.128"_s << 32 << u"255.255.255.128"_s << 25;
        QTest::newRow("tick 0.0.0.0") << true << u"0.0.0.0"_s << 32 << u"0.0.0.0"_s << 0;
        QTest::newRow("tick not contiguous")
            << true << u"255.0.255.0"_s << 32 << u"255.0.255.0"_s << 8;
        // A prefix of 20 is two full octets and 4 bits of the third, 11110000 or 240, hence
        // 255.255.240.0.
        QTest::newRow("untick 20")
            << false << u"255.255.255.255"_s << 20 << u"255.255.240.0"_s << 20;
        QTest::newRow("untick 0") << false << u"255.255.255.255"_s << 0 << u"0.0.0.0"_s << 0;
    }

    void ipCidrBox()
    {
        QFETCH(QString, mask);
        QFETCH(int, prefix);
        QFETCH(QString, expectedMask);
        QFETCH(int, expectedPrefix);
        QFETCH(bool, tick);
        TFormEditIP w;
        // Starts from the opposite state, because the click below toggles the box and must end at
        // the value of tick.
        w.setUseCIDR(!tick);
        click(&w, u"RBSubnet"_s);
        edit(&w, u"EMask"_s)->setText(mask);
        child<QSpinBox>(&w, u"SEPrefix"_s)->setValue(prefix);
        QSignalSpy stored(&w, &TFormEditIP::useCIDRChanged);
        click(&w, u"CBCIDR"_s);
        QCOMPARE(w.useCIDR(), tick);
        QCOMPARE(stored.count(), 1);
        QCOMPARE(stored.at(0).at(0).toBool(), tick);
        // The mask field and the prefix box are pages of one stacked widget, so the parent of the
        // mask field is that stack, and its current page tells which of the two the user sees.
        auto *maskStack = edit(&w, u"EMask"_s)->parentWidget();
        QCOMPARE(qobject_cast<QStackedWidget *>(maskStack)->currentWidget()->objectName(),
                 tick ? u"SEPrefix"_s : u"EMask"_s);
        QCOMPARE(child<QSpinBox>(&w, u"SEPrefix"_s)->value(), expectedPrefix);
        QCOMPARE(edit(&w, u"EMask"_s)->text(), expectedMask);
        // Applying the setting on showing is not a change of it.
        w.setUseCIDR(!tick);
        // The second call repeats the value already set. Neither a real change from code nor a
        // repeated one may emit useCIDRChanged, which is kept for clicks by the user; otherwise
        // opening the window would write the setting back.
        w.setUseCIDR(!tick);
        QCOMPARE(stored.count(), 1);
        QCOMPARE(w.useCIDR(), !tick);
    }

    // On a change of type, the address of the type being left is copied to the fields of the
    // others. A range has two addresses: its first is the one copied, and its last stays as it
    // was.
    void ipTypeChangeCopies_data()
    {
        QTest::addColumn<QString>("fromType");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("toType");
        QTest::addColumn<QStringList>("copiedTo");
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("one IP to subnet")
            << u"RBOneIP"_s << u"EIP"_s << u"RBSubnet"_s
            << QStringList{u"ESubnetIP"_s, u"EFrom"_s, u"ETo"_s} << QStringList{};
        QTest::newRow("subnet to range")
            << u"RBSubnet"_s << u"ESubnetIP"_s << u"RBRange"_s
            << QStringList{u"EIP"_s, u"EFrom"_s, u"ETo"_s} << QStringList{};
        QTest::newRow("range to one IP")
            << u"RBRange"_s << u"EFrom"_s << u"RBOneIP"_s << QStringList{u"EIP"_s, u"ESubnetIP"_s}
            << QStringList{u"ETo"_s};
    }

    void ipTypeChangeCopies()
    {
        QFETCH(QString, fromType);
        QFETCH(QString, field);
        QFETCH(QString, toType);
        QFETCH(QStringList, copiedTo);
        QFETCH(QStringList, kept);
        TFormEditIP w;
        click(&w, fromType);
        for (const QString &name : {u"EIP"_s, u"ESubnetIP"_s, u"EFrom"_s, u"ETo"_s})
            edit(&w, name)->setText(u"9.9.9.9"_s);
        edit(&w, field)->setText(u"10.20.30.40"_s);
        click(&w, toType);
        for (const QString &name : copiedTo)
            QCOMPARE(edit(&w, name)->text(), u"10.20.30.40"_s);
        for (const QString &name : kept)
            QCOMPARE(edit(&w, name)->text(), u"9.9.9.9"_s);
        QCOMPARE(edit(&w, field)->text(), u"10.20.30.40"_s);
    }

    // Each row fills in the window and presses OK. An empty error means the window must accept,
    // and then count, first and lastEntry apply; otherwise error and focus apply and the others
    // are not read. The prefix is used only where cidr is set and the subnet is Custom, so 32
    // elsewhere is a filler.
    void ipAccept_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("address"); // the address field of that type
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("subnet");
        QTest::addColumn<bool>("cidr");
        QTest::addColumn<QString>("mask");
        QTest::addColumn<int>("prefix");
        QTest::addColumn<QString>("comment");
        // Accepted: how many entries, the first and the last; refused: the
        // message and the field that gets the focus.
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("lastEntry");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("focus");
        const QString full = u"255.255.255.255"_s;
        // Blanks around the address are dropped before the entry is built, and a single address
        // gets the full mask.
        QTest::newRow("one IP") << u"RBOneIP"_s << u" 10.1.2.3 "_s << QString() << u"RBCustom"_s
                                << false << full << 32 << u"gateway"_s << 1
                                << u"10.1.2.3/255.255.255.255"_s << u"10.1.2.3/255.255.255.255"_s
                                << QString() << QString();
        QTest::newRow("subnet mask")
            << u"RBSubnet"_s << u"192.168.1.0"_s << QString() << u"RBCustom"_s << false
            << u"255.255.255.0"_s << 32 << QString() << 1 << u"192.168.1.0/255.255.255.0"_s
            << u"192.168.1.0/255.255.255.0"_s << QString() << QString();
        QTest::newRow("subnet prefix")
            << u"RBSubnet"_s << u"10.0.0.0"_s << QString() << u"RBCustom"_s << true << full << 20
            << QString() << 1 << u"10.0.0.0/255.255.240.0"_s << u"10.0.0.0/255.255.240.0"_s
            << QString() << QString();
        QTest::newRow("class B") << u"RBSubnet"_s << u"172.16.0.0"_s << QString() << u"RBClassB"_s
                                 << true << full << 32 << QString() << 1
                                 << u"172.16.0.0/255.255.0.0"_s << u"172.16.0.0/255.255.0.0"_s
                                 << QString() << QString();
        // Counting carries over into the next octet: 250 to 255 gives 6 addresses and 0 to 2 gives
        // 3 more, so 9 entries, each with the full mask.
        QTest::newRow("range across an octet")
            << u"RBRange"_s << u"10.0.0.250"_s << u"10.0.1.2"_s << u"RBCustom"_s << false << full
            << 32 << u"net"_s << 9 << u"10.0.0.250/255.255.255.255"_s
            << u"10.0.1.2/255.255.255.255"_s << QString() << QString();
        QTest::newRow("range of one")
            << u"RBRange"_s << u"10.0.0.7"_s << u"10.0.0.7"_s << u"RBCustom"_s << false << full
            << 32 << QString() << 1 << u"10.0.0.7/255.255.255.255"_s
            << u"10.0.0.7/255.255.255.255"_s << QString() << QString();
        // 256 * 256 = 65536 addresses is the largest range accepted. The row "range over the cap"
        // ends one address later, at 65537, and is refused with the focus on the last address.
        QTest::newRow("range at the cap")
            << u"RBRange"_s << u"10.0.0.0"_s << u"10.0.255.255"_s << u"RBCustom"_s << false << full
            << 32 << QString() << 65536 << u"10.0.0.0/255.255.255.255"_s
            << u"10.0.255.255/255.255.255.255"_s << QString() << QString();
        // A first address above the last is not an error: the window accepts with no message and
        // an empty list. Callers must therefore be ready for an accepted result without entries.
        QTest::newRow("range backwards adds nothing")
            << u"RBRange"_s << u"10.0.0.9"_s << u"10.0.0.1"_s << u"RBCustom"_s << false << full
            << 32 << QString() << 0 << QString() << QString() << QString() << QString();
        QTest::newRow("range over the cap")
            << u"RBRange"_s << u"10.0.0.0"_s << u"10.1.0.0"_s << u"RBCustom"_s << false << full
            << 32 << QString() << 0 << QString() << QString() << QString::fromLatin1(kRangeTooLarge)
            << u"ETo"_s;
        QTest::newRow("one IP not an IP")
            << u"RBOneIP"_s << u"10.0.0"_s << QString() << u"RBCustom"_s << false << full << 32
            << QString() << 0 << QString() << QString() << QString::fromLatin1(kNotAnIp)
            << u"EIP"_s;
        QTest::newRow("subnet octet too big")
            << u"RBSubnet"_s << u"10.0.0.256"_s << QString() << u"RBCustom"_s << false << full << 32
            << QString() << 0 << QString() << QString() << QString::fromLatin1(kNotAnIp)
            << u"ESubnetIP"_s;
        QTest::newRow("subnet not a mask")
            << u"RBSubnet"_s << u"10.0.0.0"_s << QString() << u"RBCustom"_s << false
            << u"255.255.0"_s << 32 << QString() << 0 << QString() << QString()
            << QString::fromLatin1(kNotAMask) << u"EMask"_s;
        QTest::newRow("range first not an IP")
            << u"RBRange"_s << u"x"_s << u"10.0.0.1"_s << u"RBCustom"_s << false << full << 32
            << QString() << 0 << QString() << QString() << QString::fromLatin1(kNotAnIp)
            << u"EFrom"_s;
        // A minus sign makes the octet invalid. The first address is good in this row, so the
        // focus must go to the last one, which shows that the two ends are checked separately.
        QTest::newRow("range last not an IP")
            << u"RBRange"_s << u"10.0.0.1"_s << u"10.0.0.-1"_s << u"RBCustom"_s << false << full
            << 32 << QString() << 0 << QString() << QString() << QString::fromLatin1(kNotAnIp)
            << u"ETo"_s;
        // This message is decoded as UTF-8, while the IP, mask and range messages are decoded as
        // Latin-1. The decoding has to match each constant, or the comparison with the recorded
        // text fails.
        const QString notStorable = QString::fromUtf8(kNotStorable);
        QTest::newRow("comment with the field separator")
            << u"RBOneIP"_s << u"10.1.2.3"_s << QString() << u"RBCustom"_s << false << full << 32
            << u"a‡b"_s << 0 << QString() << QString() << notStorable << u"EComment"_s;
        QTest::newRow("comment with a tab")
            << u"RBOneIP"_s << u"10.1.2.3"_s << QString() << u"RBCustom"_s << false << full << 32
            << u"a\tb"_s << 0 << QString() << QString() << notStorable << u"EComment"_s;
        QTest::newRow("comment with a control character")
            << u"RBOneIP"_s << u"10.1.2.3"_s << QString() << u"RBCustom"_s << false << full << 32
            << u"a\x01"_s << 0 << QString() << QString() << notStorable << u"EComment"_s;
    }

    void ipAccept()
    {
        QFETCH(QString, address);
        QFETCH(QString, last);
        QFETCH(QString, subnet);
        QFETCH(bool, cidr);
        QFETCH(QString, mask);
        QFETCH(int, prefix);
        QFETCH(QString, comment);
        QFETCH(int, count);
        QFETCH(QString, first);
        QFETCH(QString, lastEntry);
        QFETCH(QString, focus);
        QFETCH(QString, type);
        QFETCH(QString, error);
        // Collects the messages the window asks to show, so that a refusal can be checked by text,
        // caption and icon. It must exist before OK is clicked.
        RecordingPrompt prompt;
        TFormEditIP w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The type is chosen before the addresses are typed, because a change of type copies the
        // address of the old type over the other fields.
        click(&w, type);
        const QString field = type == u"RBOneIP"_s    ? u"EIP"_s
                              : type == u"RBSubnet"_s ? u"ESubnetIP"_s
                                                      : u"EFrom"_s;
        edit(&w, field)->setText(address);
        edit(&w, u"ETo"_s)->setText(last);
        // The order of the next steps matters. The mask is typed with CIDR off, so that the mask
        // field is the one in use; the subnet button comes next, as a class replaces the mask and
        // Custom keeps it; then CIDR is set as the row wants, and last the prefix, which would
        // otherwise be open to change by the earlier steps.
        w.setUseCIDR(false);
        edit(&w, u"EMask"_s)->setText(mask);
        click(&w, subnet);
        w.setUseCIDR(cidr);
        if (cidr && subnet == u"RBCustom"_s)
            child<QSpinBox>(&w, u"SEPrefix"_s)->setValue(prefix);
        edit(&w, u"EComment"_s)->setText(comment);
        click(&w, u"BOK"_s);
        if (!error.isEmpty()) {
            // Exactly one message: checking stops at the first bad field, and that field is also
            // the one that gets the focus.
            QCOMPARE(prompt.requests.size(), 1);
            QCOMPARE(prompt.requests[0].text, error);
            QCOMPARE(prompt.requests[0].caption, u"Error"_s);
            QCOMPARE(prompt.requests[0].icon, PromptIcon::Error);
            QVERIFY(w.isVisible()); // the window stays open
            QVERIFY(w.focusWidget());
            QCOMPARE(w.focusWidget()->objectName(), focus);
            return;
        }
        // value(0) gives a default request when the list is empty, where an index would be out of
        // range, so the failure text can be formed in either case.
        QVERIFY2(prompt.requests.isEmpty(), qPrintable(prompt.requests.value(0).text));
        QCOMPARE(w.result(), int(QDialog::Accepted));
        // The result holds a list of entries but one comment, in Windows-1251, which applies to
        // the whole range.
        const IPEntryEdit made = w.ipEntry();
        QCOMPARE(made.entries.size(), count);
        QCOMPARE(made.comment, Charset::toWin1251(comment));
        if (made.entries.isEmpty())
            return;
        QCOMPARE(made.entries.constFirst(), first.toLatin1());
        QCOMPARE(made.entries.constLast(), lastEntry.toLatin1());
        QVERIFY(std::is_sorted(made.entries.cbegin(), made.entries.cend(),
                               [](const QByteArray &a, const QByteArray &b) {
                                   IPOctets x{}, y{};
                                   ParseIPAddress(a.left(a.indexOf('/')), x);
                                   ParseIPAddress(b.left(b.indexOf('/')), y);
                                   return x < y;
                               }));
        // With CIDR the mask field was set from the prefix before building.
        if (cidr && subnet == u"RBCustom"_s)
            QCOMPARE(edit(&w, u"EMask"_s)->text(),
                     QString::fromLatin1(made.entries[0].mid(made.entries[0].indexOf('/') + 1)));
    }

    void ipFocusOnShow()
    {
        TFormEditIP w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // An entry window opens with the cursor in the comment, not in the address. The length
        // limit set on the field keeps longer comments from being typed at all.
        QCOMPARE(w.focusWidget(), edit(&w, u"EComment"_s));
        QCOMPARE(edit(&w, u"EComment"_s)->maxLength(), kMaxCommentLength);
    }

    void ipSubnetScreenshot()
    {
        TFormEditIP w;
        w.prepareForEditing("192.168.10.0/255.255.255.0", "Home network");
        // Turns CIDR off so that the picture shows the dotted mask and not the prefix box. The
        // test passes when the picture is written; what it looks like is not compared.
        w.setUseCIDR(false);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(w.grab().save(shots() + u"/ip-entry-subnet.png"_s));
    }

    // ---- the e-mail entry ----

    void emailEditingShows()
    {
        TFormEMailWhiteList w;
        // The braces give address, comment and position in that order, with the comment in
        // Windows-1251. To is used because adding starts at From, so the later reset has something
        // to undo.
        w.prepareForEditing({"shop@example.com", "\xCC\xE0\xE3\xE0\xE7\xE8\xED", EMailInfo::To});
        QCOMPARE(edit(&w, u"EEMail"_s)->text(), u"shop@example.com"_s);
        QCOMPARE(edit(&w, u"EComment"_s)->text(), u"Магазин"_s);
        QVERIFY(child<QRadioButton>(&w, u"RBTo"_s)->isChecked());
        w.prepareForAdding();
        QCOMPARE(edit(&w, u"EEMail"_s)->text(), QString());
        QCOMPARE(edit(&w, u"EComment"_s)->text(), QString());
        QVERIFY(child<QRadioButton>(&w, u"RBFrom"_s)->isChecked());
    }

    // As for IP entries, an empty error means acceptance. In refused rows the stored column is a
    // filler, as the test returns before reading it.
    void emailAccept_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("comment");
        QTest::addColumn<bool>("to");
        QTest::addColumn<QByteArray>("stored"); // the address kept
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("focus");
        QTest::newRow("plain") << u"shop@example.com"_s << u"Магазин"_s << false
                               << QByteArray("shop@example.com") << QString() << QString();
        QTest::newRow("blanks around") << u"  spam.example  "_s << QString() << true
                                       << QByteArray("spam.example") << QString() << QString();
        // Checked as typed: blanks only pass and give an address that never matches.
        QTest::newRow("blanks only")
            << u"   "_s << QString() << false << QByteArray() << QString() << QString();
        QTest::newRow("empty") << QString() << u"c"_s << false << QByteArray()
                               << u"E-Mail field can't be empty"_s << u"EEMail"_s;
        QTest::newRow("separator in the address")
            << u"a‡b@x"_s << QString() << false << QByteArray() << QString::fromUtf8(kNotStorable)
            << u"EEMail"_s;
        QTest::newRow("tab in the address") << u"a\tb@x"_s << QString() << false << QByteArray()
                                            << QString::fromUtf8(kNotStorable) << u"EEMail"_s;
        QTest::newRow("separator in the comment")
            << u"a@x"_s << u"x‡"_s << false << QByteArray() << QString::fromUtf8(kNotStorable)
            << u"EComment"_s;
    }

    void emailAccept()
    {
        QFETCH(QString, address);
        QFETCH(QString, comment);
        QFETCH(bool, to);
        QFETCH(QByteArray, stored);
        QFETCH(QString, focus);
        QFETCH(QString, error);
        RecordingPrompt prompt;
        TFormEMailWhiteList w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The focus starts in the comment and click() does not move it, so in the rows with a bad
        // address the focus on that field can only come from the refusal.
        QCOMPARE(w.focusWidget(), edit(&w, u"EComment"_s));
        edit(&w, u"EEMail"_s)->setText(address);
        edit(&w, u"EComment"_s)->setText(comment);
        click(&w, to ? u"RBTo"_s : u"RBFrom"_s);
        click(&w, u"BOK"_s);
        if (!error.isEmpty()) {
            QCOMPARE(prompt.requests.size(), 1);
            QCOMPARE(prompt.requests[0].text, error);
            QCOMPARE(prompt.requests[0].caption, u"Error"_s);
            QVERIFY(w.isVisible());
            QCOMPARE(w.focusWidget()->objectName(), focus);
            return;
        }
        QVERIFY(prompt.requests.isEmpty());
        QCOMPARE(w.result(), int(QDialog::Accepted));
        const EMailInfo e = w.entry();
        QCOMPARE(e.Address, stored);
        QCOMPARE(e.Comment, Charset::toWin1251(comment));
        QCOMPARE(e.Position, to ? int(EMailInfo::To) : int(EMailInfo::From));
    }

    // ---- Server Info ----

    void zoneDnsList_data()
    {
        // A ticked row is a server that is used, an unticked one is a server in the excluded list.
        QTest::addColumn<bool>("editing");
        QTest::addColumn<bool>("selectDns");
        QTest::addColumn<QStringList>("excluded");
        QTest::addColumn<QStringList>("ticked");
        QTest::addColumn<QStringList>("unticked");
        const QStringList all{u"10.0.0.1:5353"_s, u"10.0.0.2"_s, u"192.168.0.1"_s};
        // A new zone has the server choice off, which disables the list, but its rows are still
        // ticked: with no choice made, each server counts as used.
        QTest::newRow("adding") << false << false << QStringList{} << all << QStringList{};
        QTest::newRow("editing, one skipped")
            << true << true << QStringList{u"192.168.0.1"_s}
            << QStringList{u"10.0.0.1:5353"_s, u"10.0.0.2"_s} << QStringList{u"192.168.0.1"_s};
        QTest::newRow("editing, a skipped server not listed")
            << true << true << QStringList{u"10.9.9.9"_s, u"10.0.0.2"_s}
            << QStringList{u"10.0.0.1:5353"_s, u"192.168.0.1"_s} << QStringList{u"10.0.0.2"_s};
    }

    void zoneDnsList()
    {
        QFETCH(QStringList, excluded);
        QFETCH(QStringList, ticked);
        QFETCH(QStringList, unticked);
        QFETCH(bool, editing);
        QFETCH(bool, selectDns);
        TFormServerInfo w;
        // Given unsorted, shown sorted by text.
        const QByteArrayList servers{"192.168.0.1", "10.0.0.2", "10.0.0.1:5353"};
        if (editing)
            w.prepareForEditing(zoneWith("z", "z.example", selectDns, bytesList(excluded)),
                                servers);
        else
            w.prepareForAdding(servers);
        QCOMPARE(dnsList(&w, true), ticked);
        QCOMPARE(dnsList(&w, false), unticked);
        QCOMPARE(child<QCheckBox>(&w, u"CBSelectDNS"_s)->isChecked(), selectDns);
        QCOMPARE(child<QListWidget>(&w, u"CLBDNS"_s)->isEnabled(), selectDns);
    }

    void zoneSelectDnsUntickRetick()
    {
        TFormServerInfo w;
        w.prepareForEditing(zoneWith("z", "z.example", true, {"10.0.0.2", "10.9.9.9"}),
                            {"10.0.0.1", "10.0.0.2"});
        QCOMPARE(dnsList(&w, false), QStringList{u"10.0.0.2"_s});
        // Turning the choice off ticks the skipped server again as well as disabling the list, so
        // the rows show what will be used.
        click(&w, u"CBSelectDNS"_s);
        QVERIFY(!child<QListWidget>(&w, u"CLBDNS"_s)->isEnabled());
        // The extra parentheses keep the comma inside the braces from being read by the
        // preprocessor as a separator between the arguments of QCOMPARE.
        QCOMPARE(dnsList(&w, true), (QStringList{u"10.0.0.1"_s, u"10.0.0.2"_s}));
        click(&w, u"BOK"_s);
        QCOMPARE(w.result(), int(QDialog::Accepted));
        QVERIFY(!w.zone().selectDns);
        QVERIFY(w.zone().excluded.isEmpty());

        // Ticked again: the list is usable, and an untick is a skipped server;
        // one skipped before but not listed now stays skipped.
        w.prepareForEditing(zoneWith("z", "z.example", true, {"10.9.9.9"}),
                            {"10.0.0.1", "10.0.0.2"});
        QVERIFY(child<QListWidget>(&w, u"CLBDNS"_s)->isEnabled());
        // The list is sorted, so row 0 is 10.0.0.1. Saving must combine this new untick with the
        // excluded server that has no row, giving two entries.
        child<QListWidget>(&w, u"CLBDNS"_s)->item(0)->setCheckState(Qt::Unchecked);
        click(&w, u"BOK"_s);
        QVERIFY(w.zone().selectDns);
        QCOMPARE(w.zone().excluded, (QByteArrayList{"10.0.0.1", "10.9.9.9"}));
    }

    void zoneRateLabel()
    {
        TFormServerInfo w;
        auto *label = child<QLabel>(&w, u"LRate"_s);
        auto *slider = child<QSlider>(&w, u"TBRate"_s);
        QCOMPARE(label->text(), u"Rate: 0"_s);
        QCOMPARE(slider->minimum(), 0);
        QCOMPARE(slider->maximum(), 100);
        QCOMPARE(slider->tickInterval(), 10);
        slider->setValue(40);
        QCOMPARE(label->text(), u"Rate: 40"_s);
        // The arrow key moves the slider by its single step, from 40 to 41. The label has to
        // follow the keyboard in the same way as a value set from code.
        QTest::keyClick(slider, Qt::Key_Right);
        QCOMPARE(label->text(), u"Rate: 41"_s);
        // Loading a zone takes the label to the 70 of zoneWith(), and preparing for a new zone
        // takes it back to 0, so the label must follow these calls as well.
        w.prepareForEditing(zoneWith("z", "z.example", false, {}), {});
        QCOMPARE(label->text(), u"Rate: 70"_s);
        w.prepareForAdding({});
        QCOMPARE(label->text(), u"Rate: 0"_s);
    }

    void zoneAccept_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QByteArray>("storedName");
        QTest::addColumn<QByteArray>("storedServer");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("focus");
        const QString notStorable = QString::fromUtf8(kNotStorable);
        // The two fields are treated differently: the name keeps its blanks, while the domain
        // loses those around it. A name made up of blanks is still refused, as the row "blank
        // name" shows.
        QTest::newRow("kept as typed")
            << u" Spam zone "_s << u"  zen.example.org "_s << QByteArray(" Spam zone ")
            << QByteArray("zen.example.org") << QString() << QString();
        QTest::newRow("no name") << QString() << u"zen.example.org"_s << QByteArray()
                                 << QByteArray() << u"Name field can't be empty"_s << u"EName"_s;
        QTest::newRow("blank name") << u"  "_s << u"zen.example.org"_s << QByteArray()
                                    << QByteArray() << u"Name field can't be empty"_s << u"EName"_s;
        QTest::newRow("no domain") << u"Zen"_s << u"   "_s << QByteArray() << QByteArray()
                                   << u"Server field can't be empty"_s << u"EServer"_s;
        QTest::newRow("separator in the name") << u"Ze‡n"_s << u"zen.example.org"_s << QByteArray()
                                               << QByteArray() << notStorable << u"EName"_s;
        // A hexadecimal escape in C++ takes in each hex digit that follows. The dot after 1b ends
        // it here; a letter from a to f in its place would become part of the character.
        QTest::newRow("control character in the domain")
            << u"Zen"_s << u"zen.\x1b.org"_s << QByteArray() << QByteArray() << notStorable
            << u"EServer"_s;
    }

    void zoneAccept()
    {
        QFETCH(QString, name);
        QFETCH(QString, server);
        QFETCH(QByteArray, storedName);
        QFETCH(QByteArray, storedServer);
        QFETCH(QString, focus);
        QFETCH(QString, error);
        RecordingPrompt prompt;
        TFormServerInfo w;
        RBLServerInfo old = zoneWith("old", "old.example", true, {"10.0.0.2"});
        // The statistics are reached through a pointer. The last check of this test compares the
        // pointers of the old and the edited zone, so an edit has to hand on the same statistics,
        // or the counts gathered so far would be lost to the zone.
        old.statistics->addA(5);
        w.prepareForEditing(old, {"10.0.0.1", "10.0.0.2"});
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.focusWidget(), edit(&w, u"EName"_s));
        edit(&w, u"EName"_s)->setText(name);
        edit(&w, u"EServer"_s)->setText(server);
        // These clicks toggle what was loaded: Enabled goes from on to off, the NS check and Do
        // Not Mark from off to on. The SOA check is not touched and must come back as it was
        // loaded.
        click(&w, u"CBEnabled"_s);
        click(&w, u"CBNSCheck"_s);
        click(&w, u"CBDoNotMark"_s);
        child<QSlider>(&w, u"TBRate"_s)->setValue(35);
        click(&w, u"BOK"_s);
        if (!error.isEmpty()) {
            QCOMPARE(prompt.requests.size(), 1);
            QCOMPARE(prompt.requests[0].text, error);
            QCOMPARE(prompt.requests[0].caption, u"Error"_s);
            QVERIFY(w.isVisible());
            QCOMPARE(w.focusWidget()->objectName(), focus);
            return;
        }
        QVERIFY(prompt.requests.isEmpty());
        const RBLServerInfo z = w.zone();
        QCOMPARE(z.name, storedName);
        QCOMPARE(z.server, storedServer);
        QVERIFY(!z.enabled);
        QVERIFY(z.soaCheck);
        QVERIFY(z.nsCheck);
        QVERIFY(z.doNotMark);
        QCOMPARE(z.rate, 35);
        // Nobody touched the server list, so the choice and its excluded server must pass through
        // the window unchanged.
        QVERIFY(z.selectDns);
        QCOMPARE(z.excluded, QByteArrayList{"10.0.0.2"});
        // The zone's statistics go on with the edited zone.
        QCOMPARE(z.statistics, old.statistics);
    }

    // What a zone lists: IPv6 only for address lists, and the note changes with it.
    void zoneKinds()
    {
        TFormServerInfo w;
        RBLServerInfo z = zoneWith("Six", "six.example", false, {});
        // Set to true so that switching to a domain list has something to clear.
        z.ipv6 = true;
        w.prepareForEditing(z, {});
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto *kind = child<QComboBox>(&w, u"CBKind"_s);
        auto *ipv6 = child<QCheckBox>(&w, u"CBIPv6"_s);
        auto *note = child<QLabel>(&w, u"LKindNote"_s);
        // Index 0 is an address list and index 1 a domain list. The stored zone and the checks
        // below depend on this order of the box.
        QCOMPARE(kind->currentIndex(), 0);
        QVERIFY(ipv6->isChecked() && ipv6->isEnabled());
        // Only a fragment of the note is compared, enough to tell the two notes apart while
        // leaving the rest free to be reworded.
        QVERIFY(note->text().contains(u"handed the message to your provider"_s));
        click(&w, u"BOK"_s);
        QVERIFY(w.zone().ipv6);
        QVERIFY(!w.zone().isDomainList());

        w.prepareForEditing(z, {});
        // Changing the index from code sends the same change signal as a choice by the user, so
        // the IPv6 box and the note are updated before the next line runs.
        kind->setCurrentIndex(1);
        QVERIFY(!ipv6->isEnabled());
        QVERIFY(note->text().contains(u"each link in the body"_s));
        click(&w, u"BOK"_s);
        // The stored zone reports itself as a domain list, and the window is then filled from its
        // own result. That round trip must bring back index 1.
        QVERIFY(w.zone().isDomainList());
        QVERIFY(!w.zone().ipv6); // a domain list has no addresses
        // Stored so that the editor shows it again.
        w.prepareForEditing(w.zone(), {});
        QCOMPARE(kind->currentIndex(), 1);
    }

    void zoneScreenshot()
    {
        TFormServerInfo w;
        // The excluded server is among those listed, so the picture shows a list with both ticked
        // and unticked rows, one of them with a port.
        RBLServerInfo z = zoneWith("Spamhaus ZEN", "zen.spamhaus.org", true, {"192.168.1.1"});
        z.nsCheck = true;
        w.prepareForEditing(z, {"127.0.0.53", "192.168.1.1", "9.9.9.9:53"});
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(w.grab().save(shots() + u"/zone-editor.png"_s));
    }

    // ---- all four windows ----

    void windowsTranslateAndCancel_data()
    {
        // The area is the name under which a window asks for its translations. An empty title
        // skips the title checks: the e-mail window is given its title by the caller, as in
        // editEMailEntry().
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("area");
        QTest::addColumn<QString>("title");
        QTest::newRow("IP") << u"ip"_s << u"FormEditIP"_s << u"Edit IP entry"_s;
        QTest::newRow("e-mail") << u"email"_s << u"FormEMailWhiteList"_s << QString();
        QTest::newRow("zone") << u"zone"_s << u"FormServerInfo"_s << u"Server Info"_s;
        QTest::newRow("import") << u"import"_s << u"FormMailListImport"_s
                                << u"E-Mail's list import"_s;
    }

    // Every text goes through the translation under the window's own area,
    // and Escape closes the window as Cancel.
    void windowsTranslateAndCancel()
    {
        QFETCH(QString, window);
        QFETCH(QString, area);
        QFETCH(QString, title);
        QTemporaryDir dir;
        const QString csv = dir.filePath(u"a.csv"_s);
        // Declared before the window, since the file chooser refers to it and must not outlive it.
        // The temporary folder stands above for the same reason: the window reads the file from
        // it.
        bool asked = false;
        std::unique_ptr<QDialog> w;
        if (window == u"ip"_s) {
            w = std::make_unique<TFormEditIP>();
        } else if (window == u"email"_s) {
            w = std::make_unique<TFormEMailWhiteList>();
        } else if (window == u"zone"_s) {
            w = std::make_unique<TFormServerInfo>();
        } else {
            // Four bytes are expected because the file is not opened in text mode, so the line end
            // stays a single byte. Leaving this block closes the file and writes it out, before
            // the window is shown and asks for it.
            QFile file(csv);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("a,b\n") == 4);
            auto importer = std::make_unique<TFormMailListImport>();
            // Takes the place of the file dialog, which would wait for a user, and notes that it
            // was asked. It has to be set while the pointer still has the import window's own
            // type, as QDialog has no such method.
            importer->setFileChooser([&asked, csv](QWidget *) {
                asked = true;
                return csv;
            });
            w = std::move(importer);
        }
        if (!title.isEmpty())
            QCOMPARE(w->windowTitle(), title);
        // This translation puts the area in front of the text, so a text that bypasses it, or asks
        // under another area, lacks the expected prefix.
        SetTranslation([](const QString &a, const QString &text) { return a + u':' + text; });
        QEvent change(QEvent::LanguageChange);
        // sendEvent() delivers the event before it returns, so the window has set its texts anew
        // by the time the translation is taken away.
        QApplication::sendEvent(w.get(), &change);
        // The translation is shared by the whole program. It is reset before the checks, because a
        // failed check leaves the function at once and would leave the prefixes to the tests that
        // follow.
        SetTranslation({});
        const QString prefix = area + u':';
        if (!title.isEmpty())
            QCOMPARE(w->windowTitle(), prefix + title);
        for (auto *button : w->findChildren<QAbstractButton *>()) {
            if (!button->text().isEmpty()) // the table's corner has none
                QVERIFY2(button->text().startsWith(prefix), qPrintable(button->text()));
        }
        for (auto *label : w->findChildren<QLabel *>()) {
            if (!label->text().isEmpty())
                QVERIFY2(label->text().startsWith(prefix), qPrintable(label->text()));
        }

        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        // The import window may ask for its file only after the event loop has run, so the test
        // waits for that before it presses Escape.
        if (window == u"import"_s)
            QTRY_VERIFY(asked);
        // The key goes to the field with the focus, as it would for a user. A field that does not
        // use Escape passes it up to the dialog, which then rejects.
        QTest::keyClick(w->focusWidget() ? w->focusWidget() : w.get(), Qt::Key_Escape);
        QTRY_VERIFY(!w->isVisible());
        QCOMPARE(w->result(), int(QDialog::Rejected));
    }

    // ---- the editors' interface ----

    void editorsReuseWindowsAndFollowCidr()
    {
        // Stands for the stored setting. The first callback reads it and the second writes it and
        // logs the write, so the test can see when the editors store something and not only the
        // final value.
        bool useCIDR = true;
        QList<bool> stored;
        ConfigEntryEditors editors([&] { return useCIDR; },
                                   [&](bool on) {
                                       stored.append(on);
                                       useCIDR = on;
                                   });
        QWidget owner;
        QPointer<QWidget> first;
        whenOpen([&](QWidget *w) {
            // A QPointer becomes null when its widget is destroyed, so the comparison on the
            // second use fails if the window was not kept, without touching freed memory.
            first = w;
            QCOMPARE(w->objectName(), u"FormEditIP"_s);
            QVERIFY(child<QCheckBox>(w, u"CBCIDR"_s)->isChecked());
            click(w, u"CBCIDR"_s);
            edit(w, u"EIP"_s)->setText(u"10.0.0.1"_s);
            click(w, u"BOK"_s);
        });
        const auto added = editors.addIPEntry(&owner);
        QVERIFY(added);
        QCOMPARE(added->entries, QList<QByteArray>{"10.0.0.1/255.255.255.255"});
        // One entry in the log: the click stored its value, while showing the setting on opening
        // did not.
        QCOMPARE(stored, QList<bool>{false});

        // The same window, showing the setting as it is now, and editing.
        useCIDR = true;
        whenOpen([&](QWidget *w) {
            QCOMPARE(w, first.data());
            QVERIFY(child<QCheckBox>(w, u"CBCIDR"_s)->isChecked());
            QCOMPARE(child<QSpinBox>(w, u"SEPrefix"_s)->value(), 8);
            QVERIFY(!child<QRadioButton>(w, u"RBRange"_s)->isVisibleTo(w));
            click(w, u"BCancel"_s);
        });
        // Cancel gives an empty result. The log stays at one entry although the box went from
        // unticked back to ticked, since that change came from the setting and not from a click.
        QVERIFY(!editors.editIPEntry(&owner, "10.0.0.0/255.0.0.0", "office"));
        QCOMPARE(stored, QList<bool>{false});
    }

    void editorsSettingsRecord()
    {
        GlobalSettings settings;
        settings.UseCIDR = false;
        // This constructor works on the settings record itself and not on a copy: the check at the
        // end reads the change from the record, which must therefore outlive the editors.
        ConfigEntryEditors editors(settings);
        whenOpen([&](QWidget *w) {
            QVERIFY(!child<QCheckBox>(w, u"CBCIDR"_s)->isChecked());
            click(w, u"CBCIDR"_s);
            click(w, u"BCancel"_s);
        });
        QVERIFY(!editors.addIPEntry(nullptr));
        // The box is stored as it is ticked, whatever the window's answer.
        QVERIFY(settings.UseCIDR);
    }

    void editorsEMailAndZone()
    {
        // The e-mail and zone windows have no CIDR box, so a fixed answer and an empty callback
        // will do.
        ConfigEntryEditors editors([] { return false; }, [](bool) {});
        QWidget owner;
        const EMailInfo existing{"old@example.com", "c", EMailInfo::To};
        whenOpen([&](QWidget *w) {
            QCOMPARE(w->windowTitle(), u"E-Mail BlackList entry"_s);
            QCOMPARE(edit(w, u"EEMail"_s)->text(), u"old@example.com"_s);
            edit(w, u"EEMail"_s)->setText(u" new@example.com "_s);
            click(w, u"BOK"_s);
        });
        // A pointer to an entry means editing and null means adding. The title comes with each
        // call, because one window serves both the black list and the white list.
        const auto email = editors.editEMailEntry(&owner, u"E-Mail BlackList entry"_s, &existing);
        QVERIFY(email);
        // The blanks typed around the address are gone, and the comment and the position, which
        // were not touched, come back as they were.
        QCOMPARE(*email, (EMailInfo{"new@example.com", "c", EMailInfo::To}));

        // The window was last used to edit an entry. An empty address shows that adding clears it
        // and that nothing of the earlier entry remains.
        whenOpen([&](QWidget *w) {
            QCOMPARE(w->windowTitle(), u"E-Mail WhiteList entry"_s);
            QCOMPARE(edit(w, u"EEMail"_s)->text(), QString());
            click(w, u"BCancel"_s);
        });
        QVERIFY(!editors.editEMailEntry(&owner, u"E-Mail WhiteList entry"_s, nullptr));

        whenOpen([&](QWidget *w) {
            QCOMPARE(w->windowTitle(), u"Server Info"_s);
            QCOMPARE(dnsList(w, true), QStringList{u"10.0.0.1"_s});
            edit(w, u"EName"_s)->setText(u"New"_s);
            edit(w, u"EServer"_s)->setText(u"new.example"_s);
            click(w, u"BOK"_s);
        });
        const auto zone = editors.editZone(&owner, nullptr, {"10.0.0.1"});
        QVERIFY(zone);
        QCOMPARE(zone->name, QByteArray("New"));
        QCOMPARE(zone->server, QByteArray("new.example"));
        // A zone added without touching these fields starts disabled and with rate 0, so it has no
        // effect until the user turns it on.
        QVERIFY(!zone->enabled);
        QCOMPARE(zone->rate, 0);
    }

    void editorsOutliveTheirCaller()
    {
        ConfigEntryEditors editors([] { return false; }, [](bool) {});
        // Held by a pointer so that it can be destroyed in the middle of the test, taking along
        // the windows that are its children.
        auto owner = std::make_unique<QWidget>();
        whenOpen([](QWidget *w) { click(w, u"BCancel"_s); });
        QVERIFY(!editors.editZone(owner.get(), nullptr, {}));
        // The window went with its caller; the next use makes a new one.
        owner.reset();
        // Declared after the editors and so destroyed before them. The editors are left without
        // their window once more, this time when they are about to be destroyed themselves.
        QWidget other;
        whenOpen([&](QWidget *w) {
            // The new window must belong to the present caller: the former parent no longer
            // exists.
            QCOMPARE(w->parentWidget(), &other);
            click(w, u"BCancel"_s);
        });
        QVERIFY(!editors.editZone(&other, nullptr, {}));
    }
};

// Supplies main() with the application object that widgets need and runs the slots of the class.
// The include below it brings in the meta-object code, which is needed here because a class with
// Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(TestEntryEditors)
#include "tst_entryeditors.moc"
