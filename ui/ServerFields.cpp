/*
 * Builds the controls for one server login in a form and moves an account's values into and out of
 * them. The owner calls retranslate for the captions, show and setPassword to fill the fields,
 * then loginProblem and passwordsMatch before read takes the values back. The checked radio button
 * is the state the rest hangs on: it decides through oauth whether the password or the provider
 * counts. The security, port and certificate controls are handled through one SecurityPort helper.
 */
#include "ServerFields.h"

#include "AppPaths.h"
#include "Charset.h"
#include "OAuthProviders.h"
#include "PlainText.h"
#include "SecurityPort.h"
#include "Translation.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>

namespace {
// Returns the widget it was given, so that creating, naming and storing a control fit in one
// statement.
template <class T> T *named(T *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}
} // namespace

// Rows appear in the form in the order they are added here. The captions stay empty until
// retranslate is called.
ServerFields::ServerFields(QWidget *page, QFormLayout *form, QObject *parent) : QObject(parent)
{
    // The buddy makes the "&" letter of a caption move the focus to its field.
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
    // Made after the three controls it works on; show and read go through it for their values.
    m_securityPort = new SecurityPort(m_security, m_port, m_verify, this);
    m_authGroup = named(new QGroupBox(page), "GBAuthType");
    // Two rows: the password ways, then the token ways.
    auto *authRow = new QGridLayout(m_authGroup);
    m_plain = named(new QRadioButton(m_authGroup), "RBPlain");
    m_apop = named(new QRadioButton(m_authGroup), "RBApop");
    m_xoauth2 = named(new QRadioButton(m_authGroup), "RBXOAuth2");
    m_oauthBearer = named(new QRadioButton(m_authGroup), "RBOAuthBearer");
    authRow->addWidget(m_plain, 0, 0);
    authRow->addWidget(m_apop, 0, 1);
    authRow->addWidget(m_xoauth2, 1, 0);
    authRow->addWidget(m_oauthBearer, 1, 1);
    authRow->setColumnStretch(2, 1);
    form->addRow(m_authGroup);
    m_providerLabel = PlainLabel(page, "LOAuthProvider");
    m_provider = named(new QComboBox(page), "CBOAuthProvider");
    // The providers the user described; none are built in.
    for (const OAuthProvider &p :
         OAuthProviders::load(OAuthProviders::filePath(AppPaths::instance().homeDir)))
        m_provider->addItem(p.name);
    row(m_providerLabel, m_provider);
    m_authorizeHint = PlainLabel(page, "LOAuthAuthorize");
    m_authorizeHint->setWordWrap(true);
    m_authorizeHint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(m_authorizeHint);
    // Checked before the toggled signals are connected, so no slot runs yet; the call at the end
    // of the constructor sets the first state.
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
    // A switch from one button to another sends toggled twice, once from each. The slot reads the
    // buttons afresh, so the second call leaves the right state.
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
    for (QWidget *w : {static_cast<QWidget *>(m_passwordLabel), static_cast<QWidget *>(m_password),
                       static_cast<QWidget *>(m_confirmLabel), static_cast<QWidget *>(m_confirm)})
        w->setEnabled(!token);
}

void ServerFields::updateHint()
{
    const QString name = m_accountName.trimmed().isEmpty() ? QStringLiteral("NAME") : m_accountName;
    m_authorizeHint->setText(
        FillPlaceholders(Tr(m_area, "After saving, sign in once with the provider by running: "
                                    "quorvel --authorize \"%1\""),
                         {name}));
}

void ServerFields::setAccountName(const QString &name)
{
    m_accountName = name;
    updateHint();
}

// Gives the first problem found, or an empty text when there is none. Password logins have nothing
// to check here; their two fields are compared by passwordsMatch.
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
    // Set before updateHint, which looks its phrase up under this area. Later calls of
    // setAccountName use it too.
    m_area = area;
    updateHint();
    m_userLabel->setText(Tr(area, userCaption));
    m_passwordLabel->setText(Tr(area, "Pass&word"));
    m_confirmLabel->setText(Tr(area, confirmCaption));
}

// Leaves the password fields alone; they are filled by setPassword or explained by
// setPasswordHint.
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
    // Any other value is shown as a plain login, which read gives back as UserPass.
    default:
        m_plain->setChecked(true);
        break;
    }
    // A provider no longer in OAuth2.ini is still shown, and kept.
    const QString provider = QString::fromUtf8(account.OAuthProvider);
    // MatchFixedString ignores letter case, so a stored "example" finds an "Example" in the list
    // and adds no second item.
    if (!provider.isEmpty() && m_provider->findText(provider, Qt::MatchFixedString) < 0)
        m_provider->addItem(provider);
    // An account without a provider leaves the current choice of the box as it is.
    if (!provider.isEmpty())
        m_provider->setCurrentIndex(m_provider->findText(provider, Qt::MatchFixedString));
    m_user->setText(Charset::fromWin1251(account.User));
}

// Both fields get the same text, so passwordsMatch holds until the user edits one of them.
void ServerFields::setPassword(const QString &password)
{
    m_password->setText(password);
    m_confirm->setText(password);
}

// A placeholder shows only while the field is empty, which is the state in which read keeps the
// old password.
void ServerFields::setPasswordHint(const QString &hint)
{
    m_password->setPlaceholderText(hint);
    m_confirm->setPlaceholderText(hint);
}

// With trim, outer spaces are cut from the server and the user name. The password is taken exactly
// as typed, since a space may belong to it.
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
    // With a password login the account keeps the provider it had, so a change of login way does
    // not lose it.
    if (oauth())
        account.OAuthProvider = m_provider->currentText().toUtf8();
    account.User = field(m_user);
    // An empty field means no change: the account keeps the password it came with.
    if (!m_password->text().isEmpty())
        account.Password = Charset::toWin1251(m_password->text());
}

// Two empty fields match as well.
bool ServerFields::passwordsMatch() const
{
    return m_password->text() == m_confirm->text();
}
