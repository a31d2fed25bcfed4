// SPDX-License-Identifier: GPL-3.0-or-later
#include "TFormEditIP.h"

#include "Charset.h"
#include "DialogParts.h"
#include "IPList.h"
#include "StorableText.h"
#include "Translation.h"
#include "UserPrompt.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
// Edits one IP list entry as a single address, a subnet or a range, each on its own page. The
// prepare calls fill all pages and end in setType(), which keeps m_type, the radio buttons and the
// visible page in step. While the user works, typeChosen() carries the address between pages, and
// subnetChosen() and cidrToggled() keep the mask and the prefix length matched. OK runs
// tryAccept(), which gathers the fields into an IPEntryInput, lets MakeIPEntries() judge them, and
// stores the result and closes if there is no error.
constexpr char kArea[] = "FormEditIP";
const QString kAnyAddress = QStringLiteral("0.0.0.0");

QLineEdit *addressEdit(QWidget *parent, const char *name)
{
    auto *edit = Named(new QLineEdit(parent), name);
    // "255.255.255.255" is the longest address; a little more for blanks.
    edit->setMaxLength(24);
    return edit;
}

// The id is the enum value behind the button, which lets the slots and tryAccept() cast a group's
// id straight back to IPEntryKind or SubnetChoice.
QRadioButton *radio(QWidget *parent, const char *name, QButtonGroup *group, int id)
{
    auto *button = Named(new QRadioButton(parent), name);
    group->addButton(button, id);
    return button;
}
} // namespace

TFormEditIP::TFormEditIP(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormEditIP"));
    setModal(true);
    auto *column = new QVBoxLayout(this);

    buildType(column);
    // Must exist before the three page builders run, since they use it as parent and add their
    // pages to it.
    m_pages = Named(new QStackedWidget(this), "PCType");
    column->addWidget(m_pages);

    // The order of these calls fixes the page indexes. setType() uses int(kind) as the index, so
    // the pages must follow the values of IPEntryKind.
    buildOneIPPage();
    buildSubnetPage();
    buildRangePage();
    const OkCancelButtons buttons = AddOkCancel(column, this);
    m_ok = buttons.ok;
    m_cancel = buttons.cancel;

    // Connected before prepareForAdding() sets the first state; by now every widget the slots
    // touch has been built.
    connectControls();
    retranslate();
    prepareForAdding();
}

// The comment, and which kind of entry this is.
void TFormEditIP::buildType(QVBoxLayout *column)
{
    auto *commentForm = new QFormLayout;
    m_comment = Named(new QLineEdit(this), "EComment");
    m_comment->setMaxLength(kMaxCommentLength);
    m_commentLabel = AddFormRow(commentForm, this, "LComment", m_comment);
    column->addLayout(commentForm);

    m_typeGroup = Named(new QGroupBox(this), "RGType");
    auto *typeRow = new QHBoxLayout(m_typeGroup);
    // One of two separate groups: this one holds the kind of entry, m_subnets the network class,
    // and each has its own checked button.
    m_types = new QButtonGroup(this);
    m_oneIP = radio(m_typeGroup, "RBOneIP", m_types, int(IPEntryKind::OneIP));
    m_subnet = radio(m_typeGroup, "RBSubnet", m_types, int(IPEntryKind::Subnet));
    m_range = radio(m_typeGroup, "RBRange", m_types, int(IPEntryKind::Range));
    typeRow->addWidget(m_oneIP);
    typeRow->addWidget(m_subnet);
    typeRow->addWidget(m_range);
    typeRow->addStretch(1);
    column->addWidget(m_typeGroup);
}

void TFormEditIP::buildOneIPPage()
{
    auto *onePage = Named(new QWidget(m_pages), "TSOneIP");
    auto *oneForm = new QFormLayout(onePage);
    m_ip = addressEdit(onePage, "EIP");
    m_ipLabel = AddFormRow(oneForm, onePage, "LIP", m_ip);
    m_pages->addWidget(onePage);
}

