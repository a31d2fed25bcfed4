// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServerFields.h"

#include "Charset.h"
#include "DialogParts.h"
#include "OAuthProviders.h"
#include "OAuthSignIn.h"
#include "OAuthTokenSource.h"
#include "OAuthTokenStore.h"
#include "SecurityPort.h"
#include "Translation.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>

// Builds the server, sign-in and login rows of an account form and carries their values to and
// from AccountSettings, with show() filling the controls and read() collecting them. Changes of
// the sign-in way, provider or server lead to updateClient(), which works out the dependent rows
// and hints afresh from the current controls. signIn() checks the form, saves the OAuth2 client
// and starts OAuthSignIn, whose signals report back through setSignInStatus(). The texts use the
// area last given to retranslate().
ServerFields::ServerFields(QWidget *page, QFormLayout *form, const QString &homeDir, Logs &logs,
                           QObject *parent)
    : QObject(parent), m_homeDir(homeDir), m_logs(logs)
{
    // The order of these calls is the order of the rows on the page. The signals are connected
    // only after all controls exist, because the handlers touch controls from several of the
    // builders. The first tick therefore goes unnoticed, and updateLoginWay() is called by hand at
    // the end.
    buildServerRows(page, form);
    buildAuthWays(page, form);
    buildProviderRows(page, form);
    buildSignInRows(page, form);
    m_plain->setChecked(true);
    buildLoginRows(page, form);
    connectControls();
    updateLoginWay();
}

// The server, its security and port.
void ServerFields::buildServerRows(QWidget *page, QFormLayout *form)
{
    m_server = Named(new QLineEdit(page), "EServer");
    m_serverLabel = AddFormRow(form, page, "LServer", m_server);
    m_security = Named(new QComboBox(page), "CBSecurity");
    m_securityLabel = AddFormRow(form, page, "LSecurity", m_security);
    m_port = Named(new QSpinBox(page), "EPort");
    m_portLabel = AddFormRow(form, page, "LPort", m_port);
    m_verify = Named(new QCheckBox(page), "CBVerifyCertificate");
    form->addRow(QString(), m_verify);
    // It fills the security choices, sets the port's range and keeps the three controls in step,
    // so this class sets them through it.
    m_securityPort = new SecurityPort(m_security, m_port, m_verify, this);
}

// How the user signs in.
void ServerFields::buildAuthWays(QWidget *page, QFormLayout *form)
{
    m_authGroup = Named(new QGroupBox(page), "GBAuthType");
    // Two rows: the password ways, then the token ways.
    auto *authRow = new QGridLayout(m_authGroup);
    // Radio buttons with the same parent exclude each other, so the four ways need no button
    // group.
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
}

// The token ways' provider and the user's client there.
void ServerFields::buildProviderRows(QWidget *page, QFormLayout *form)
{
    m_provider = Named(new QComboBox(page), "CBOAuthProvider");
    // The shipped providers and those the user described. One that still
    // lacks the user's client is listed too: its client id can be typed here.
    m_providerFiles = MailProviders::files(m_homeDir, QCoreApplication::applicationDirPath());
    // The file list is kept because saveClient() and signIn() go back to the same files later.
    m_providers = MailProviders::load(m_providerFiles);
    for (const MailProvider &p : std::as_const(m_providers)) {
        // The combo box holds just names, and chosenProvider() finds the entry again by name. A
        // provider that fails one of these tests is not offered here but stays in m_providers,
        // where its server can still bring up the app password hint.
        if (p.offers(SignInWay::OAuth2) &&
            OAuthProviders::isSafeEndpoint(p.oauth.authorizationUrl) &&
            OAuthProviders::isSafeEndpoint(p.oauth.tokenUrl))
            m_provider->addItem(p.name);
    }
    m_providerLabel = AddFormRow(form, page, "LOAuthProvider", m_provider);
    m_clientHint = Named(new QLabel(page), "LOAuthClient");
    m_clientHint->setWordWrap(true);
    m_clientHint->setTextFormat(Qt::RichText);
    m_clientHint->setOpenExternalLinks(true);
    form->addRow(m_clientHint);
    m_clientId = Named(new QLineEdit(page), "EOAuthClientId");
    m_clientIdLabel = AddFormRow(form, page, "LOAuthClientId", m_clientId);
    m_clientSecret = Named(new QLineEdit(page), "EOAuthClientSecret");
    m_clientSecret->setEchoMode(QLineEdit::Password);
    m_clientSecretLabel = AddFormRow(form, page, "LOAuthClientSecret", m_clientSecret);
}

