// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConfigListPages.h"

#include "Charset.h"
#include "DialogParts.h"
#include "Translation.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Shows the system's DNS servers and the user's own as two ticked lists, beside the options for
// order, cache and requests. The list rows themselves are the working data: fillLists() makes
// them, the buttons edit them, and storeLists() reads text and tick back. An address typed by the
// user passes through takeUserDnsText() before it reaches a row. The stored system servers travel
// separately in m_storedSystemDns, which no list shows and which zoneDnsServers() starts from.
constexpr const char *kArea = "FormConfig";

// The servers with their ticks, as the list shows them.
void FillChecks(QListWidget *list, const QList<DnsServerEntry> &servers)
{
    // Old rows go first, so a second fill or a rescan replaces the list and does not add to it.
    list->clear();
    for (const DnsServerEntry &e : servers) {
        auto *item = new QListWidgetItem(Charset::fromWin1251(e.address), list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // The list draws a tick box only for an item that has a check state, so it is set for
        // unticked servers too.
        item->setCheckState(e.enabled ? Qt::Checked : Qt::Unchecked);
    }
}

// The reverse of FillChecks(). Row order becomes the order of the result, which is how a move by
// Up or Down gets into the stored list.
QList<DnsServerEntry> ReadChecks(const QListWidget *list)
{
    QList<DnsServerEntry> servers;
    for (int i = 0; i < list->count(); ++i) {
        servers.append({Charset::toWin1251(list->item(i)->text()),
                        list->item(i)->checkState() == Qt::Checked});
    }
    return servers;
}

} // namespace

DnsConfigPage::DnsConfigPage(ConfigTexts &texts) : ConfigPage(texts)
{
    auto *columns = new QHBoxLayout(this);
    auto *left = new QVBoxLayout;
    auto *right = new QVBoxLayout;
    columns->addLayout(left, 1);
    columns->addLayout(right);

    buildSystemServers(left);
    buildUserServers(left);
    buildRequestOptions(right);
    // Connected after the builders because applyEnabling() uses ticks, groups and a button that
    // they create.
    connect(m_useWindows, &QCheckBox::toggled, this, &DnsConfigPage::applyEnabling);
    connect(m_useUser, &QCheckBox::toggled, this, &DnsConfigPage::applyEnabling);
    applyEnabling();
}

// The servers the system names, and whether they are asked.
void DnsConfigPage::buildSystemServers(QVBoxLayout *left)
{
    using G = GlobalSettings;
    m_useWindows = named(new QCheckBox, "CBUseWindows", "Use &Windows DNS servers");
    m_settings.bind(m_useWindows, &G::UseWinDNS);
    left->addWidget(m_useWindows);
    m_windowsGroup = named(new QGroupBox, "GBWindowsDNS", " Wi&ndows DNS servers ");
    auto *wv = new QVBoxLayout(m_windowsGroup);
    wv->addWidget(named(PlainLabel(this, "LWinDNS"), "LWinDNS",
                        "From /etc/resolv.conf; ticked servers are asked"));
    m_windowsList = named(new QListWidget, "LVDNSServers");
    m_windowsList->setMinimumHeight(60);
    wv->addWidget(m_windowsList);
    m_rescanButton = named(new QPushButton, "BtnRescanDNS", "R&escan");
    connect(m_rescanButton, &QPushButton::clicked, this, &DnsConfigPage::rescanDns);
    auto *rescanRow = new QHBoxLayout;
    rescanRow->addStretch();
    rescanRow->addWidget(m_rescanButton);
    wv->addLayout(rescanRow);
    left->addWidget(m_windowsGroup, 1);
}

