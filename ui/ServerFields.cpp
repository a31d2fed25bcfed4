#include "ServerFields.h"

#include "Charset.h"
#include "PlainText.h"
#include "SecurityPort.h"
#include "Translation.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>

namespace {
template <class T> T *named(T *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}
} // namespace

ServerFields::ServerFields(QWidget *page, QFormLayout *form, QObject *parent) : QObject(parent)
{
    const auto row = [form](QLabel *label, QWidget *field) {
        label->setBuddy(field);
        form->addRow(label, field);
    };
    m_serverLabel = PlainLabel(page, "LServer");
    m_server = named(new QLineEdit(page), "EServer");
    row(m_serverLabel, m_server);
    m_securityLabel = PlainLabel(page, "LSecurity");
    m_security = named(new QComboBox(page), "CBSecurity");
    row(m_securityLabel, m_security);
    m_portLabel = PlainLabel(page, "LPort");
    m_port = named(new QSpinBox(page), "EPort");
    row(m_portLabel, m_port);
    m_verify = named(new QCheckBox(page), "CBVerifyCertificate");
    form->addRow(QString(), m_verify);
    m_securityPort = new SecurityPort(m_security, m_port, m_verify, this);
    m_authGroup = named(new QGroupBox(page), "GBAuthType");
    auto *authRow = new QHBoxLayout(m_authGroup);
    m_plain = named(new QRadioButton(m_authGroup), "RBPlain");
    m_apop = named(new QRadioButton(m_authGroup), "RBApop");
    authRow->addWidget(m_plain);
    authRow->addWidget(m_apop);
    authRow->addStretch(1);
    form->addRow(m_authGroup);
    m_plain->setChecked(true);
    m_userLabel = PlainLabel(page, "LUser");
    m_user = named(new QLineEdit(page), "EUser");
    row(m_userLabel, m_user);
    m_passwordLabel = PlainLabel(page, "LPassword");
    m_password = named(new QLineEdit(page), "EPassword");
    row(m_passwordLabel, m_password);
    m_confirmLabel = PlainLabel(page, "LConfirm");
    m_confirm = named(new QLineEdit(page), "EConfirm");
    row(m_confirmLabel, m_confirm);
    for (QLineEdit *e : {m_password, m_confirm})
        e->setEchoMode(QLineEdit::Password);
}

void ServerFields::retranslate(const char *area, const char *userCaption,
                               const char *confirmCaption)
{
    m_serverLabel->setText(Tr(area, "&Server"));
    m_portLabel->setText(Tr(area, "&Port"));
    m_securityLabel->setText(Tr(area, "Se&curity"));
    m_securityPort->retranslate(area);
    m_authGroup->setTitle(Tr(area, " &Authentification metod "));
    m_plain->setText(Tr(area, "Plain"));
    m_apop->setText(Tr(area, "MD5 APOP"));
    m_userLabel->setText(Tr(area, userCaption));
    m_passwordLabel->setText(Tr(area, "Pass&word"));
    m_confirmLabel->setText(Tr(area, confirmCaption));
}

void ServerFields::show(const AccountSettings &account)
{
    m_server->setText(Charset::fromWin1251(account.Server));
    m_securityPort->set(account.Security, account.Port, account.VerifyCertificate);
    (account.AuthType == AuthType::Apop ? m_apop : m_plain)->setChecked(true);
    m_user->setText(Charset::fromWin1251(account.User));
}

void ServerFields::setPassword(const QString &password)
{
    m_password->setText(password);
    m_confirm->setText(password);
}

void ServerFields::setPasswordHint(const QString &hint)
{
    m_password->setPlaceholderText(hint);
    m_confirm->setPlaceholderText(hint);
}

void ServerFields::read(AccountSettings &account, bool trim) const
{
    const auto field = [trim](const QLineEdit *e) {
        return Charset::toWin1251(trim ? e->text().trimmed() : e->text());
    };
    account.Server = field(m_server);
    account.Port = m_port->value();
    account.Security = m_securityPort->security();
    account.VerifyCertificate = m_securityPort->verifyCertificate();
    account.AuthType = m_apop->isChecked() ? AuthType::Apop : AuthType::UserPass;
    account.User = field(m_user);
    if (!m_password->text().isEmpty())
        account.Password = Charset::toWin1251(m_password->text());
}

bool ServerFields::passwordsMatch() const
{
    return m_password->text() == m_confirm->text();
}
