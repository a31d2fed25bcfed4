// SPDX-License-Identifier: GPL-3.0-or-later
// The configuration dialog: filling, enabling rules, the user DNS list, the
// list grids with a stand-in for the entry windows, the RBL page, the keys,
// the local port notice, the date sample; with a whole program: Cancel
// changing nothing, and OK's side effects and files.
#include "AccountStores.h"
#include "ConfigEditors.h"
#include "ConfigListPages.h"
#include "ConfigurationBinding.h"
#include "Engine.h"
#include "ExternalServersClass.h"
#include "GlobalSettings.h"
#include "IniFile.h"
#include "MainWindowRig.h"
#include "MessInfoClass.h"
#include "RecordingPrompt.h"
#include "ServerInfo.h"
#include "SettingsIO.h"
#include "SettingsTable.h"
#include "TFormConfig.h"
#include "TVSortGrid.h"
#include "WindowTestHelpers.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

using namespace Qt::StringLiterals;

namespace {

// Answers the entry, zone and import windows as a user would.
struct FakeEditors : ConfigEditors
{
    std::optional<IPEntryEdit> ip;
    std::optional<EMailInfo> email;
    std::optional<RBLServerInfo> zone;
    QList<EMailInfo> imported;
    QByteArrayList zoneServers; // what the zone editor was offered
    QString caption;
    int calls = 0;

    std::optional<IPEntryEdit> addIPEntry(QWidget *) override { return ++calls, ip; }
    std::optional<IPEntryEdit> editIPEntry(QWidget *, const QByteArray &,
                                           const QByteArray &) override
    {
        return ++calls, ip;
    }
    std::optional<EMailInfo> editEMailEntry(QWidget *, const QString &c, const EMailInfo *) override
    {
        caption = c;
        return ++calls, email;
    }
    std::optional<RBLServerInfo> editZone(QWidget *, const RBLServerInfo *,
                                          const QByteArrayList &servers) override
    {
        zoneServers = servers;
        return ++calls, zone;
    }
    QList<EMailInfo> importAddresses(QWidget *, bool) override { return ++calls, imported; }
};

template <class T> T *control(QWidget *dialog, const char *name)
{
    T *w = dialog->findChild<T *>(QLatin1String(name));
    if (!w)
        qWarning("no control %s", name);
    return w;
}

RBLServerInfo zone(const QByteArray &name, bool enabled)
{
    RBLServerInfo z;
    z.name = name;
    z.server = name + ".test";
    z.enabled = enabled;
    return z;
}

ConfigurationLists sampleLists()
{
    ConfigurationLists l;
    l.blackEMail = {{"spam@example.com", "known", 0}, {"junk.test", "domain", 1}};
    l.whiteIP = {{"10.0.0.0/255.0.0.0", "office"}};
    l.userDns = {{"192.0.2.53", true}, {"127.0.0.1:5353", false}};
    l.systemDns = {{"10.0.0.1", true}};
    l.zones = {zone("alpha", true), zone("beta", false), zone("gamma", true)};
    l.storedSystemDns = {"10.0.0.1", "10.0.0.9"};
    return l;
}

ListConfigPage *listPage(TFormConfig *d, TFormConfig::Page page)
{
    return d->configPage<ListConfigPage>(page);
}

RblConfigPage *zonesPage(TFormConfig *d)
{
    return d->configPage<RblConfigPage>(TFormConfig::RblPage);
}

QStringList gridColumn(TFormConfig &d, TFormConfig::Page page, int column)
{
    TVSortGridCells &cells = listPage(&d, page)->grid()->cells();
    QStringList out;
    for (int r = 1; r < cells.GetRowCount(); ++r)
        out << cells.GetCell(column, cells.DataRow(r));
    return out;
}

QStringList listTexts(QListWidget *list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

QByteArray settingsText(const GlobalSettings &s)
{
    IniFile ini;
    SettingsIO::writeConfiguration(ini, s);
    SettingsIO::writeMessageList(ini, s);
    SettingsIO::writeRblSettings(ini, s);
    SettingsIO::writeConnector(ini, s);
    SettingsIO::writeRegExp(ini, s);
    return ini.serialize();
}

// What the running program holds of what the dialog edits.
QByteArray runningState(Runtime &runtime)
{
    const ConfigurationLists l = runtime.configurationLists();
    QByteArray out = settingsText(runtime.engine().settings());
    for (const EMailInfo &e : l.blackEMail + l.whiteEMail)
        out += e.Address + '|' + e.Comment + '|' + QByteArray::number(e.Position) + '\n';
    for (const IPListEntry &e : l.blackIP + l.whiteIP)
        out += e.entry + '|' + e.comment + '\n';
    for (const DnsServerEntry &e : l.userDns + l.systemDns)
        out += e.address + (e.enabled ? "+" : "-") + '\n';
    for (const RBLServerInfo &z : l.zones)
        out += RBLServersClass::formatZone(z) + '|' + RBLServersClass::formatDns(z) + '\n';
    return out;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("missing");
}

// A program with one account, its Last box and every list file.
struct ProgramRig : MainWindowRig
{
    explicit ProgramRig(int lastMessages = 0, const QByteArray &config = {})
    {
        addAccount("home");
        for (int i = 1; i <= lastMessages; ++i)
            addMessage(0, MailBox::Last,
                       "Subject: copy " + QByteArray::number(i) + "\r\n\r\nbody\r\n.\r\n");
        const QString db = home() + u"/DB/"_s;
        QDir().mkpath(db);
        write(db + u"EMailBlackList.db"_s, "spam@example.com\x87known\x87"
                                           "0\r\n");
        write(db + u"EMailWhiteList.db"_s, "friend@example.com\x87\x87"
                                           "0\r\n");
        write(db + u"BlackList.db"_s, "192.0.2.0/255.255.255.0 bad net\r\n");
        write(db + u"WhiteList.db"_s, "10.0.0.0/255.0.0.0 office\r\n");
        write(db + u"UserDNS.db"_s, "192.0.2.53\x87"
                                    "1\r\n");
        write(db + u"WinDNS.db"_s, "[List]\r\n10.0.0.9=0\r\n");
        write(db + u"RBLServers.db"_s, "[RBLServers]\r\n0=alpha\x87"
                                       "alpha.test\x87"
                                       "1\r\n1=beta\x87"
                                       "beta.test\x87"
                                       "0\r\n");
        write(db + u"DNSCache.db"_s, "1.0.0.10.alpha.test " +
                                         QDate::currentDate().toString(u"dd.MM.yyyy"_s).toLatin1() +
                                         " 1\r\n");
        writeConfig(config);
    }
    static void write(const QString &path, const QByteArray &data)
    {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(data);
    }
    TFormConfig *open()
    {
        window->command(MainCommand::Configuration)->trigger();
        auto *binding = window->findChild<ConfigurationBinding *>(u"ConfigurationBinding"_s);
        return binding ? binding->dialog() : nullptr;
    }
    MessInfoClass *last() { return AccountBox(runtime->engine().accounts().At(0), MailBox::Last); }
};

} // namespace

class TestFormConfig : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fillingShowsEveryList()
    {
        TFormConfig d;
        GlobalSettings s;
        s.SaveLastNum = 42;
        s.DateFormatDefault = "yyyy";
        s.LocalPort = 2110;
        s.LimitTime = QTime(1, 30, 0);
        d.fill(s, sampleLists(), {{0, "&Spam && junk"}, {3, "Plain"}});
        d.show();
        QCOMPARE(control<QSpinBox>(&d, "ESaveLast")->value(), 42);
        QCOMPARE(control<QLineEdit>(&d, "EDateDef")->text(), u"yyyy"_s);
        QCOMPARE(control<QSpinBox>(&d, "ELocalPort")->value(), 2110);
        QCOMPARE(gridColumn(d, TFormConfig::BlackEMailPage, 1),
                 QStringList({u"junk.test"_s, u"spam@example.com"_s})); // sorted by comment
        QCOMPARE(gridColumn(d, TFormConfig::WhiteEMailPage, 1), QStringList({QString()}));
        QCOMPARE(gridColumn(d, TFormConfig::WhiteIPPage, 1),
                 QStringList({u"10.0.0.0/255.0.0.0"_s}));
        auto *user = control<QListWidget>(&d, "LVUserDNSServers");
        QCOMPARE(listTexts(user), QStringList({u"192.0.2.53"_s, u"127.0.0.1:5353"_s}));
        QCOMPARE(user->item(1)->checkState(), Qt::Unchecked);
        // Only the first "&" of a plug-in caption goes.
        auto *plugins = control<QListWidget>(&d, "PluginsList");
        QCOMPARE(listTexts(plugins), QStringList({u"Spam && junk"_s, u"Plain"_s}));
        QCOMPARE(plugins->toolTip(), u"Plugins: 2"_s);
        QCOMPARE(control<QLabel>(&d, "LPluginAPI")->text(), u"PluginAPI v1.05"_s);
        QCOMPARE(d.currentPage(), int(TFormConfig::GeneralPage));
        // Nothing edited: the same values come back.
        GlobalSettings back;
        d.store(back);
        QCOMPARE(settingsText(back), settingsText(s));
        const ConfigurationLists l = d.lists();
        QCOMPARE(l.userDns, sampleLists().userDns);
        QCOMPARE(l.whiteIP, sampleLists().whiteIP);
        QCOMPARE(l.whiteEMail.size(), 0);
    }