// An address with its mask (or prefix length), or a class's whole network.
void TFormEditIP::buildSubnetPage()
{
    auto *subnetPage = Named(new QWidget(m_pages), "TSSubnet");
    auto *subnetRow = new QHBoxLayout(subnetPage);
    auto *subnetForm = new QFormLayout;
    m_subnetIP = addressEdit(subnetPage, "ESubnetIP");
    m_subnetIPLabel = AddFormRow(subnetForm, subnetPage, "LSubnetIP", m_subnetIP);
    m_maskLabel = PlainLabel(subnetPage, "LMask");
    // Mask and prefix length share one place in the form. Both fields keep their values, and
    // showMaskOrPrefix() picks the one on view.
    m_maskOrPrefix = new QStackedWidget(subnetPage);
    m_mask = addressEdit(m_maskOrPrefix, "EMask");
    m_prefix = Named(new QSpinBox(m_maskOrPrefix), "SEPrefix");
    // An IPv4 prefix has 0 to 32 bits. setValue() also clamps to this range, whatever number a
    // conversion yields.
    m_prefix->setRange(0, 32);
    m_maskOrPrefix->addWidget(m_mask);
    m_maskOrPrefix->addWidget(m_prefix);
    m_maskOrPrefix->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_maskLabel->setBuddy(m_mask); // until CIDR is switched: the field shown
    subnetForm->addRow(m_maskLabel, m_maskOrPrefix);
    m_cidr = Named(new QCheckBox(subnetPage), "CBCIDR");
    // The empty label keeps the check box in line with the fields above it.
    subnetForm->addRow(QString(), m_cidr);
    subnetRow->addLayout(subnetForm, 1);
    m_subnetGroup = Named(new QGroupBox(subnetPage), "RGSubnet");
    auto *subnetColumn = new QVBoxLayout(m_subnetGroup);
    m_subnets = new QButtonGroup(this);
    m_custom = radio(m_subnetGroup, "RBCustom", m_subnets, int(SubnetChoice::Custom));
    m_classA = radio(m_subnetGroup, "RBClassA", m_subnets, int(SubnetChoice::ClassA));
    m_classB = radio(m_subnetGroup, "RBClassB", m_subnets, int(SubnetChoice::ClassB));
    m_classC = radio(m_subnetGroup, "RBClassC", m_subnets, int(SubnetChoice::ClassC));
    for (QRadioButton *b : {m_custom, m_classA, m_classB, m_classC})
        subnetColumn->addWidget(b);
    subnetRow->addWidget(m_subnetGroup);
    m_pages->addWidget(subnetPage);
}

// The first and the last address.
void TFormEditIP::buildRangePage()
{
    auto *rangePage = Named(new QWidget(m_pages), "TSRange");
    auto *rangeForm = new QFormLayout(rangePage);
    m_from = addressEdit(rangePage, "EFrom");
    m_fromLabel = AddFormRow(rangeForm, rangePage, "LFrom", m_from);
    m_to = addressEdit(rangePage, "ETo");
    m_toLabel = AddFormRow(rangeForm, rangePage, "LTo", m_to);
    m_pages->addWidget(rangePage);
}

void TFormEditIP::connectControls()
{
    // idClicked comes from the user's clicks and not from setChecked(), so setType() can check a
    // button without running typeChosen() again.
    connect(m_types, &QButtonGroup::idClicked, this, &TFormEditIP::typeChosen);
    // idToggled also fires for changes made by code, and twice for each change: off for the old
    // button, on for the new one. Only the second matters.
    connect(m_subnets, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        if (on)
            subnetChosen(id);
    });
    connect(m_cidr, &QCheckBox::toggled, this, &TFormEditIP::cidrToggled);
    connect(m_ok, &QPushButton::clicked, this, &TFormEditIP::tryAccept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TFormEditIP::retranslate()
{
    setWindowTitle(Tr(kArea, "Edit IP entry"));
    m_commentLabel->setText(Tr(kArea, "&Comment"));
    m_typeGroup->setTitle(Tr(kArea, " &Type of address "));
    m_oneIP->setText(Tr(kArea, "One IP"));
    m_subnet->setText(Tr(kArea, "Subnet"));
    m_range->setText(Tr(kArea, "IP range"));
    m_ipLabel->setText(Tr(kArea, "&IP"));
    m_subnetIPLabel->setText(Tr(kArea, "&IP"));
    m_maskLabel->setText(Tr(kArea, "&Mask"));
    m_cidr->setText(Tr(kArea, "&CIDR"));
    m_subnetGroup->setTitle(Tr(kArea, " &Subnet "));
    m_custom->setText(Tr(kArea, "Custom"));
    m_classA->setText(Tr(kArea, "Class A"));
    m_classB->setText(Tr(kArea, "Class B"));
    m_classC->setText(Tr(kArea, "Class C"));
    m_fromLabel->setText(Tr(kArea, "&From"));
    m_toLabel->setText(Tr(kArea, "&To"));
    m_ok->setText(Tr(kArea, "&OK"));
    m_cancel->setText(Tr(kArea, "C&ancel"));
}

void TFormEditIP::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QDialog::changeEvent(event);
}