// Signing in from here, or the command that does it elsewhere.
void ServerFields::buildSignInRows(QWidget *page, QFormLayout *form)
{
    auto *signInRow = new QHBoxLayout;
    m_signInButton = Named(new QPushButton(page), "BSignIn");
    signInRow->addWidget(m_signInButton);
    signInRow->addStretch(1);
    form->addRow(signInRow);
    m_signInStatus = PlainLabel(page, "LSignInStatus");
    m_signInStatus->setWordWrap(true);
    form->addRow(m_signInStatus);
    // setSignInStatus() shows the row as soon as there is a text, and hides it again for an empty
    // one.
    form->setRowVisible(m_signInStatus, false); // until a sign-in has something to say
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
}

// The login and the password typed twice.
void ServerFields::buildLoginRows(QWidget *page, QFormLayout *form)
{
    m_user = Named(new QLineEdit(page), "EUser");
    m_userLabel = AddFormRow(form, page, "LUser", m_user);
    m_password = Named(new QLineEdit(page), "EPassword");
    m_passwordLabel = AddFormRow(form, page, "LPassword", m_password);
    m_confirm = Named(new QLineEdit(page), "EConfirm");
    m_confirmLabel = AddFormRow(form, page, "LConfirm", m_confirm);
    for (QLineEdit *e : {m_password, m_confirm})
        e->setEchoMode(QLineEdit::Password);
    m_passwordWayHint = Named(new QLabel(page), "LPasswordWay");
    m_passwordWayHint->setWordWrap(true);
    m_passwordWayHint->setTextFormat(Qt::RichText);
    m_passwordWayHint->setOpenExternalLinks(true);
    form->addRow(m_passwordWayHint);
}

void ServerFields::connectControls()
{
    // Switching from one way to another toggles two buttons, so updateLoginWay() runs twice. It
    // works from the current state alone, so the second run gives the same result.
    for (QRadioButton *b : {m_plain, m_apop, m_xoauth2, m_oauthBearer})
        connect(b, &QRadioButton::toggled, this, &ServerFields::updateLoginWay);
    connect(m_provider, &QComboBox::currentTextChanged, this, &ServerFields::updateClient);
    connect(m_server, &QLineEdit::textChanged, this, &ServerFields::updateClient);
    connect(m_signInButton, &QPushButton::clicked, this, &ServerFields::signIn);
}

// As a child of this object, m_signIn would otherwise be deleted by the QObject destructor, which
// runs after the members, m_tokenStore among them, are gone. If no sign-in was ever started the
// pointer is null and the delete does nothing.
ServerFields::~ServerFields()
{
    // Before the store it writes to.
    delete m_signIn;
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
    // The client rows, the sign-in button and the app password hint all depend on the way as well.
    updateClient();
    for (QWidget *w : {static_cast<QWidget *>(m_passwordLabel), static_cast<QWidget *>(m_password),
                       static_cast<QWidget *>(m_confirmLabel), static_cast<QWidget *>(m_confirm)})
        w->setEnabled(!token);
}

void ServerFields::updateHint()
{
    // Until the account has a name, the command shows NAME in its place. An account called Work
    // gives: quorvel --authorize "Work".
    const QString name = m_accountName.trimmed().isEmpty() ? QStringLiteral("NAME") : m_accountName;
    m_authorizeHint->setText(
        Tr(m_area, "Sign in with the button, or after saving by running this command:"));
    m_authorizeCommand->setText(QStringLiteral("quorvel --authorize \"%1\"").arg(name));
}

void ServerFields::setAccountName(const QString &name)
{
    m_accountName = name;
    updateHint();
}

// Returns the text to show, or an empty string when nothing stands in the way. The password ways
// have no problem to report here. The area is a parameter, so that a caller can have the text
// translated in its own.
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
    m_clientIdLabel->setText(Tr(area, "Client &ID"));
    m_clientSecretLabel->setText(Tr(area, "Client secre&t"));
    // Must be set before the three calls below, which translate their texts in m_area.
    m_area = area;
    updateHint();
    updateClient();
    // The button's caption depends on the stage of a running sign-in, so it is not simply set here
    // like the others.
    updateSignInButton();
    m_userLabel->setText(Tr(area, userCaption));
    m_passwordLabel->setText(Tr(area, "Pass&word"));
    m_confirmLabel->setText(Tr(area, confirmCaption));
}