// The user's own servers: the list, its buttons and the address being edited.
void DnsConfigPage::buildUserServers(QVBoxLayout *left)
{
    using G = GlobalSettings;
    m_useUser = named(new QCheckBox, "CBUseUserDNS", "Use &User DNS servers");
    m_settings.bind(m_useUser, &G::UseUserDNS);
    left->addWidget(m_useUser);
    m_userGroup = named(new QGroupBox, "GBUserDNS", " U&ser DNS ");
    auto *ug = new QGridLayout(m_userGroup);
    m_userList = named(new QListWidget, "LVUserDNSServers");
    m_userList->setMinimumHeight(80);
    // The list spans five rows so that the five buttons can stand beside it, one to a row.
    ug->addWidget(m_userList, 0, 0, 5, 1);
    const char *const names[] = {"BtnUserDNSAdd", "BtnUserDNSChange", "BtnUserDNSDel",
                                 "BtnUserDNSUp", "BtnUserDNSDown"};
    const char *const buttonTexts[] = {"&Add", "&Change", "&Delete", "&Up", "&Down"};
    QPushButton *buttons[5];
    // One index ties together the object name, the text, the grid row and the connections below,
    // so a new or moved button must take the same place in all of them.
    for (int i = 0; i < 5; ++i) {
        buttons[i] = named(new QPushButton, names[i], buttonTexts[i]);
        ug->addWidget(buttons[i], i, 1);
    }
    connect(buttons[0], &QPushButton::clicked, this, &DnsConfigPage::userDnsAdd);
    connect(buttons[1], &QPushButton::clicked, this, &DnsConfigPage::userDnsChange);
    connect(buttons[2], &QPushButton::clicked, this, &DnsConfigPage::userDnsDelete);
    connect(buttons[3], &QPushButton::clicked, this, [this] { userDnsMove(-1); });
    connect(buttons[4], &QPushButton::clicked, this, [this] { userDnsMove(1); });
    ug->addWidget(named(PlainLabel(this, "LUserDNS"), "LUserDNS", "Address[:port]"), 5, 0, 1, 2);
    m_userEdit = named(new QLineEdit, "EUserDNS");
    ug->addWidget(m_userEdit, 6, 0, 1, 2);
    // Not passed to named(), so retranslate() leaves this label alone; its text comes from
    // showUserDnsError().
    m_userError = PlainLabel(this, "LUserDNSError");
    m_userError->setWordWrap(true);
    QPalette red = m_userError->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    m_userError->setPalette(red);
    m_userError->hide();
    ug->addWidget(m_userError, 7, 0, 1, 2);
    // textEdited is sent for typing but not for setText(), so the message goes away as soon as the
    // user starts to correct the address.
    connect(m_userEdit, &QLineEdit::textEdited, m_userError, &QWidget::hide);
    // Choosing a row copies its address into the field, ready for Change. The row is -1 when no
    // row is current, as after the list is cleared, and then there is no item to read.
    connect(m_userList, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0)
            m_userEdit->setText(m_userList->item(row)->text());
    });
    left->addWidget(m_userGroup, 1);
}

// Which servers first, the cache, and the time-out and retries of a request.
void DnsConfigPage::buildRequestOptions(QVBoxLayout *right)
{
    using G = GlobalSettings;
    auto *order = named(new QGroupBox, "RGDNSOrder", " DNS &Order ");
    auto *ov = new QVBoxLayout(order);
    m_userFirst = named(new QRadioButton, "RGDNSOrderUser", "User, Windows");
    m_windowsFirst = named(new QRadioButton, "RGDNSOrderWindows", "Windows, User");
    m_settings.bind({m_userFirst, m_windowsFirst}, &G::DNSOrder);
    ov->addWidget(m_userFirst);
    ov->addWidget(m_windowsFirst);
    right->addWidget(order);
    auto *cache = named(new QGroupBox, "GBDNSCache", " &Internal DNS cache ");
    auto *cg = new QGridLayout(cache);
    m_useCache = named(new QCheckBox, "CBUseDNSCache", "Use");
    m_settings.bind(m_useCache, &G::DNSCacheUse);
    cg->addWidget(m_useCache, 0, 0, 1, 2);
    cg->addWidget(named(PlainLabel(this, "Label4"), "Label4", "TTL"), 1, 0);
    m_ttl = named(new QSpinBox, "ETTLDNSCache");
    m_settings.bind(m_ttl, &G::DNSCacheTTL);
    cg->addWidget(m_ttl, 1, 1);
    cg->addWidget(named(PlainLabel(this, "Label5"), "Label5", "days\r\n(0 - never expires)"), 2, 0,
                  1, 2);
    right->addWidget(cache);
    auto *requests = named(new QGroupBox, "GBDNSRequests", " &DNS requests ");
    auto *rg = new QGridLayout(requests);
    rg->addWidget(named(PlainLabel(this, "Label3"), "Label3", "DNS timeout (ms)"), 0, 0);
    m_dnsTimeout = named(new QSpinBox, "EDNSTimeout");
    m_settings.bind(m_dnsTimeout, &G::DNSTimeout);
    rg->addWidget(m_dnsTimeout, 0, 1);
    rg->addWidget(named(PlainLabel(this, "Label6"), "Label6", "DNS retries"), 1, 0);
    m_dnsRetries = named(new QSpinBox, "EDNSRetries");
    m_settings.bind(m_dnsRetries, &G::DNSRetries);
    rg->addWidget(m_dnsRetries, 1, 1);
    right->addWidget(requests);
    right->addStretch();
}

void DnsConfigPage::fillLists(const ConfigurationLists &lists)
{
    // Held only to be handed back by storeLists() and used by zoneDnsServers(); ticks in the
    // system list do not alter it.
    m_storedSystemDns = lists.storedSystemDns;
    FillChecks(m_windowsList, lists.systemDns);
    FillChecks(m_userList, lists.userDns);
}

void DnsConfigPage::storeLists(ConfigurationLists &lists) const
{
    lists.userDns = ReadChecks(m_userList);
    lists.systemDns = ReadChecks(m_windowsList);
    lists.storedSystemDns = m_storedSystemDns;
}

void DnsConfigPage::opened()
{
    applyEnabling();
    QListWidgetItem *user = m_userList->currentItem();
    // An item can be current without being selected; the field then starts empty, so that it does
    // not show an address the list does not highlight.
    m_userEdit->setText(user && user->isSelected() ? user->text() : QString());
    m_userError->hide();
}