void TFormEditIP::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    m_comment->setFocus();
}

// Also undoes what an earlier prepareForEditing() left behind, such as the hidden range button and
// an old result.
void TFormEditIP::prepareForAdding()
{
    m_comment->clear();
    for (QLineEdit *e : {m_ip, m_subnetIP, m_from, m_to})
        e->setText(kAnyAddress);
    // Prefix 32 covers exactly one address. Mask and prefix are set together so that both fields
    // mean the same network whichever is shown.
    m_mask->setText(QString::fromLatin1(PrefixToMask(32)));
    m_prefix->setValue(32);
    m_range->setVisible(true);
    m_custom->setChecked(true);
    // Called directly as well, because setChecked() sends no signal when Custom was already
    // checked. The call makes sure the mask fields are enabled.
    subnetChosen(int(SubnetChoice::Custom));
    setType(IPEntryKind::OneIP);
    m_result = {};
}

// Puts the stored address into all four address fields, so it is there whichever kind is chosen
// next. An existing entry can't be turned into a range: that button is hidden.
void TFormEditIP::prepareForEditing(const QByteArray &entry, const QByteArray &comment)
{
    const IPEntryInput shown = DescribeIPEntry(entry, comment);
    m_comment->setText(Charset::fromWin1251(shown.comment));
    const QString address = Charset::fromWin1251(shown.address);
    for (QLineEdit *e : {m_ip, m_subnetIP, m_from, m_to})
        e->setText(address);
    m_mask->setText(Charset::fromWin1251(shown.mask));
    m_prefix->setValue(MaskToPrefix(shown.mask));
    m_range->setVisible(false);
    // Comes after the mask is filled in: a class then replaces it with its own mask, while Custom
    // leaves the entry's mask alone.
    m_subnets->button(int(shown.subnet))->setChecked(true);
    subnetChosen(int(shown.subnet));
    setType(shown.kind);
    m_result = {};
}

// Applies the setting from outside without reporting it back: m_applyingCIDR silences
// useCIDRChanged while setChecked() runs cidrToggled(). With no change of state there is no
// toggled signal, so the view is refreshed directly.
void TFormEditIP::setUseCIDR(bool on)
{
    m_applyingCIDR = true;
    if (m_cidr->isChecked() == on)
        showMaskOrPrefix(); // what was typed stays as it is
    else
        m_cidr->setChecked(on);
    m_applyingCIDR = false;
}

bool TFormEditIP::useCIDR() const
{
    return m_cidr->isChecked();
}

IPEntryKind TFormEditIP::type() const
{
    return m_type;
}

// The one place that changes m_type. It is kept apart from the radio buttons because they have
// already moved when typeChosen() runs, and the kind being left is still needed there.
void TFormEditIP::setType(IPEntryKind kind)
{
    m_type = kind;
    m_types->button(int(kind))->setChecked(true);
    m_pages->setCurrentIndex(int(kind));
}

// The field holding the entry's main address on that kind's page; for a range this is the first
// address.
QLineEdit *TFormEditIP::addressField(IPEntryKind kind) const
{
    switch (kind) {
    case IPEntryKind::OneIP:
        return m_ip;
    case IPEntryKind::Subnet:
        return m_subnetIP;
    case IPEntryKind::Range:
        break;
    }
    return m_from;
}

