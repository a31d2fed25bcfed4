// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "Server Info": one RBL zone of the configuration dialog's working list, with
// the DNS servers the zone may be told to skip.
#include "RBLServersClass.h"

#include <QByteArrayList>
#include <QDialog>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSlider;

class TFormServerInfo : public QDialog
{
    Q_OBJECT
public:
    explicit TFormServerInfo(QWidget *parent = nullptr);
    void retranslate();

    // dnsServers: the servers to list, each ticked (shown sorted by text).
    void prepareForAdding(const QByteArrayList &dnsServers);
    // The fields from the zone; the servers it skips are unticked.
    void prepareForEditing(const RBLServerInfo &zone, const QByteArrayList &dnsServers);
    // What OK accepted; a zone being edited keeps its statistics.
    RBLServerInfo zone() const { return m_zone; }

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void fillServers(const QByteArrayList &dnsServers, const QByteArrayList &excluded);
    void selectDnsToggled(bool on);
    void showRate();
    void tryAccept();
    void kindChanged();

    RBLServerInfo m_zone;

    QLabel *m_nameLabel;
    QLineEdit *m_name;
    QLabel *m_serverLabel;
    QLineEdit *m_server;
    QLabel *m_kindLabel;
    QComboBox *m_kind; // what the zone lists: relay addresses or link domains
    QCheckBox *m_ipv6;
    QLabel *m_kindNote;
    QCheckBox *m_enabled;
    QGroupBox *m_checkGroup;
    QCheckBox *m_soa;
    QCheckBox *m_ns;
    QCheckBox *m_selectDns;
    QListWidget *m_dns;
    QCheckBox *m_doNotMark;
    QLabel *m_rateLabel;
    QSlider *m_rate;
    QPushButton *m_ok;
    QPushButton *m_cancel;
};