void DnsConfigPage::applyEnabling()
{
    // Greying changes no data: a disabled list keeps its rows and ticks, and storeLists() still
    // reads them.
    m_windowsGroup->setEnabled(m_useWindows->isChecked());
    m_rescanButton->setEnabled(m_useWindows->isChecked());
    m_userGroup->setEnabled(m_useUser->isChecked());
}

bool DnsConfigPage::isDnsServerEntry(const QString &text)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    const QString address = colon < 0 ? text : text.left(colon);
    if (colon >= 0) {
        const QString port = text.mid(colon + 1);
        // A colon demands a port. Five digits at most keep the number within an int, 99999 at the
        // highest, before the range is tested.
        if (port.isEmpty() || port.size() > 5)
            return false;
        // Digits are tested one by one because toInt() would also take a sign, as in "+53".
        for (QChar c : port) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
        const int p = port.toInt();
        if (p < 1 || p > 65535)
            return false;
    }
    // split() keeps empty parts, so "1..2.3" yields four parts and is refused for the empty one,
    // while "1.2.3.4." yields five.
    const QStringList parts = address.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return false;
        for (QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
        if (part.toInt() > 255)
            return false;
    }
    return true;
}

// Takes the stored system servers first, then the ticked user servers not yet among them. With A
// and B stored, and B and C ticked but D not, the result is A, B, C. Rows are read as they stand
// in the list now, before any storeLists().
QByteArrayList DnsConfigPage::zoneDnsServers() const
{
    QByteArrayList servers = m_storedSystemDns;
    for (int i = 0; i < m_userList->count(); ++i) {
        const QByteArray address = Charset::toWin1251(m_userList->item(i)->text());
        // The comparison is by exact bytes, so the same address with and without ":53" counts as
        // two servers.
        if (m_userList->item(i)->checkState() == Qt::Checked && !servers.contains(address))
            servers.append(address);
    }
    return servers;
}

// An empty text hides the message and leaves the focus where it is; any other text shows it and
// sends the user back to the field.
void DnsConfigPage::showUserDnsError(const QString &text)
{
    m_userError->setText(text);
    m_userError->setVisible(!text.isEmpty());
    if (!text.isEmpty())
        m_userEdit->setFocus();
}

// The field's text when it may be taken; false (with the reason shown beside
// the field) when it may not, or nothing when it is empty.
bool DnsConfigPage::takeUserDnsText(QString *text)
{
    *text = m_userEdit->text().trimmed();
    // The caller's string has already been overwritten here, even if false follows, so callers
    // must go by the result and not by the string.
    if (text->isEmpty())
        return false;
    if (!isDnsServerEntry(*text)) {
        showUserDnsError(Tr(kArea, "A DNS server is an IPv4 address, optionally followed by "
                                   "\":port\" (for example 192.0.2.53 or 127.0.0.1:5353)."));
        return false;
    }
    showUserDnsError(QString());
    return true;
}

void DnsConfigPage::userDnsAdd()
{
    QString text;
    if (!takeUserDnsText(&text))
        return;
    auto *item = new QListWidgetItem(text, m_userList);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Checked);
    // Making the new row current lets the other buttons act on it straight away.
    m_userList->setCurrentItem(item);
}

void DnsConfigPage::userDnsChange()
{
    QListWidgetItem *item = m_userList->currentItem();
    QString text;
    // The row is tested first, so without one the field is not checked and no message appears. A
    // change replaces the text alone; the row keeps its place and tick.
    if (!item || !takeUserDnsText(&text))
        return;
    item->setText(text);
}

void DnsConfigPage::userDnsDelete()
{
    const int row = m_userList->currentRow();
    if (row < 0)
        return;
    // takeItem() gives up ownership of the item, so it has to be deleted here.
    delete m_userList->takeItem(row);
    // The row that moved up into the gap becomes current, or the new last one: deleting row 2 of
    // three leaves two rows, and min(2, 1) picks row 1. An empty list has no address to offer, so
    // the field is cleared.
    if (m_userList->count() > 0)
        m_userList->setCurrentRow(std::min(row, m_userList->count() - 1));
    else
        m_userEdit->clear();
}

void DnsConfigPage::userDnsMove(int by)
{
    const int row = m_userList->currentRow();
    const int to = row + by;
    // The test of row is needed by itself: with no current row, Down gives -1 + 1 = 0, which can
    // pass the other two tests.
    if (row < 0 || to < 0 || to >= m_userList->count())
        return;
    QListWidgetItem *item = m_userList->takeItem(row);
    // The same item goes back in, so its tick moves with it. The target still fits after the
    // removal: moving row 1 of three down inserts at 2 in a list of two, which is its end.
    m_userList->insertItem(to, item);
    // Taking the item out made another row current; setting it again lets repeated clicks move the
    // same server on.
    m_userList->setCurrentRow(to);
    m_userList->setFocus();
}

void DnsConfigPage::rescanDns()
{
    if (!m_rescan)
        return;
    // The rows and ticks shown are replaced by what the call returns, while m_storedSystemDns
    // stays as it was filled.
    FillChecks(m_windowsList, m_rescan());
}
