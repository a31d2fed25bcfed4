// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "Edit IP entry": one entry of an IP white or black list, typed as one
// address, a subnet (dotted mask or, with "&CIDR", a prefix length) or, when
// adding, a range of addresses. It only shows values and hands them back.
#include "ConfigEditors.h"
#include "ListEntryRules.h"

#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class QVBoxLayout;

class TFormEditIP : public QDialog
{
    Q_OBJECT
public:
    explicit TFormEditIP(QWidget *parent = nullptr);
    void retranslate();

    // Three types offered, every field reset.
    void prepareForAdding();
    // "One IP" or "Subnet" only, the fields from the entry ("address/mask").
    void prepareForEditing(const QByteArray &entry, const QByteArray &comment);
    // The "&CIDR" box as the setting holds it (the owner applies it each time
    // the window is shown); changes nothing else the setting would notice.
    void setUseCIDR(bool on);
    bool useCIDR() const;

    IPEntryKind type() const;
    // What OK accepted.
    IPEntryEdit ipEntry() const { return m_result; }

Q_SIGNALS:
    // The user ticked or unticked "&CIDR": the setting follows.
    void useCIDRChanged(bool on);

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void buildType(QVBoxLayout *column);
    void buildOneIPPage();
    void buildSubnetPage();
    void buildRangePage();
    void connectControls();
    void setType(IPEntryKind kind);
    void typeChosen(int id);
    void subnetChosen(int id);
    void cidrToggled(bool on);
    void showMaskOrPrefix();
    QLineEdit *addressField(IPEntryKind kind) const;
    void tryAccept();

    IPEntryKind m_type = IPEntryKind::OneIP;
    bool m_applyingCIDR = false;
    IPEntryEdit m_result;

    QLabel *m_commentLabel;
    QLineEdit *m_comment;
    QGroupBox *m_typeGroup;
    QButtonGroup *m_types;
    QRadioButton *m_oneIP;
    QRadioButton *m_subnet;
    QRadioButton *m_range;
    QStackedWidget *m_pages;
    // One IP
    QLabel *m_ipLabel;
    QLineEdit *m_ip;
    // Subnet
    QLabel *m_subnetIPLabel;
    QLineEdit *m_subnetIP;
    QLabel *m_maskLabel;
    QStackedWidget *m_maskOrPrefix;
    QLineEdit *m_mask;
    QSpinBox *m_prefix;
    QCheckBox *m_cidr;
    QGroupBox *m_subnetGroup;
    QButtonGroup *m_subnets;
    QRadioButton *m_custom;
    QRadioButton *m_classA;
    QRadioButton *m_classB;
    QRadioButton *m_classC;
    // IP range
    QLabel *m_fromLabel;
    QLineEdit *m_from;
    QLabel *m_toLabel;
    QLineEdit *m_to;

    QPushButton *m_ok;
    QPushButton *m_cancel;
};