// The password is not filled in here; that is left to setPassword() and setPasswordHint().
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
    // Any other value of AuthType is shown as the plain login.
    default:
        m_plain->setChecked(true);
        break;
    }
    // A provider no longer in OAuth2.ini is still shown, and kept.
    const QString provider = QString::fromUtf8(account.OAuthProvider);
    // MatchFixedString ignores case, so "my mail" finds an entry "My Mail" and no second one is
    // added. An added name without an entry in m_providers gives no provider in chosenProvider(),
    // so its client rows stay hidden.
    if (!provider.isEmpty() && m_provider->findText(provider, Qt::MatchFixedString) < 0)
        m_provider->addItem(provider);
    // An account without a provider leaves the present choice as it is.
    if (!provider.isEmpty())
        m_provider->setCurrentIndex(m_provider->findText(provider, Qt::MatchFixedString));
    m_user->setText(Charset::fromWin1251(account.User));
}

void ServerFields::setPassword(const QString &password)
{
    // Both fields get the text, so that passwordsMatch() holds until the user types.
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
    // Trimming applies to the server and user name. The password is taken exactly as typed, since
    // blanks can be part of it.
    const auto field = [trim](const QLineEdit *e) {
        return Charset::toWin1251(trim ? e->text().trimmed() : e->text());
    };
    account.Server = field(m_server);
    account.Port = m_port->value();
    account.Security = m_securityPort->security();
    account.VerifyCertificate = m_securityPort->verifyCertificate();
    // The plain login is what remains when none of the other three is ticked.
    account.AuthType = m_apop->isChecked()          ? AuthType::Apop
                       : m_xoauth2->isChecked()     ? AuthType::XOAuth2
                       : m_oauthBearer->isChecked() ? AuthType::OAuthBearer
                                                    : AuthType::UserPass;
    // With a password way the account keeps the provider it had, so that switching back later
    // finds it again.
    if (oauth())
        account.OAuthProvider = m_provider->currentText().toUtf8();
    account.User = field(m_user);
    // An empty field means the password was not retyped: account.Password keeps its value.
    if (!m_password->text().isEmpty())
        account.Password = Charset::toWin1251(m_password->text());
}

bool ServerFields::passwordsMatch() const
{
    return m_password->text() == m_confirm->text();
}

const MailProvider *ServerFields::providerFor(const QString &address) const
{
    return MailProviders::forAddress(m_providers, address);
}

void ServerFields::applyProvider(const MailProvider &provider, const QString &address)
{
    // Without a POP3 server to offer, the form stays wholly as it was.
    if (!provider.offersPop3())
        return;
    m_server->setText(provider.pop3Host);
    m_securityPort->set(provider.security, provider.pop3Port, true);
    // Just the first way in the provider's list decides: with an app password first and OAuth2
    // second, the plain login is chosen.
    const bool oauth = !provider.signIn.isEmpty() && provider.signIn.first() == SignInWay::OAuth2;
    const int index = m_provider->findText(provider.name, Qt::MatchFixedString);
    // The index is -1 when buildProviderRows() left the provider out of the list. The plain login
    // is then the fallback.
    if (oauth && index >= 0) {
        m_xoauth2->setChecked(true);
        m_provider->setCurrentIndex(index);
    } else {
        m_plain->setChecked(true);
    }
    m_user->setText(address.trimmed());
    // Controls that already held these values sent no signal, so the hints are brought up to date
    // here.
    updateClient();
}

// The pointer leads into m_providers and holds until saveClient() loads the list again; look the
// provider up anew after that. Null means an empty choice or a name without an entry.
const MailProvider *ServerFields::chosenProvider() const
{
    const QString name = m_provider->currentText();
    for (const MailProvider &p : m_providers) {
        if (!name.isEmpty() && p.name.compare(name, Qt::CaseInsensitive) == 0)
            return &p;
    }
    return nullptr;
}