    // Opened again, the dialog starts at the page tree, not at the field
    // used last (its text selected, ready to be typed over).
    void reopeningFocusesThePageTree()
    {
        TFormConfig d;
        GlobalSettings s;
        d.fill(s, sampleLists(), {});
        d.show();
        auto *tree = control<QTreeWidget>(&d, "Tree");
        QCOMPARE(d.focusWidget(), tree);
        auto *field = control<QLineEdit>(&d, "EDateDef");
        field->setFocus();
        field->selectAll();
        QCOMPARE(d.focusWidget(), field);
        d.reject();
        d.fill(s, sampleLists(), {});
        d.show();
        QCOMPARE(d.focusWidget(), tree);
    }

    void pluginButtonsAskForTheSelectedPlugin()
    {
        TFormConfig d;
        d.fill(GlobalSettings(), {}, {{2, "One"}, {5, "Two"}});
        d.show();
        QSignalSpy about(&d, &TFormConfig::pluginAboutRequested);
        QSignalSpy config(&d, &TFormConfig::pluginConfigRequested);
        control<QListWidget>(&d, "PluginsList")->setCurrentRow(1);
        control<QPushButton>(&d, "BtnPluginAbout")->click();
        control<QPushButton>(&d, "BtnPluginConfig")->click();
        QCOMPARE(about.size(), 1);
        QCOMPARE(about.at(0).at(0).toInt(), 5);
        QCOMPARE(config.at(0).at(0).toInt(), 5);
        control<QListWidget>(&d, "PluginsList")->clearSelection();
        QVERIFY(!control<QPushButton>(&d, "BtnPluginAbout")->isEnabled());
    }

