// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The connection's security with the port that follows it: 110 without TLS
// and with STLS, 995 for TLS from the start, unless the user set a port of
// their own. Shared by the new-account wizard and the account settings.
#include "ServerInfo.h"

#include <QObject>

class QCheckBox;
class QComboBox;
class QSpinBox;

class SecurityPort : public QObject
{
    Q_OBJECT
public:
    SecurityPort(QComboBox *security, QSpinBox *port, QCheckBox *verify, QObject *parent);

    // A port other than the one its security implies counts as the user's own.
    void set(::Security security, int port, bool verifyCertificate);
    ::Security security() const;
    bool verifyCertificate() const;
    // The choices' texts, translated in the given area; the choice stays.
    void retranslate(const char *area);

    static int defaultPort(::Security security);

private:
    void securityChosen();

    QComboBox *m_security;
    QSpinBox *m_port;
    QCheckBox *m_verify;
    bool m_portSetByUser = false;
    bool m_setting = false;
};