// The provider's own words where the program knows them: where to make an
// app password, where to make the OAuth2 client it asks for.
void ServerFields::updateClient()
{
    // With a password way there is no provider here, which hides the three client rows below.
    const MailProvider *p = oauth() ? chosenProvider() : nullptr;
    const bool client = p && !p->clientPage.isEmpty();
    if (client) {
        const QString page = p->clientPage.toString();
        // What the user typed stays until another provider is chosen.
        if (m_clientShownFor != p->name) {
            // Going to a password way and back keeps the typed id and secret, because this name
            // does not change then. Choosing another provider that wants a client, and then
            // returning, fills the fields afresh.
            m_clientShownFor = p->name;
            m_clientId->setText(p->oauth.clientId);
            m_clientSecret->clear();
        }
        // The label shows rich text, so the name and the address are escaped. Both go into one
        // arg() call, which fills the places together: a "%2" inside a provider's name is not
        // taken for a place.
        m_clientHint->setText(
            Tr(m_area, "%1 wants a client of your own: make an OAuth2 client (a desktop "
                       "application) at %2 and enter its id and secret here (kept in OAuth2.ini).")
                .arg(p->name.toHtmlEscaped(),
                     QStringLiteral("<a href=\"%1\">%2</a>")
                         .arg(page.toHtmlEscaped(), page.toHtmlEscaped())));
        // A stored secret is never put into the field, just marked as present. Leaving the field
        // empty beside the same id means no change to saveClient().
        m_clientSecret->setPlaceholderText(
            p->oauth.clientSecret.isEmpty() ? QString() : Tr(m_area, "(stored)"));
    }
    // The rows can be hidden only through the form layout. On a page with another kind of layout
    // the cast gives null and the rows stay as they are.
    if (auto *form = qobject_cast<QFormLayout *>(m_clientHint->parentWidget()->layout())) {
        form->setRowVisible(m_clientHint, client);
        form->setRowVisible(m_clientId, client);
        form->setRowVisible(m_clientSecret, client);
    }
    m_signInButton->setEnabled(oauth());

    // A known server that takes app passwords: say where to make one.
    const MailProvider *server = nullptr;
    // The loop runs to the end, so if several providers share a host, the last one counts.
    for (const MailProvider &known : m_providers) {
        if (known.offersPop3() &&
            known.pop3Host.compare(m_server->text().trimmed(), Qt::CaseInsensitive) == 0)
            server = &known;
    }
    const bool appPassword = !oauth() && server && server->offers(SignInWay::AppPassword) &&
                             !server->appPasswordPage.isEmpty();
    // Otherwise the old text stays in the label, whose row is hidden below.
    if (appPassword) {
        const QString page = server->appPasswordPage.toString();
        m_passwordWayHint->setText(
            Tr(m_area, "%1 takes an app password here rather than the account's own: make one "
                       "at %2.")
                .arg(server->name.toHtmlEscaped(),
                     QStringLiteral("<a href=\"%1\">%2</a>")
                         .arg(page.toHtmlEscaped(), page.toHtmlEscaped())));
    }
    if (auto *form = qobject_cast<QFormLayout *>(m_passwordWayHint->parentWidget()->layout()))
        form->setRowVisible(m_passwordWayHint, appPassword);
    // Rows may have appeared or texts grown, which changes the height the page needs.
    fitWindow();
}

// Returns true when there was nothing to store as well as after storing. False means the client
// could not be written, with the reason left to MailProviders::saveClient() to put into problem.
bool ServerFields::saveClient(QString *problem)
{
    const MailProvider *p = oauth() ? chosenProvider() : nullptr;
    if (!p || p->clientPage.isEmpty())
        return true;
    const QString id = m_clientId->text().trimmed();
    const QString secret = m_clientSecret->text();
    // An empty id is no client to store, and the known id with no new secret is no change. The
    // known id with a typed secret is stored, and so is a new id.
    if (id.isEmpty() || (id == p->oauth.clientId && secret.isEmpty()))
        return true;
    if (!MailProviders::saveClient(OAuthProviders::filePath(m_homeDir), p->name, id, secret,
                                   problem))
        return false;
    // Read again: the provider now has the user's client.
    m_providers = MailProviders::load(m_providerFiles);
    // Forgetting the name makes updateClient() fill in the id just loaded and clear the secret.
    // Called again without further typing, saveClient() then finds nothing new to write.
    m_clientShownFor.clear();
    updateClient();
    return true;
}

void ServerFields::setSignInStatus(const QString &text)
{
    m_signInStatus->setText(text);
    if (auto *form = qobject_cast<QFormLayout *>(m_signInStatus->parentWidget()->layout()))
        form->setRowVisible(m_signInStatus, !text.isEmpty());
    // Most status texts come with a new stage of the sign-in, which the button's caption has to
    // follow.
    updateSignInButton();
    fitWindow();
}

// Wrapped lines need more height than the window's minimum gives them: once
// the layout has seen the new rows, the window grows to what they need.
void ServerFields::fitWindow()
{
    // Measured on the page itself: tab and stacked widgets in between pass
    // no height-for-width up to the window.
    QWidget *page = m_server->parentWidget();
    // With page as the context, the call is dropped if the page is destroyed first. The lambda
    // captures the page and not this object, so it does not depend on it.
    QTimer::singleShot(0, page, [page] {
        QLayout *form = page->layout();
        form->activate();
        // The height of wrapped labels depends on the width, so it is asked for the page's present
        // width; the size hint serves when no row wraps.
        const int need = form->hasHeightForWidth() ? form->totalHeightForWidth(page->width())
                                                   : form->totalSizeHint().height();
        QWidget *window = page->window();
        // The window grows by what the page lacks and never shrinks here: a page 400 high that
        // needs 460 takes a window of 600 to 660.
        if (need > page->height())
            window->resize(window->width(), window->height() + need - page->height());
    });
}