    void enablingRules_data()
    {
        QTest::addColumn<QString>("master");
        QTest::addColumn<QStringList>("dependents");
        QTest::newRow("save last") << u"CBSaveLast"_s << QStringList{u"ESaveLast"_s};
        QTest::newRow("today") << u"CBUseDateToday"_s << QStringList{u"EDateToday"_s};
        QTest::newRow("week") << u"CBUseDateWeek"_s << QStringList{u"EDateWeek"_s};
        QTest::newRow("limits") << u"CBUseSessionsLimits"_s
                                << QStringList{u"GBLimits"_s, u"CBLimitMessCount"_s};
        QTest::newRow("message count") << u"CBLimitMessCount"_s << QStringList{u"ELimitNumMess"_s};
        QTest::newRow("size") << u"CBLimitReceivedSize"_s
                              << QStringList{u"ELimitSize"_s, u"CBSizeUnit"_s};
        QTest::newRow("time") << u"CBLimitSessionTime"_s << QStringList{u"ELimitTime"_s};
        QTest::newRow("windows dns")
            << u"CBUseWindows"_s
            << QStringList{u"GBWindowsDNS"_s, u"LVDNSServers"_s, u"BtnRescanDNS"_s};
        QTest::newRow("user dns") << u"CBUseUserDNS"_s
                                  << QStringList{u"GBUserDNS"_s, u"EUserDNS"_s, u"BtnUserDNSAdd"_s,
                                                 u"LVUserDNSServers"_s};
        QTest::newRow("x-size") << u"CBXSize"_s
                                << QStringList{u"CBXSizeFull"_s, u"CBXSizeMessage"_s};
    }
    void enablingRules()
    {
        QFETCH(QString, master);
        QFETCH(QStringList, dependents);
        TFormConfig d;
        GlobalSettings s;
        // Every box ticked, so that only the master decides.
        s.UseSessionsLimits = s.UseLimitMessCount = s.UseLimitReceivedSize = true;
        s.UseLimitSessionTime = s.XSizeHeaders = s.SaveLastEnabled = true;
        d.fill(s, {}, {});
        d.show();
        auto *box = d.findChild<QCheckBox *>(master);
        QVERIFY(box);
        for (bool on : {true, false, true}) {
            box->setChecked(on);
            for (const QString &name : dependents) {
                auto *w = d.findChild<QWidget *>(name);
                QVERIFY2(w, qPrintable(name));
                QVERIFY2(w->isEnabled() == on, qPrintable(name));
            }
        }
        // The rules hold from the showing on, for values filled before it.
        box->setChecked(false);
        d.hide();
        d.fill(s, {}, {});
        d.show();
        QVERIFY(d.findChild<QWidget *>(dependents.first())->isEnabled());
    }

    void dateSample()
    {
        TFormConfig d;
        GlobalSettings s;
        s.DateFormatDefault = "'D' dd.mm";
        s.DateFormatToday = "'T' hh:nn";
        s.DateFormatWeek = "'W' dd";
        d.fill(s, {}, {});
        const QDateTime now(QDate(2003, 7, 18), QTime(9, 5, 0));
        QStringList lines = d.sampleText(now).split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 11);
        QCOMPARE(lines.takeLast(), QString());
        const QLocale locale;
        QCOMPARE(lines[0], locale.toString(now, QLocale::ShortFormat) + u" - T 09:05"_s);
        for (int i = 1; i <= 6; ++i)
            QVERIFY2(lines[i].endsWith(u" - W "_s + now.addDays(-i).toString(u"dd"_s)),
                     qPrintable(lines[i]));
        for (int i = 7; i <= 9; ++i)
            QVERIFY2(lines[i].endsWith(u" - D "_s + now.addDays(-i).toString(u"dd.MM"_s)),
                     qPrintable(lines[i]));
        // Unticked boxes leave the default pattern for every line.
        control<QCheckBox>(&d, "CBUseDateToday")->setChecked(false);
        control<QCheckBox>(&d, "CBUseDateWeek")->setChecked(false);
        lines = d.sampleText(now).split(QLatin1Char('\n'));
        QVERIFY(lines[0].endsWith(u" - D 18.07"_s));
        QVERIFY(lines[3].endsWith(u" - D 15.07"_s));

