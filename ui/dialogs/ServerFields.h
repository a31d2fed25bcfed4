// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The server and login fields the new-account wizard and the account settings
// share: server, security with its port, certificate check, the way of
// logging in (with the OAuth2 provider when signing in with a token), user
// name, password and its confirmation. Each window keeps its
// own captions for the user and confirmation fields.
#include "MailProviders.h"
#include "ServerInfo.h"

#include <QList>
#include <QObject>
#include <QString>
#include <memory>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QGroupBox;
class OAuthSignIn;
class Logs;
class OAuthTokenStore;
class QLabel;
class QPushButton;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QWidget;
class SecurityPort;

class ServerFields : public QObject
{
    Q_OBJECT
public:
    // Adds the rows to form; the controls belong to page. homeDir holds the
    // user's OAuth2 providers and tokens.
    ServerFields(QWidget *page, QFormLayout *form, const QString &homeDir, Logs &logs,
                 QObject *parent);

    // The captions in the window's area; userCaption and confirmCaption are
    // the window's own wording of those two fields.
    void retranslate(const char *area, const char *userCaption, const char *confirmCaption);

    // Server, security, port, certificate check, login way and user; the
    // password fields are left as they are.
    void show(const AccountSettings &account);
    void setPassword(const QString &password);
    // A hint in the empty password fields (the stored password is kept).
    void setPasswordHint(const QString &hint);
    // Writes the fields into account. Server and user are taken trimmed when
    // trim is set; an empty password field keeps account's password.
    void read(AccountSettings &account, bool trim) const;
    bool passwordsMatch() const;
    // Why the chosen way of logging in can't be saved (empty: it can): OAuth2
    // needs TLS and a provider.
    QString loginProblem(const char *area) const;
    // The account name the OAuth2 sign-in line tells the user to run with.
    void setAccountName(const QString &name);

    // The provider the program knows for an address, or null.
    const MailProvider *providerFor(const QString &address) const;
    // Fills server, port, security, the way of signing in (the provider's
    // preferred one) and the user from a known provider; all stay editable.
    void applyProvider(const MailProvider &provider, const QString &address);
    // Stores a client id (and secret) typed for the chosen OAuth2 provider in
    // OAuth2.ini; false with *problem when it can't be written.
    bool saveClient(QString *problem);
    // "Sign in...": the provider's page in the browser, the redirect back to
    // us, the tokens into the store; pressed again while waiting, it cancels.
    void signIn();
    QString signInStatus() const;
    ~ServerFields() override;

    QLineEdit *server() const { return m_server; }
    QLineEdit *user() const { return m_user; }

private:
    void buildServerRows(QWidget *page, QFormLayout *form);
    void buildAuthWays(QWidget *page, QFormLayout *form);
    void buildProviderRows(QWidget *page, QFormLayout *form);
    void buildSignInRows(QWidget *page, QFormLayout *form);
    void buildLoginRows(QWidget *page, QFormLayout *form);
    void connectControls();
    bool oauth() const;
    void updateLoginWay();
    void updateHint();
    void updateClient();
    void updateSignInButton();
    void setSignInStatus(const QString &text);
    void fitWindow();
    const MailProvider *chosenProvider() const;

    QLabel *m_serverLabel;
    QLineEdit *m_server;
    QLabel *m_securityLabel;
    QComboBox *m_security;
    QLabel *m_portLabel;
    QSpinBox *m_port;
    QCheckBox *m_verify;
    SecurityPort *m_securityPort;
    QGroupBox *m_authGroup;
    QRadioButton *m_plain;
    QRadioButton *m_apop;
    QRadioButton *m_xoauth2;
    QRadioButton *m_oauthBearer;
    QLabel *m_providerLabel;
    QComboBox *m_provider;
    QLabel *m_authorizeHint;
    QLabel *m_authorizeCommand;
    const char *m_area = "FormAddNewAccount"; // the window's area, from retranslate
    QString m_accountName;
    QLabel *m_userLabel;
    QLineEdit *m_user;
    QLabel *m_passwordLabel;
    QLineEdit *m_password;
    QLabel *m_confirmLabel;
    QLineEdit *m_confirm;
    QString m_homeDir; // where the user's providers and tokens are kept
    Logs &m_logs;      // the sign-in's token store writes here
    // The known providers, the user's client of one, signing in.
    QStringList m_providerFiles;
    QList<MailProvider> m_providers;
    QLabel *m_passwordWayHint;
    QLabel *m_clientHint;
    QLabel *m_clientIdLabel;
    QLineEdit *m_clientId;
    QLabel *m_clientSecretLabel;
    QLineEdit *m_clientSecret;
    QString m_clientShownFor; // the provider whose client the fields show
    QPushButton *m_signInButton;
    QLabel *m_signInStatus;
    std::unique_ptr<OAuthTokenStore> m_tokenStore;
    OAuthSignIn *m_signIn = nullptr;
};