void TFormEditIP::typeChosen(int id)
{
    const auto next = IPEntryKind(id);
    // A click on the button already chosen must not copy the address over the other fields.
    if (next == m_type)
        return;
    // What was typed on the page being left carries over to the others.
    const QString address = addressField(m_type)->text();
    for (QLineEdit *e : {m_ip, m_subnetIP, m_from, m_to}) {
        if (e != addressField(m_type) && (e != m_to || m_type != IPEntryKind::Range))
            e->setText(address);
    }
    // Must come last, as the copying above depends on m_type still naming the page being left.
    setType(next);
}

// A class fixes the mask, so both fields take its value and are locked. Going back to Custom
// unlocks them with that value still in place as a starting point.
void TFormEditIP::subnetChosen(int id)
{
    const auto choice = SubnetChoice(id);
    const bool custom = choice == SubnetChoice::Custom;
    m_mask->setEnabled(custom);
    m_prefix->setEnabled(custom);
    m_maskLabel->setEnabled(custom);
    if (!custom) {
        const QByteArray mask = SubnetMask(choice);
        m_mask->setText(QString::fromLatin1(mask));
        m_prefix->setValue(MaskToPrefix(mask));
    }
}

void TFormEditIP::cidrToggled(bool on)
{
    if (on)
        m_prefix->setValue(MaskToPrefix(Charset::toWin1251(m_mask->text())));
    else
        m_mask->setText(QString::fromLatin1(PrefixToMask(m_prefix->value())));
    showMaskOrPrefix();
    // Reports the user's own clicks, not a value being applied by setUseCIDR().
    if (!m_applyingCIDR)
        Q_EMIT useCIDRChanged(on);
}

void TFormEditIP::showMaskOrPrefix()
{
    const bool cidr = m_cidr->isChecked();
    // The cast gives both branches a common type, as a spin box and a line edit pointer have none
    // of their own here.
    m_maskOrPrefix->setCurrentWidget(cidr ? static_cast<QWidget *>(m_prefix) : m_mask);
    // The label's shortcut key focuses its buddy, which has to be the visible field.
    m_maskLabel->setBuddy(cidr ? static_cast<QWidget *>(m_prefix) : m_mask);
}

// Nothing is stored until all checks have passed; each failure shows a message and leaves the
// dialog open.
void TFormEditIP::tryAccept()
{
    const QByteArray comment = Charset::toWin1251(m_comment->text());
    if (!IsStorableText(comment)) {
        UserPrompt::error(Tr(kArea, kErrorCaption), Tr(kArea, kNotStorable));
        m_comment->setFocus();
        return;
    }
    IPEntryInput in;
    in.kind = m_type;
    in.comment = comment;
    // The address comes from the visible page, while m_to is passed along whatever the kind.
    in.address = Charset::toWin1251(addressField(m_type)->text());
    in.lastAddress = Charset::toWin1251(m_to->text());
    in.subnet = SubnetChoice(m_subnets->checkedId());
    in.useCIDR = m_cidr->isChecked();
    // A custom prefix is handed over as plain digits, such as "24", and the hidden mask is brought
    // into line with it. With a class, the mask text that subnetChosen() filled in is used even
    // when CIDR is on.
    if (in.useCIDR && in.subnet == SubnetChoice::Custom) {
        m_mask->setText(QString::fromLatin1(PrefixToMask(m_prefix->value())));
        in.mask = QByteArray::number(m_prefix->value());
    } else {
        in.mask = Charset::toWin1251(m_mask->text());
    }
    const IPEntryResult made = MakeIPEntries(in);
    // A non-empty error means refusal. Its text is also the translation key, and faultyField tells
    // which input gets the focus.
    if (!made.error.isEmpty()) {
        UserPrompt::error(Tr(kArea, kErrorCaption), Tr(kArea, made.error.constData()));
        switch (made.faultyField) {
        case IPEntryResult::Address:
            addressField(m_type)->setFocus();
            break;
        case IPEntryResult::LastAddress:
            m_to->setFocus();
            break;
        case IPEntryResult::Mask:
            (in.useCIDR ? static_cast<QWidget *>(m_prefix) : m_mask)->setFocus();
            break;
        case IPEntryResult::None:
            break;
        }
        return;
    }
    // Takes the entries and comment as MakeIPEntries() returned them, not as typed, and before
    // accept() announces the closing.
    m_result = {made.entries, made.comment};
    accept();
}
