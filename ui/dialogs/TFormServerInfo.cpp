// SPDX-License-Identifier: GPL-3.0-or-later
#include "TFormServerInfo.h"

#include "Charset.h"
#include "DialogParts.h"
#include "ListEntryRules.h"
#include "StorableText.h"
#include "Translation.h"
#include "UserPrompt.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// Edits one RBL zone. prepareForEditing() copies the zone into m_zone and the controls, and
// prepareForAdding() does the same with a default zone; tryAccept() checks the two text fields and
// writes the controls back to m_zone, which the caller reads after the window was accepted. One of
// the two prepare calls belongs before each showing, as the window keeps its last contents. Texts
// are held as Windows-1251 bytes in the zone and converted on the way in and out.
constexpr char kArea[] = "FormServerInfo";
// The server's own text rides on the item, so that a translated or
// re-encoded caption never changes which server is meant.
constexpr int kServerRole = Qt::UserRole;
} // namespace

TFormServerInfo::TFormServerInfo(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormServerInfo"));
    setModal(true);
    auto *column = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    m_name = Named(new QLineEdit(this), "EName");
    m_nameLabel = AddFormRow(form, this, "LName", m_name);
    m_server = Named(new QLineEdit(this), "EServer");
    m_serverLabel = AddFormRow(form, this, "LServer", m_server);
    m_kind = Named(new QComboBox(this), "CBKind");
    // Two blank rows named by retranslate(). Their order carries meaning: the code takes row 1 as
    // a list of domains and row 0 as one of addresses.
    m_kind->addItems({QString(), QString()});
    m_kindLabel = AddFormRow(form, this, "LKind", m_kind);
    column->addLayout(form);
    m_ipv6 = Named(new QCheckBox(this), "CBIPv6");
    column->addWidget(m_ipv6);
    m_kindNote = PlainLabel(this, "LKindNote");
    m_kindNote->setWordWrap(true);
    column->addWidget(m_kindNote);
    m_enabled = Named(new QCheckBox(this), "CBEnabled");
    column->addWidget(m_enabled);

    m_checkGroup = Named(new QGroupBox(this), "GBCheckDNS");
    auto *checkColumn = new QVBoxLayout(m_checkGroup);
    auto *checkRow = new QHBoxLayout;
    m_soa = Named(new QCheckBox(m_checkGroup), "CBSOACheck");
    m_ns = Named(new QCheckBox(m_checkGroup), "CBNSCheck");
    checkRow->addWidget(m_soa);
    checkRow->addWidget(m_ns);
    checkRow->addStretch(1);
    checkColumn->addLayout(checkRow);
    column->addWidget(m_checkGroup);

    m_selectDns = Named(new QCheckBox(this), "CBSelectDNS");
    column->addWidget(m_selectDns);
    m_dns = Named(new QListWidget(this), "CLBDNS");
    m_dns->setMinimumHeight(90);
    column->addWidget(m_dns, 1);
    m_doNotMark = Named(new QCheckBox(this), "CBDoNotMark");
    column->addWidget(m_doNotMark);

    m_rateLabel = PlainLabel(this, "LRate");
    column->addWidget(m_rateLabel);
    m_rate = Named(new QSlider(Qt::Horizontal, this), "TBRate");
    // Values outside 0 to 100 are pulled to the nearer end by the slider, so a zone's rate of 120
    // would show, and be stored on OK, as 100.
    m_rate->setRange(0, 100);
    m_rate->setTickInterval(10);
    m_rate->setTickPosition(QSlider::TicksBelow);
    m_rate->setPageStep(10);
    column->addWidget(m_rate);

    const OkCancelButtons buttons = AddOkCancel(column, this);
    m_ok = buttons.ok;
    m_cancel = buttons.cancel;

    connect(m_rate, &QSlider::valueChanged, this, &TFormServerInfo::showRate);
    connect(m_selectDns, &QCheckBox::toggled, this, &TFormServerInfo::selectDnsToggled);
    connect(m_ok, &QPushButton::clicked, this, &TFormServerInfo::tryAccept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_kind, &QComboBox::currentIndexChanged, this, &TFormServerInfo::kindChanged);
    retranslate();
    // Gives the controls a defined state with an empty server list, until the caller prepares the
    // window with real ones.
    prepareForAdding({});
    setMinimumWidth(360);
}