QString ServerFields::signInStatus() const
{
    return m_signInStatus->text();
}

void ServerFields::updateSignInButton()
{
    // Only this stage can be cancelled with the button, as signIn() does. Before the first sign-in
    // m_signIn is null and the normal caption shows.
    const bool waiting = m_signIn && m_signIn->stage() == OAuthSignIn::Stage::WaitingForBrowser;
    m_signInButton->setText(waiting ? Tr(m_area, "Cancel sign-in") : Tr(m_area, "Sign &in..."));
}

void ServerFields::signIn()
{
    // The same button cancels while the browser is awaited; the status then follows from the
    // cancelled signal.
    if (m_signIn && m_signIn->stage() == OAuthSignIn::Stage::WaitingForBrowser) {
        m_signIn->cancel();
        return;
    }
    // While the tokens are being stored, a click neither cancels nor starts a second sign-in.
    if (m_signIn && m_signIn->stage() == OAuthSignIn::Stage::Storing)
        return;
    if (const QString problem = loginProblem(m_area); !problem.isEmpty()) {
        setSignInStatus(problem);
        return;
    }
    if (m_user->text().trimmed().isEmpty()) {
        setSignInStatus(Tr(m_area, "Enter the user name first: the tokens are kept for it."));
        return;
    }
    QString why;
    // The provider is looked up in the files below, not in the form, so a typed client has to be
    // stored first.
    if (!saveClient(&why)) {
        setSignInStatus(Tr(m_area, "The client id could not be stored: %1").arg(why));
        return;
    }
    const QString name = m_provider->currentText();
    const auto provider = OAuthProviders::find(m_providerFiles, name, &why);
    if (!provider) {
        // The provider is fetched here and not earlier, because saveClient() may have replaced
        // m_providers. If it is known, has a page for making clients and still lacks an id, the
        // message asks for that id; in other cases it gives the reason from find().
        const MailProvider *known = chosenProvider();
        setSignInStatus(
            known && known->oauth.clientId.isEmpty() && !known->clientPage.isEmpty()
                ? Tr(m_area, "Enter the client id of your OAuth2 client for %1 first.").arg(name)
                : Tr(m_area, "Cannot sign in: %1").arg(why));
        return;
    }
    AccountSettings account;
    // This account serves just to make the key the tokens are kept under. Trimming keeps stray
    // blanks around the server or user name out of it.
    read(account, true);
    // Made at the first sign-in and then kept, since m_signIn holds on to it between sign-ins.
    if (!m_tokenStore)
        m_tokenStore = std::make_unique<OAuthTokenStore>(
            m_homeDir + QStringLiteral("/OAuth2Tokens.json"), m_logs);
    // One object serves all later sign-ins, so the signals are connected once; connecting at each
    // start would repeat every report. The lambdas read m_area and the provider's name when the
    // signal arrives.
    if (!m_signIn) {
        m_signIn = new OAuthSignIn(*m_tokenStore, this);
        connect(m_signIn, &OAuthSignIn::browserOpened, this, [this] {
            setSignInStatus(Tr(m_area, "Waiting for the browser: sign in with %1 there and allow "
                                       "the access; the page then sends the browser back here.")
                                .arg(m_provider->currentText()));
        });
        connect(m_signIn, &OAuthSignIn::signedIn, this, [this](const QString &where) {
            setSignInStatus(where.isEmpty()
                                ? Tr(m_area, "Signed in; the tokens are kept in the keyring.")
                                : Tr(m_area, "Signed in; the tokens are kept in %1.").arg(where));
        });
        connect(m_signIn, &OAuthSignIn::failed, this, [this](const QString &reason) {
            setSignInStatus(
                Tr(m_area, "Sign-in failed: %1. The stored tokens are unchanged.").arg(reason));
        });
        connect(m_signIn, &OAuthSignIn::cancelled, this, [this] {
            setSignInStatus(Tr(m_area, "Sign-in cancelled. The stored tokens are unchanged."));
        });
    }
    // Set before start(), so that a signal sent from within that call has the last word and is not
    // overwritten by this text.
    setSignInStatus(Tr(m_area, "Opening the sign-in page in the browser..."));
    m_signIn->start(*provider, OAuthTokenSource::storeKey(account),
                    [](const QUrl &url) { QDesktopServices::openUrl(url); });
    // The status above was set before start(), so the button still needs to take up the stage
    // reached since.
    updateSignInButton();
}
