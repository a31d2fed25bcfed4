// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServerFields.h"

#include "AppPaths.h"
#include "Charset.h"
#include "DialogParts.h"
#include "OAuthProviders.h"
#include "SecurityPort.h"
#include "Translation.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>

ServerFields::ServerFields(QWidget *page, QFormLayout *form, QObject *parent) : QObject(parent)
{
    m_server = Named(new QLineEdit(page), "EServer");
    m_serverLabel = AddFormRow(form, page, "LServer", m_server);
    m_security = Named(new QComboBox(page), "CBSecurity");
    m_securityLabel = AddFormRow(form, page, "LSecurity", m_security);
    m_port = Named(new QSpinBox(page), "EPort");
    m_portLabel = AddFormRow(form, page, "LPort", m_port);
    m_verify = Named(new QCheckBox(page), "CBVerifyCertificate");
    form->addRow(QString(), m_verify);
    m_securityPort = new SecurityPort(m_security, m_port, m_verify, this);
    m_authGroup = Named(new QGroupBox(page), "GBAuthType");
    // Two rows: the password ways, then the token ways.
    auto *authRow = new QGridLayout(m_authGroup);
    m_plain = Named(new QRadioButton(m_authGroup), "RBPlain");
    m_apop = Named(new QRadioButton(m_authGroup), "RBApop");
    m_xoauth2 = Named(new QRadioButton(m_authGroup), "RBXOAuth2");
    m_oauthBearer = Named(new QRadioButton(m_authGroup), "RBOAuthBearer");
    authRow->addWidget(m_plain, 0, 0);
    authRow->addWidget(m_apop, 0, 1);
    authRow->addWidget(m_xoauth2, 1, 0);
    authRow->addWidget(m_oauthBearer, 1, 1);
    authRow->setColumnStretch(2, 1);
    form->addRow(m_authGroup);
    m_provider = Named(new QComboBox(page), "CBOAuthProvider");
    // The providers the user described; none are built in.
    for (const OAuthProvider &p :
         OAuthProviders::load(OAuthProviders::filePath(AppPaths::instance().homeDir)))
        m_provider->addItem(p.name);
    m_providerLabel = AddFormRow(form, page, "LOAuthProvider", m_provider);
    m_authorizeHint = PlainLabel(page, "LOAuthAuthorize");
    m_authorizeHint->setWordWrap(true);
    m_authorizeHint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(m_authorizeHint);
    // The command on a line of its own, never broken (a shell would not take
    // "quorvel --" and "authorize" apart), and easy to select and copy.
    m_authorizeCommand = PlainLabel(page, "LOAuthAuthorizeCommand");
    m_authorizeCommand->setWordWrap(false);
    m_authorizeCommand->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                                Qt::TextSelectableByKeyboard);
    form->addRow(m_authorizeCommand);
    m_plain->setChecked(true);
    m_user = Named(new QLineEdit(page), "EUser");
    m_userLabel = AddFormRow(form, page, "LUser", m_user);
    m_password = Named(new QLineEdit(page), "EPassword");
    m_passwordLabel = AddFormRow(form, page, "LPassword", m_password);
    m_confirm = Named(new QLineEdit(page), "EConfirm");
    m_confirmLabel = AddFormRow(form, page, "LConfirm", m_confirm);
    for (QLineEdit *e : {m_password, m_confirm})
        e->setEchoMode(QLineEdit::Password);
    for (QRadioButton *b : {m_plain, m_apop, m_xoauth2, m_oauthBearer})
        connect(b, &QRadioButton::toggled, this, &ServerFields::updateLoginWay);
    updateLoginWay();
}

bool ServerFields::oauth() const
{
    return m_xoauth2->isChecked() || m_oauthBearer->isChecked();
}

// A token takes the password's place: the provider counts only then.
void ServerFields::updateLoginWay()
{
    const bool token = oauth();
    m_providerLabel->setEnabled(token);
    m_provider->setEnabled(token);
    // Always there, so that the page does not jump; it counts only for OAuth2.
    m_authorizeHint->setEnabled(token);
    m_authorizeCommand->setEnabled(token);
    for (QWidget *w : {static_cast<QWidget *>(m_passwordLabel), static_cast<QWidget *>(m_password),
                       static_cast<QWidget *>(m_confirmLabel), static_cast<QWidget *>(m_confirm)})
        w->setEnabled(!token);
}

void ServerFields::updateHint()
{
    const QString name = m_accountName.trimmed().isEmpty() ? QStringLiteral("NAME") : m_accountName;
    m_authorizeHint->setText(
        Tr(m_area, "After saving, sign in once with the provider by running this command:"));
    m_authorizeCommand->setText(QStringLiteral("quorvel --authorize \"%1\"").arg(name));
}

void ServerFields::setAccountName(const QString &name)
{
    m_accountName = name;
    updateHint();
}

QString ServerFields::loginProblem(const char *area) const
{
    if (!oauth())
        return {};
    if (m_securityPort->security() == Security::Plain)
        return Tr(area, "OAuth2 sign-in needs TLS or STLS: the token is not sent over a clear "
                        "connection");
    if (m_provider->currentText().isEmpty())
        return Tr(area, "Choose the OAuth2 provider (providers are described in OAuth2.ini)");
    return {};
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
    m_xoauth2->setText(Tr(area, "OAuth2 (XOAUTH2)"));
    m_oauthBearer->setText(Tr(area, "OAuth2 (OAUTHBEARER)"));
    m_providerLabel->setText(Tr(area, "OAuth2 pro&vider"));
    m_area = area;
    updateHint();
    m_userLabel->setText(Tr(area, userCaption));
    m_passwordLabel->setText(Tr(area, "Pass&word"));
    m_confirmLabel->setText(Tr(area, confirmCaption));
}

void ServerFields::show(const AccountSettings &account)
{
    m_server->setText(Charset::fromWin1251(account.Server));
    m_securityPort->set(account.Security, account.Port, account.VerifyCertificate);
    switch (account.AuthType) {
    case AuthType::Apop:
        m_apop->setChecked(true);
        break;
    case AuthType::XOAuth2:
        m_xoauth2->setChecked(true);
        break;
    case AuthType::OAuthBearer:
        m_oauthBearer->setChecked(true);
        break;
    default:
        m_plain->setChecked(true);
        break;
    }
    // A provider no longer in OAuth2.ini is still shown, and kept.
    const QString provider = QString::fromUtf8(account.OAuthProvider);
    if (!provider.isEmpty() && m_provider->findText(provider, Qt::MatchFixedString) < 0)
        m_provider->addItem(provider);
    if (!provider.isEmpty())
        m_provider->setCurrentIndex(m_provider->findText(provider, Qt::MatchFixedString));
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
    account.AuthType = m_apop->isChecked()          ? AuthType::Apop
                       : m_xoauth2->isChecked()     ? AuthType::XOAuth2
                       : m_oauthBearer->isChecked() ? AuthType::OAuthBearer
                                                    : AuthType::UserPass;
    if (oauth())
        account.OAuthProvider = m_provider->currentText().toUtf8();
    account.User = field(m_user);
    if (!m_password->text().isEmpty())
        account.Password = Charset::toWin1251(m_password->text());
}

bool ServerFields::passwordsMatch() const
{
    return m_password->text() == m_confirm->text();
}
