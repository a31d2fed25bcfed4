// SPDX-License-Identifier: GPL-3.0-or-later
#include "SecurityPort.h"

#include "Translation.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>
#include <algorithm>

namespace {
// Keeps the port in step with the chosen security until the port differs from the default, which
// m_portSetByUser records. m_setting marks changes made by the code itself, so that the handlers
// do not take them for the user's.
constexpr int kPlainPort = 110;
constexpr int kTlsPort = 995;
} // namespace

SecurityPort::SecurityPort(QComboBox *security, QSpinBox *port, QCheckBox *verify, QObject *parent)
    : QObject(parent), m_security(security), m_port(port), m_verify(verify)
{
    // The positions 0 to 2 are the enum's values: set() and security() cast between them. The
    // texts come from retranslate().
    for (int i = 0; i < 3; ++i)
        m_security->addItem(QString(), i);
    m_port->setRange(1, 65535);
    connect(m_security, &QComboBox::currentIndexChanged, this, &SecurityPort::securityChosen);
    connect(m_port, &QSpinBox::valueChanged, this, [this](int value) {
        // Entering the default again, such as 110 with STLS, lets the port follow the security
        // once more.
        if (!m_setting)
            m_portSetByUser = value != defaultPort(this->security());
    });
    set(::Security::Plain, kPlainPort, true);
}

int SecurityPort::defaultPort(::Security security)
{
    return security == ::Security::Tls ? kTlsPort : kPlainPort;
}

void SecurityPort::set(::Security security, int port, bool verifyCertificate)
{
    m_setting = true;
    m_security->setCurrentIndex(int(security));
    m_port->setValue(port);
    m_verify->setChecked(verifyCertificate);
    m_verify->setEnabled(security != ::Security::Plain);
    m_portSetByUser = port != defaultPort(security);
    m_setting = false;
}

::Security SecurityPort::security() const
{
    // A combo box without a choice has index -1, which becomes 0.
    return ::Security(std::clamp(m_security->currentIndex(), 0, 2));
}

bool SecurityPort::verifyCertificate() const
{
    return m_verify->isChecked();
}

void SecurityPort::securityChosen()
{
    // Done before the return below, since it must hold even when the port stays.
    m_verify->setEnabled(security() != ::Security::Plain);
    if (m_setting || m_portSetByUser)
        return;
    m_setting = true;
    m_port->setValue(defaultPort(security()));
    m_setting = false;
}

void SecurityPort::retranslate(const char *area)
{
    m_security->setItemText(0, Tr(area, "None"));
    m_security->setItemText(1, Tr(area, "TLS from the start (POP3S)"));
    m_security->setItemText(2, Tr(area, "STLS (TLS after the greeting)"));
    m_verify->setText(Tr(area, "&Verify the server's certificate"));
}