void TFormServerInfo::retranslate()
{
    setWindowTitle(Tr(kArea, "Server Info"));
    m_nameLabel->setText(Tr(kArea, "&Name"));
    m_serverLabel->setText(Tr(kArea, "&Server"));
    m_kindLabel->setText(Tr(kArea, "&Lists"));
    m_kind->setItemText(0, Tr(kArea, "Relay addresses"));
    m_kind->setItemText(1, Tr(kArea, "Domains of links in the body"));
    m_ipv6->setText(Tr(kArea, "Lists IPv6 addresses &too"));
    m_enabled->setText(Tr(kArea, "&Enabled for RBL Check"));
    m_checkGroup->setTitle(Tr(kArea, " Check of DNS "));
    m_soa->setText(Tr(kArea, "SO&A check"));
    m_ns->setText(Tr(kArea, "NS ch&eck"));
    m_selectDns->setText(Tr(kArea, "Select DNS"));
    m_doNotMark->setText(Tr(kArea, "&Do not mark as spam, check only"));
    m_ok->setText(Tr(kArea, "&OK"));
    m_cancel->setText(Tr(kArea, "&Cancel"));
    // These two texts depend on the slider and on the kind chosen, so the functions that build
    // them are run again for the new language.
    showRate();
    kindChanged();
}

void TFormServerInfo::kindChanged()
{
    const bool domains = m_kind->currentIndex() == 1;
    // The box is disabled but keeps its tick, so switching to domains and back loses nothing;
    // tryAccept() ignores the tick for a domain list.
    m_ipv6->setEnabled(!domains);
    // Which relays a zone expects is its publisher's word; the note says
    // where to look, not which lists there are.
    m_kindNote->setText(
        domains ? Tr(kArea, "Asked about the registrable domain of each link in the body.")
                : Tr(kArea, "Lists of home and dial-up addresses expect only the relay that "
                            "handed the message to your provider (RBL page); lists of spam "
                            "sources may be asked about every relay. See the zone's "
                            "usage notes."));
}

void TFormServerInfo::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QDialog::changeEvent(event);
}

void TFormServerInfo::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Typing starts in the name field whichever control had the focus when the window was last
    // closed.
    m_name->setFocus();
    showRate();
}

void TFormServerInfo::showRate()
{
    m_rateLabel->setText(Tr(kArea, "Rate: ") + QString::number(m_rate->value()));
}

void TFormServerInfo::prepareForAdding(const QByteArrayList &dnsServers)
{
    // Adding is editing a default zone, so the starting values of the controls come from
    // RBLServerInfo itself.
    prepareForEditing(RBLServerInfo{}, dnsServers);
}

void TFormServerInfo::prepareForEditing(const RBLServerInfo &zone, const QByteArrayList &dnsServers)
{
    // The whole zone is kept, not just what the controls show: members without a control, such as
    // the statistics, pass through to the result untouched.
    m_zone = zone;
    m_name->setText(Charset::fromWin1251(zone.name));
    m_server->setText(Charset::fromWin1251(zone.server));
    m_enabled->setChecked(zone.enabled);
    m_soa->setChecked(zone.soaCheck);
    m_ns->setChecked(zone.nsCheck);
    m_doNotMark->setChecked(zone.doNotMark);
    m_rate->setValue(zone.rate);
    m_kind->setCurrentIndex(zone.isDomainList() ? 1 : 0);
    m_ipv6->setChecked(zone.ipv6);
    // Called directly because currentIndexChanged stays silent when the zone has the same kind as
    // the one before it.
    kindChanged();
    // Filled before the Select DNS box is set, as unticking that box runs selectDnsToggled(),
    // which ticks the items then in the list.
    fillServers(dnsServers, zone.excluded);
    m_selectDns->setChecked(zone.selectDns);
    // The toggle signal does not fire when the box already had this state, so the list is enabled
    // or disabled here too.
    m_dns->setEnabled(zone.selectDns);
    showRate();
}