        // The button shows it in a box titled "Date/Time sample", no icon.
        RecordingPrompt prompt;
        d.setClock([now] { return now; });
        control<QPushButton>(&d, "BtnShowSample")->click();
        QCOMPARE(prompt.requests.size(), 1);
        QCOMPARE(prompt.requests[0].caption, u"Date/Time sample"_s);
        QCOMPARE(prompt.requests[0].text, d.sampleText(now));
        QCOMPARE(prompt.requests[0].icon, PromptIcon::None);
    }

    void dnsEntryRule_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("address") << u"192.0.2.53"_s << true;
        QTest::newRow("with port") << u"127.0.0.1:5353"_s << true;
        QTest::newRow("name") << u"dns.example.com"_s << false;
        QTest::newRow("octet too big") << u"10.0.0.256"_s << false;
        QTest::newRow("three octets") << u"10.0.1"_s << false;
        QTest::newRow("port zero") << u"10.0.0.1:0"_s << false;
        QTest::newRow("port too big") << u"10.0.0.1:65536"_s << false;
        QTest::newRow("empty port") << u"10.0.0.1:"_s << false;
        QTest::newRow("separator byte") << u"10.0.0.1\u2021"_s << false;
        QTest::newRow("line feed") << u"10.0.0.1\n1"_s << false;
        QTest::newRow("carriage return") << u"10.0.0.1\r"_s << false;
        QTest::newRow("control") << u"10.0.\u00010.1"_s << false;
        QTest::newRow("ipv6") << u"::1"_s << false;
    }
    void dnsEntryRule()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(DnsConfigPage::isDnsServerEntry(text), valid);
    }

    void userDnsCommands()
    {
        TFormConfig d;
        ConfigurationLists l;
        l.userDns = {{"10.0.0.1", true}, {"10.0.0.2", false}};
        d.fill(GlobalSettings(), l, {});
        d.show();
        d.showPage(TFormConfig::DnsPage);
        auto *list = control<QListWidget>(&d, "LVUserDNSServers");
        auto *edit = control<QLineEdit>(&d, "EUserDNS");
        auto *error = control<QLabel>(&d, "LUserDNSError");
        QCOMPARE(edit->text(), QString()); // nothing selected at the showing

        edit->setText(u"  10.0.0.3:53  "_s);
        control<QPushButton>(&d, "BtnUserDNSAdd")->click();
        QCOMPARE(listTexts(list), QStringList({u"10.0.0.1"_s, u"10.0.0.2"_s, u"10.0.0.3:53"_s}));
        QCOMPARE(list->currentRow(), 2);
        QCOMPARE(list->item(2)->checkState(), Qt::Checked);

        // Refused: nothing added or changed, the reason beside the field.
        edit->setText(u"resolver.example"_s);
        control<QPushButton>(&d, "BtnUserDNSAdd")->click();
        control<QPushButton>(&d, "BtnUserDNSChange")->click();
        QCOMPARE(list->count(), 3);
        QCOMPARE(list->item(2)->text(), u"10.0.0.3:53"_s);
        QVERIFY(error->isVisible());
        QVERIFY(error->text().contains(u"IPv4"_s));
        edit->setText(u"   "_s);
        control<QPushButton>(&d, "BtnUserDNSAdd")->click();
        QCOMPARE(list->count(), 3);

        // Selecting copies the address into the field; Change keeps the tick.
        list->setCurrentRow(1);
        QCOMPARE(edit->text(), u"10.0.0.2"_s);
        edit->setText(u"10.0.0.22"_s);
        control<QPushButton>(&d, "BtnUserDNSChange")->click();
        QVERIFY(!error->isVisible());
        QCOMPARE(list->item(1)->text(), u"10.0.0.22"_s);
        QCOMPARE(list->item(1)->checkState(), Qt::Unchecked);

        // Up and Down swap with the neighbour; at the ends nothing moves.
        control<QPushButton>(&d, "BtnUserDNSUp")->click();
        QCOMPARE(listTexts(list), QStringList({u"10.0.0.22"_s, u"10.0.0.1"_s, u"10.0.0.3:53"_s}));
        QCOMPARE(list->currentRow(), 0);
        QCOMPARE(list->item(0)->checkState(), Qt::Unchecked);
        control<QPushButton>(&d, "BtnUserDNSUp")->click();
        QCOMPARE(list->item(0)->text(), u"10.0.0.22"_s);
        list->setCurrentRow(2);
        control<QPushButton>(&d, "BtnUserDNSDown")->click();
        QCOMPARE(list->currentRow(), 2);
        control<QPushButton>(&d, "BtnUserDNSDown")->click();
        QCOMPARE(list->item(2)->text(), u"10.0.0.3:53"_s);

        // Delete selects the entry now at the same place, or the new last one.
        list->setCurrentRow(1);
        control<QPushButton>(&d, "BtnUserDNSDel")->click();
        QCOMPARE(listTexts(list), QStringList({u"10.0.0.22"_s, u"10.0.0.3:53"_s}));
        QCOMPARE(list->currentRow(), 1);
        control<QPushButton>(&d, "BtnUserDNSDel")->click();
        QCOMPARE(list->currentRow(), 0);
        const QList<DnsServerEntry> expected{{"10.0.0.22", false}};
        QCOMPARE(d.lists().userDns, expected);
    }

    void listGridCommands()
    {
        TFormConfig d;
        FakeEditors editors;
        ConfigurationLists l;
        l.blackIP = {{"192.0.2.0/255.255.255.0", "bad"}};
        d.fill(GlobalSettings(), l, {});
        d.show();
        // Without entry windows nothing happens.
        listPage(&d, TFormConfig::BlackIPPage)->add();
        QCOMPARE(gridColumn(d, TFormConfig::BlackIPPage, 1).size(), 1);
        d.setEditors(&editors);

        // A range comes back ascending; the grid sorts by its column.
        editors.ip = IPEntryEdit{{"10.0.0.254/255.255.255.255", "10.0.0.255/255.255.255.255",
                                  "10.0.1.0/255.255.255.255"},
                                 "range"};
        listPage(&d, TFormConfig::BlackIPPage)->grid()->cells().SetSortColumn(1);
        listPage(&d, TFormConfig::BlackIPPage)->add();
        QCOMPARE(gridColumn(d, TFormConfig::BlackIPPage, 1),
                 QStringList({u"10.0.0.254/255.255.255.255"_s, u"10.0.0.255/255.255.255.255"_s,
                              u"10.0.1.0/255.255.255.255"_s, u"192.0.2.0/255.255.255.0"_s}));
        QCOMPARE(d.lists().blackIP.size(), 4);
        QCOMPARE(d.lists().blackIP[0].comment, QByteArray("range"));

        // The first e-mail entry goes into the empty row, under the caption
        // of its list; the position cell shows "To".
        editors.email = EMailInfo{"list@example.com", "a list", EMailInfo::To};
        listPage(&d, TFormConfig::WhiteEMailPage)->add();
        QCOMPARE(editors.caption, u"E-Mail WhiteList entry"_s);
        QCOMPARE(gridColumn(d, TFormConfig::WhiteEMailPage, 1),
                 QStringList({u"list@example.com"_s}));
        TVSortGrid *white = listPage(&d, TFormConfig::WhiteEMailPage)->grid();
        QCOMPARE(static_cast<QStyledItemDelegate *>(
                     listPage(&d, TFormConfig::WhiteEMailPage)->view()->itemDelegateForColumn(2))
                     ->displayText(white->index(0, 2).data(), QLocale()),
                 u"To"_s);
        editors.imported = {{"a@example.com", "", 0}, {"b@example.com", "x", 0}};
        listPage(&d, TFormConfig::WhiteEMailPage)->import();
        QCOMPARE(d.lists().whiteEMail.size(), 3);

        // Edit takes the selected row; Cancel of the editor changes nothing.
        listPage(&d, TFormConfig::WhiteEMailPage)->view()->SelectRow(1);
        const QString before = white->GetCell(1, white->DataRow(1));
        editors.email.reset();
        listPage(&d, TFormConfig::WhiteEMailPage)->edit();
        QCOMPARE(white->GetCell(1, white->DataRow(1)), before);
        editors.email = EMailInfo{"edited@example.com", "", 0};
        listPage(&d, TFormConfig::WhiteEMailPage)->edit();
        QVERIFY(gridColumn(d, TFormConfig::WhiteEMailPage, 1).contains(u"edited@example.com"_s));
        QVERIFY(!gridColumn(d, TFormConfig::WhiteEMailPage, 1).contains(before));
    }

    void deletingTheOnlyRowLeavesAnEmptyRow()
    {
        TFormConfig d;
        ConfigurationLists l;
        l.whiteIP = {{"10.0.0.0/255.0.0.0", "office"}};
        d.fill(GlobalSettings(), l, {});
        d.show();
        TVSortGridView *view = listPage(&d, TFormConfig::WhiteIPPage)->view();
        // Nothing selected: nothing goes.
        view->clearSelection();
        listPage(&d, TFormConfig::WhiteIPPage)->remove();
        QCOMPARE(d.lists().whiteIP.size(), 1);
        view->SelectRow(1);
        listPage(&d, TFormConfig::WhiteIPPage)->remove();
        QCOMPARE(listPage(&d, TFormConfig::WhiteIPPage)->grid()->cells().GetRowCount(), 2);
        QCOMPARE(gridColumn(d, TFormConfig::WhiteIPPage, 0), QStringList({QString()}));
        QVERIFY(d.lists().whiteIP.isEmpty());
    }

    void keysNeedCtrlAlone_data()
    {
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("rowsLeft");
        QTest::newRow("Ctrl+Del deletes") << int(Qt::ControlModifier) << 1;
        QTest::newRow("Ctrl+Shift+Del nothing")
            << int(Qt::ControlModifier | Qt::ShiftModifier) << 2;
        QTest::newRow("Ctrl+Alt+Del nothing") << int(Qt::ControlModifier | Qt::AltModifier) << 2;
    }
    void keysNeedCtrlAlone()
    {
        QFETCH(int, modifiers);
        QFETCH(int, rowsLeft);
        TFormConfig d;
        ConfigurationLists l = sampleLists();
        d.fill(GlobalSettings(), l, {});
        d.show();
        d.showPage(TFormConfig::BlackEMailPage);
        TVSortGridView *view = listPage(&d, TFormConfig::BlackEMailPage)->view();
        view->SelectRow(1);
        QTest::keyClick(view, Qt::Key_Delete, Qt::KeyboardModifiers(modifiers));
        QCOMPARE(d.lists().blackEMail.size(), rowsLeft);
        // The zone list takes the same keys.
        d.showPage(TFormConfig::RblPage);
        auto *zones = control<QListWidget>(&d, "LVRBLServers");
        control<QCheckBox>(&d, "CBHideDisabledRBL")->setChecked(false);
        zones->setCurrentRow(0);
        QTest::keyClick(zones, Qt::Key_Delete, Qt::KeyboardModifiers(modifiers));
        QCOMPARE(zonesPage(&d)->zones().size(), rowsLeft + 1);
    }

    void rblPage()
    {
        TFormConfig d;
        FakeEditors editors;
        d.setEditors(&editors);
        GlobalSettings s;
        s.HideDisabledRBL = true;
        ConfigurationLists l = sampleLists();
        d.fill(s, l, {});
        d.show();
        auto *zones = control<QListWidget>(&d, "LVRBLServers");
        QCOMPARE(listTexts(zones), QStringList({u"alpha"_s, u"gamma"_s}));
        control<QCheckBox>(&d, "CBHideDisabledRBL")->setChecked(false);
        QCOMPARE(listTexts(zones), QStringList({u"alpha"_s, u"beta"_s, u"gamma"_s}));
        QCOMPARE(zones->item(1)->checkState(), Qt::Unchecked);
        // Ticking enables the zone in the working copy.
        zones->item(1)->setCheckState(Qt::Checked);
        QVERIFY(zonesPage(&d)->zones()[1].enabled);
        // Delete keeps the place; Edit shows the edited name.
        zones->setCurrentRow(1);
        zonesPage(&d)->zoneDelete();
        QCOMPARE(listTexts(zones), QStringList({u"alpha"_s, u"gamma"_s}));
        QCOMPARE(zones->currentRow(), 1);
        editors.zone = zone("renamed", false);
        zonesPage(&d)->zoneEdit();
        QCOMPARE(listTexts(zones), QStringList({u"alpha"_s, u"renamed"_s}));
        QCOMPARE(zonesPage(&d)->zones()[1].server, QByteArray("renamed.test"));
        // A new zone: the editor is offered the stored system servers, then
        // the enabled user servers not yet among them.
        editors.zone = zone("delta", true);
        zonesPage(&d)->zoneAdd();
        QCOMPARE(editors.zoneServers, QByteArrayList({"10.0.0.1", "10.0.0.9", "192.0.2.53"}));
        QCOMPARE(listTexts(zones).last(), u"delta"_s);
        QCOMPARE(zones->currentRow(), 2);
        // The list in use is untouched by all this.
        QCOMPARE(l.zones.size(), 3);
        QCOMPARE(d.lists().zones.size(), 3);
        // The user servers as the DNS page holds them now, edits included.
        control<QLineEdit>(&d, "EUserDNS")->setText(u"198.51.100.7"_s);
        d.configPage<DnsConfigPage>(TFormConfig::DnsPage)->userDnsAdd();
        editors.zone.reset();
        zonesPage(&d)->zoneAdd();
        QCOMPARE(editors.zoneServers,
                 QByteArrayList({"10.0.0.1", "10.0.0.9", "192.0.2.53", "198.51.100.7"}));
        QCOMPARE(d.lists().zones.size(), 3);
    }

    // The settings of the DNS and RBL pages and the hidden debug box come
    // back as they were filled, none lost between the pages.
    void dnsAndRblSettingsSurviveFillAndStore()
    {
        GlobalSettings s;
        s.UseWinDNS = !s.UseWinDNS;
        s.UseUserDNS = !s.UseUserDNS;
        s.DNSOrder = 1 - s.DNSOrder;
        s.DNSCacheUse = !s.DNSCacheUse;
        s.DNSCacheTTL = 7;
        s.DNSTimeout = 2500;
        s.DNSRetries = 9;
        s.RBLCheckEnable = !s.RBLCheckEnable;
        s.RBLRelays = 1 - s.RBLRelays;
        s.RBLTrustedHosts = "mx.example.net relay.example.org";
        s.DmarcPolicySpam = !s.DmarcPolicySpam;
        s.HideDisabledRBL = !s.HideDisabledRBL;
        s.DebugMode = !s.DebugMode;
        QCOMPARE(SettingsTable::changed(GlobalSettings(), s).size(), 13);
        TFormConfig d;
        d.fill(s, sampleLists(), {});
        d.show();
        GlobalSettings back;
        d.store(back);
        QCOMPARE(SettingsTable::changed(s, back), QByteArrayList());
    }

    void localPortNotice_data()
    {
        QTest::addColumn<QList<int>>("ports");
        QTest::addColumn<bool>("notice");
        QTest::newRow("unchanged") << QList<int>{} << false;
        QTest::newRow("changed") << QList<int>{2111} << true;
        QTest::newRow("changed and back") << QList<int>{2111, 2110} << true;
    }
    void localPortNotice()
    {
        QFETCH(QList<int>, ports);
        QFETCH(bool, notice);
        RecordingPrompt prompt;
        TFormConfig d;
        GlobalSettings s;
        s.LocalPort = 2110;
        d.fill(s, {}, {});
        d.show();
        auto *port = control<QSpinBox>(&d, "ELocalPort");
        for (int p : ports)
            port->setValue(p);
        d.accept();
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(prompt.requests.size(), notice ? 1 : 0);
        if (notice) {
            QCOMPARE(prompt.requests[0].caption, u"Notice"_s);
            QCOMPARE(prompt.requests[0].text, u"Some changes take effect\nonly after a restart"_s);
        }
        // The flag lives from showing to closing.
        d.show();
        d.accept();
        QCOMPARE(prompt.requests.size(), notice ? 1 : 0);
    }

    void privilegedPortNote()
    {
        TFormConfig d;
        GlobalSettings s;
        s.LocalPort = 110;
        d.fill(s, {}, {});
        d.show();
        d.showPage(TFormConfig::ServerPage);
        auto *note = control<QLabel>(&d, "LLocalPortNote");
        QVERIFY(note->isVisible());
        QVERIFY(note->text().contains(u"1024"_s));
        control<QSpinBox>(&d, "ELocalPort")->setValue(1024);
        QVERIFY(!note->isVisible());
        control<QSpinBox>(&d, "ELocalPort")->setValue(1023);
        QVERIFY(note->isVisible());
    }

    void languageChoice()
    {
        RecordingPrompt prompt;
        TFormConfig d;
        d.setLanguages({{u"Russian.lng"_s, u"Russian"_s, u"A. Author"_s, QString(), u"1.3"_s,
                         u"line one\r\nline two"_s}},
                       u"russian.lng"_s);
        d.fill(GlobalSettings(), {}, {});
        d.show();
        auto *list = control<QListWidget>(&d, "LBLang");
        QCOMPARE(listTexts(list), QStringList({u"Internal (English)"_s, u"Russian"_s}));
        QCOMPARE(list->currentRow(), 1);
        QCOMPARE(control<QLabel>(&d, "LLangDate")->text(), u"unknown"_s);
        QCOMPARE(control<QLabel>(&d, "LLangAuthor")->text(), u"A. Author"_s);
        QSignalSpy chosen(&d, &TFormConfig::languageChosen);
        d.applyLanguage(); // the file in use is switched to again
        QCOMPARE(chosen.size(), 1);
        QCOMPARE(chosen.at(0).at(0).toString(), u"Russian.lng"_s);
        QVERIFY(prompt.requests.isEmpty());
        list->setCurrentRow(0);
        QCOMPARE(control<QLabel>(&d, "LLangName")->text(), u"Internal (English)"_s);
        d.applyLanguage();
        QCOMPARE(chosen.size(), 2);
        QCOMPARE(chosen.at(1).at(0).toString(), QString());
        QCOMPARE(prompt.requests.size(), 1);
        QCOMPARE(prompt.requests[0].text,
                 u"You should restart application\nto apply internal language"_s);
    }

    // With a whole program --------------------------------------------------

    void cancelDiscards()
    {
        ProgramRig rig(3, "[Configuration]\r\nSaveLastEnabled=1\r\nSaveLastNum=5\r\n");
        QVERIFY(rig.start());
        FakeEditors editors;
        const QMap<QString, QByteArray> files = fileHashes(rig.home());
        const QByteArray state = runningState(*rig.runtime);
        TFormConfig *d = rig.open();
        QVERIFY(d && d->isVisible());
        d->setEditors(&editors);
        // Something on every page.
        for (const char *box :
             {"CBConfClose", "CBSaveLast", "CBTop", "CBMdfI", "CBUseSessionsLimits", "CBUseWindows",
              "CBUseDNSCache", "CBRBLUse", "CBHideDisabledRBL", "CBNoLocked", "CBXSize"})
            control<QCheckBox>(d, box)->toggle();
        control<QLineEdit>(d, "EDateDef")->setText(u"yyyy"_s);
        control<QSpinBox>(d, "ELocalPort")->setValue(2);
        control<QLineEdit>(d, "EUserDNS")->setText(u"10.9.9.9"_s);
        control<QPushButton>(d, "BtnUserDNSAdd")->click();
        auto *system = control<QListWidget>(d, "LVDNSServers");
        for (int i = 0; i < system->count(); ++i)
            system->item(i)->setCheckState(Qt::Unchecked);
        for (TFormConfig::Page p : {TFormConfig::BlackEMailPage, TFormConfig::WhiteEMailPage,
                                    TFormConfig::BlackIPPage, TFormConfig::WhiteIPPage}) {
            listPage(d, p)->view()->SelectRow(1);
            listPage(d, p)->remove();
        }
        editors.ip = IPEntryEdit{{"10.1.1.1/255.255.255.255"}, "x"};
        listPage(d, TFormConfig::BlackIPPage)->add();
        auto *zones = control<QListWidget>(d, "LVRBLServers");
        zones->item(0)->setCheckState(Qt::Unchecked);
        zones->setCurrentRow(0);
        zonesPage(d)->zoneDelete();
        QCOMPARE(zonesPage(d)->zones().size(), 1);
        d->reject();
        QVERIFY(!d->isVisible());
        QCOMPARE(runningState(*rig.runtime), state);
        QCOMPARE(fileHashes(rig.home()), files);
        QCOMPARE(rig.last()->Count(), 3);
        QVERIFY(rig.prompt.requests.isEmpty());
        // The next opening starts from the running program again.
        d = rig.open();
        QCOMPARE(zonesPage(d)->zones().size(), 2);
        QVERIFY(control<QCheckBox>(d, "CBSaveLast")->isChecked());
        d->reject();
    }

    void okTrimsLastBoxes_data()
    {
        QTest::addColumn<bool>("keep");
        QTest::addColumn<int>("number");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("keep three")
            << true << 3 << QStringList{u"copy 3"_s, u"copy 4"_s, u"copy 5"_s};
        QTest::newRow("unchanged still trims")
            << true << 4 << QStringList{u"copy 2"_s, u"copy 3"_s, u"copy 4"_s, u"copy 5"_s};
        QTest::newRow("unticked") << false << 4 << QStringList{};
    }
    void okTrimsLastBoxes()
    {
        QFETCH(bool, keep);
        QFETCH(int, number);
        QFETCH(QStringList, left);
        ProgramRig rig(5, "[Configuration]\r\nSaveLastEnabled=1\r\nSaveLastNum=4\r\n");
        QVERIFY(rig.start());
        QCOMPARE(rig.last()->Count(), 5);
        QCOMPARE(rig.window->tree()->topLevelItem(0)->childCount(), 4);
        TFormConfig *d = rig.open();
        QTRY_VERIFY(rig.window->command(MainCommand::Configuration)->isChecked());
        control<QCheckBox>(d, "CBSaveLast")->setChecked(keep);
        control<QSpinBox>(d, "ESaveLast")->setValue(number);
        d->accept();
        QVERIFY(!rig.window->command(MainCommand::Configuration)->isChecked());
        QStringList subjects;
        for (int i = 0; i < rig.last()->Count(); ++i)
            subjects
                << QString::fromLatin1(rig.last()->ReadMessage(i)).section(u"\r\n"_s, 0, 0).mid(9);
        QCOMPARE(subjects, left);
        QCOMPARE(rig.window->tree()->topLevelItem(0)->childCount(), keep ? 4 : 3);
        QCOMPARE(rig.runtime->engine().settings().SaveLastNum, number);
        const QByteArray config = readFile(rig.home() + u"/Config.ini"_s);
        QVERIFY(config.contains("SaveLastEnabled=" + QByteArray(keep ? "1" : "0")));
    }

    void okWritesListsAndZones()
    {
        ProgramRig rig;
        QVERIFY(rig.start());
        const QString db = rig.home() + u"/DB/"_s;
        TFormConfig *d = rig.open();
        listPage(d, TFormConfig::WhiteIPPage)->view()->SelectRow(1);
        listPage(d, TFormConfig::WhiteIPPage)->remove();
        control<QLineEdit>(d, "EUserDNS")->setText(u"127.0.0.1:5353"_s);
        control<QPushButton>(d, "BtnUserDNSAdd")->click();
        auto *zones = control<QListWidget>(d, "LVRBLServers");
        control<QCheckBox>(d, "CBHideDisabledRBL")->setChecked(false);
        zones->item(1)->setCheckState(Qt::Checked);
        zones->setCurrentRow(0);
        zonesPage(d)->zoneDelete();
        control<QCheckBox>(d, "CBTop")->setChecked(true);
        d->accept();
        // The only row deleted: an empty list file.
        QCOMPARE(readFile(db + u"WhiteList.db"_s), QByteArray());
        QCOMPARE(readFile(db + u"BlackList.db"_s),
                 QByteArray("192.0.2.0/255.255.255.0 bad net\r\n"));
        QCOMPARE(readFile(db + u"UserDNS.db"_s), QByteArray("192.0.2.53\x87"
                                                            "1\r\n127.0.0.1:5353\x87"
                                                            "1\r\n"));
        // A server not found now keeps its stored flag.
        QVERIFY(readFile(db + u"WinDNS.db"_s).contains("10.0.0.9=0"));
        const QByteArray rbl = readFile(db + u"RBLServers.db"_s);
        QVERIFY2(rbl.contains("0=beta\x87"
                              "beta.test\x87"
                              "1"),
                 rbl.constData());
        QVERIFY(!rbl.contains("alpha"));
        QCOMPARE(rig.runtime->configurationLists().zones.size(), 1);
        QVERIFY(rig.runtime->configurationLists().whiteIP.isEmpty());
        // Always on top at once.
        QVERIFY(rig.window->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(readFile(rig.home() + u"/Config.ini"_s).contains("AlwaysOnTop=1"));
    }

    // The program's own entry window, not a stand-in: Add on the IP black list
    // opens "Edit IP entry", and its OK lands in the grid and then in the file.
    void realEntryWindowFromTheCommand()
    {
        ProgramRig rig;
        QVERIFY(rig.start());
        TFormConfig *d = rig.open();
        QVERIFY(d);
        bool seen = false;
        QTimer::singleShot(0, d, [d, &seen] {
            auto *entry = d->findChild<QDialog *>(u"FormEditIP"_s);
            if (!entry || !entry->isVisible())
                return;
            seen = true;
            control<QLineEdit>(entry, "EComment")->setText(u"typed"_s);
            control<QLineEdit>(entry, "EIP")->setText(u"203.0.113.7"_s);
            control<QPushButton>(entry, "BOK")->click();
        });
        listPage(d, TFormConfig::BlackIPPage)->add();
        QVERIFY(seen);
        d->accept();
        const QByteArray black = readFile(rig.home() + u"/DB/BlackList.db"_s);
        QVERIFY2(black.contains("203.0.113.7/255.255.255.255 typed\r\n"), black.constData());
    }

    void cacheQuestion_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("fileKept");
        QTest::newRow("yes clears") << int(PromptAnswer::Yes) << false;
        QTest::newRow("no keeps") << int(PromptAnswer::No) << true;
    }
    void cacheQuestion()
    {
        QFETCH(int, answer);
        QFETCH(bool, fileKept);
        ProgramRig rig;
        QVERIFY(rig.start());
        const QString cache = rig.home() + u"/DB/DNSCache.db"_s;
        QVERIFY(QFile::exists(cache));
        rig.prompt.answer = PromptAnswer(answer);
        TFormConfig *d = rig.open();
        control<QCheckBox>(d, "CBUseDNSCache")->setChecked(false);
        d->accept();
        QCOMPARE(rig.prompt.requests.size(), 1);
        QCOMPARE(rig.prompt.requests[0].caption, u"DNS Cache"_s);
        QCOMPARE(rig.prompt.requests[0].text, u"Do you want to clear DNS cache now?"_s);
        QCOMPARE(QFile::exists(cache), fileKept);
        QVERIFY(!rig.runtime->engine().settings().DNSCacheUse);
        // Ticked again: no question.
        d = rig.open();
        control<QCheckBox>(d, "CBUseDNSCache")->setChecked(true);
        d->accept();
        QCOMPARE(rig.prompt.requests.size(), 1);
    }

    // The learning filter's switch: its own page under the filters, filled
    // from the file, and written back on OK.
    void learningPage_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<bool>("shown");
        QTest::newRow("default on") << QByteArray() << true;
        QTest::newRow("off in the file")
            << QByteArray("[Learning]\r\nLearningEnabled=0\r\n") << false;
    }
    void learningPage()
    {
        QFETCH(QByteArray, config);
        QFETCH(bool, shown);
        ProgramRig rig(0, config);
        QVERIFY(rig.start());
        TFormConfig *d = rig.open();
        QVERIFY(d);
        d->showPage(TFormConfig::LearningPage);
        QCOMPARE(d->currentPage(), int(TFormConfig::LearningPage));
        auto *tree = control<QTreeWidget>(d, "Tree");
        QCOMPARE(tree->currentItem()->text(0), u"Learning"_s);
        QCOMPARE(tree->currentItem()->parent()->text(0), u"Connector"_s);
        auto *box = control<QCheckBox>(d, "CBLearningEnabled");
        QCOMPARE(box->text(), u"Learning filter"_s);
        QCOMPARE(box->isChecked(), shown);
        box->toggle();
        d->accept();
        QCOMPARE(rig.runtime->engine().settings().LearningEnabled, !shown);
        const QByteArray written = readFile(rig.home() + u"/Config.ini"_s);
        QVERIFY2(written.contains("[Learning]\r\nLearningEnabled=" + QByteArray(shown ? "0" : "1") +
                                  "\r\n"),
                 written.constData());
    }

    // The switch for the provider's DMARC verdict, on the RBL page.
    void dmarcPolicySwitch_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<bool>("shown");
        QTest::newRow("default on") << QByteArray() << true;
        QTest::newRow("off in the file")
            << QByteArray("[SenderChecks]\r\nDmarcPolicySpam=0\r\n") << false;
    }
    void dmarcPolicySwitch()
    {
        QFETCH(QByteArray, config);
        QFETCH(bool, shown);
        ProgramRig rig(0, config);
        QVERIFY(rig.start());
        TFormConfig *d = rig.open();
        QVERIFY(d);
        d->showPage(TFormConfig::RblPage);
        auto *box = control<QCheckBox>(d, "CBDmarcPolicySpam");
        QVERIFY(box->isVisibleTo(d));
        QCOMPARE(box->isChecked(), shown);
        box->toggle();
        d->accept();
        QCOMPARE(rig.runtime->engine().settings().DmarcPolicySpam, !shown);
        const QByteArray written = readFile(rig.home() + u"/Config.ini"_s);
        QVERIFY2(written.contains(
                     "[SenderChecks]\r\nDmarcPolicySpam=" + QByteArray(shown ? "0" : "1") + "\r\n"),
                 written.constData());
    }

    // A spin box offers the range the file accepts, from the settings table.
    void spinBoxRangesFromTheTable_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("min");
        QTest::addColumn<int>("max");
        QTest::newRow("local port") << QByteArray("ELocalPort") << 1 << 65535;
        QTest::newRow("server timeout") << QByteArray("EServTimeout") << 0 << 300;
        QTest::newRow("DNS retries") << QByteArray("EDNSRetries") << 1 << 15;
        QTest::newRow("DNS timeout") << QByteArray("EDNSTimeout") << 100 << 6000;
        QTest::newRow("save last") << QByteArray("ESaveLast") << 1 << 10000;
        QTest::newRow("connector timeout") << QByteArray("EConnTimeout") << 0 << 300;
        QTest::newRow("DNS cache TTL") << QByteArray("ETTLDNSCache") << 0 << INT_MAX;
    }
    void spinBoxRangesFromTheTable()
    {
        QFETCH(QByteArray, name);
        QFETCH(int, min);
        QFETCH(int, max);
        TFormConfig d;
        auto *box = control<QSpinBox>(&d, name.constData());
        QVERIFY(box);
        QCOMPARE(box->minimum(), min);
        QCOMPARE(box->maximum(), max);
    }

    void screenshots()
    {
        ProgramRig rig;
        QVERIFY(rig.start());
        TFormConfig *d = rig.open();
        listPage(d, TFormConfig::BlackIPPage)->view(); // pages are made with the dialog
        const std::pair<TFormConfig::Page, const char *> pages[] = {
            {TFormConfig::GeneralPage, "config-general.png"},
            {TFormConfig::DnsPage, "config-dns.png"},
            {TFormConfig::RblPage, "config-rbl.png"},
            {TFormConfig::BlackEMailPage, "config-blacklist.png"},
            {TFormConfig::ConnectorPage, "config-connector.png"},
            {TFormConfig::ServerPage, "config-server.png"},
            {TFormConfig::LearningPage, "config-learning-fresh.png"},
            {TFormConfig::PluginsPage, "config-plugins.png"},
        };
        control<QCheckBox>(d, "CBHideDisabledRBL")->setChecked(false);
        for (const auto &[page, file] : pages) {
            d->showPage(page);
            QCOMPARE(d->currentPage(), int(page));
            // Every control of the page is there whole.
            for (QWidget *w : d->findChildren<QWidget *>()) {
                if (w->isVisible() && w->isVisibleTo(d) && w->minimumSizeHint().isValid() &&
                    qobject_cast<QAbstractButton *>(w))
                    QVERIFY2(w->width() >= w->minimumSizeHint().width(),
                             qPrintable(w->objectName()));
                // A label of set lines shows all of them.
                const auto *label = qobject_cast<QLabel *>(w);
                if (label && label->isVisibleTo(d) && !label->wordWrap())
                    QVERIFY2(label->height() >= label->sizeHint().height(),
                             qPrintable(label->objectName()));
            }
            QVERIFY(d->grab().save(shots() + QLatin1Char('/') + QLatin1String(file)));
        }
        d->reject();
    }
};

QTEST_MAIN(TestFormConfig)
#include "tst_formconfig.moc"