void TFormServerInfo::fillServers(const QByteArrayList &dnsServers, const QByteArrayList &excluded)
{
    QByteArrayList servers = dnsServers;
    // unique() removes equal neighbours only, so sorting has to come first: b, a, b becomes a, b,
    // b and then a, b.
    std::sort(servers.begin(), servers.end());
    servers.erase(std::unique(servers.begin(), servers.end()), servers.end());
    m_dns->clear();
    for (const QByteArray &server : servers) {
        // Giving the list as parent appends the item and makes the list its owner; clear() above
        // deletes the earlier ones.
        auto *item = new QListWidgetItem(Charset::fromWin1251(server), m_dns);
        item->setData(kServerRole, server);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        // Ticked means used, unticked means skipped. The comparison is on the raw bytes, not on
        // the caption.
        item->setCheckState(excluded.contains(server) ? Qt::Unchecked : Qt::Checked);
    }
}

// Switching the selection off ticks the listed servers again, so tryAccept() finds none to
// exclude, and switching it back on starts from a fully ticked list.
void TFormServerInfo::selectDnsToggled(bool on)
{
    m_dns->setEnabled(on);
    if (on)
        return;
    for (int i = 0; i < m_dns->count(); ++i)
        m_dns->item(i)->setCheckState(Qt::Checked);
}

void TFormServerInfo::tryAccept()
{
    // The name keeps blanks at its ends, while the server is trimmed before it is checked and
    // stored. A name made of blanks alone still counts as empty below.
    const QByteArray name = Charset::toWin1251(m_name->text());
    const QByteArray server = Charset::toWin1251(m_server->text()).trimmed();
    // A zone without either is dropped the next time the list is read.
    const struct
    {
        QByteArray bytes;
        QLineEdit *field;
        const char *empty;
    } fields[] = {{name, m_name, "Name field can't be empty"},
                  {server, m_server, "Server field can't be empty"}};
    // Stops at the first field that fails, shows its message and puts the focus there. m_zone is
    // written only after both have passed, so a refused OK changes nothing in it.
    for (const auto &f : fields) {
        const char *error = f.bytes.trimmed().isEmpty() ? f.empty
                            : !IsStorableText(f.bytes)  ? kNotStorable
                                                        : nullptr;
        if (error) {
            UserPrompt::error(Tr(kArea, kErrorCaption), Tr(kArea, error));
            f.field->setFocus();
            return;
        }
    }
    m_zone.name = name;
    m_zone.server = server;
    m_zone.enabled = m_enabled->isChecked();
    m_zone.soaCheck = m_soa->isChecked();
    m_zone.nsCheck = m_ns->isChecked();
    m_zone.doNotMark = m_doNotMark->isChecked();
    m_zone.rate = m_rate->value();
    // Assigned before the next statement, which asks m_zone itself whether it is a domain list.
    m_zone.kind =
        m_kind->currentIndex() == 1 ? RBLServerInfo::Kind::Domain : RBLServerInfo::Kind::Address;
    // A domain list has no addresses: the flag would only be stored for nothing.
    m_zone.ipv6 = !m_zone.isDomainList() && m_ipv6->isChecked();
    m_zone.selectDns = m_selectDns->isChecked();
    // Servers skipped but not listed now (a resolver that is away) stay
    // skipped: editing the zone must not bring them back unseen.
    QByteArrayList excluded;
    // Records which servers had a row, ticked or not, to tell "ticked again" from "not listed now"
    // further down.
    QByteArrayList listed;
    for (int i = 0; i < m_dns->count(); ++i) {
        // Read from the item's data and not from its caption, which may not convert back to the
        // same bytes.
        const QByteArray server = m_dns->item(i)->data(kServerRole).toByteArray();
        listed.append(server);
        if (m_dns->item(i)->checkState() != Qt::Checked)
            excluded.append(server);
    }
    // m_zone.excluded still holds the old list here. If it was A and B, and the window lists B
    // ticked and C unticked, the result is A and C: A had no row and stays, B was ticked again and
    // goes. With the selection off, servers without a row are dropped.
    if (m_zone.selectDns) {
        for (const QByteArray &s : std::as_const(m_zone.excluded)) {
            if (!listed.contains(s))
                excluded.append(s);
        }
    }
    // Puts the merged list in one fixed order and removes repeats that the old list may have
    // carried.
    std::sort(excluded.begin(), excluded.end());
    excluded.erase(std::unique(excluded.begin(), excluded.end()), excluded.end());
    m_zone.excluded = excluded;
    accept();
}
