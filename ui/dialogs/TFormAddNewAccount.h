// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "Create New Account": three pages (name and home directory, server, whether
// to open the settings now). It only collects and checks; the main window's
// binding creates the account.
#include "ServerInfo.h"

#include <QDialog>

class Logs;
class ExternalServersClass;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QSpinBox;
class QStackedWidget;
class QTimeEdit;
class QVBoxLayout;
class ServerFields;

class TFormAddNewAccount : public QDialog
{
    Q_OBJECT
public:
    enum Page
    {
        NamePage = 0,
        ServerPage = 1,
        SettingsPage = 2
    };

    // New accounts' folders go under mailDataDir; homeDir holds the OAuth2
    // providers and tokens.
    TFormAddNewAccount(const ExternalServersClass &accounts, const QString &mailDataDir,
                       const QString &homeDir, Logs &logs, QWidget *parent = nullptr);
    void retranslate();

    int page() const;
    // What the wizard returns once accepted: name as typed, server and user
    // without surrounding blanks, port, method, security, password and the
    // computed directory, the checking chosen on the last page; every other
    // setting its default.
    AccountSettings settings() const;
    // "Yes" on the last page: the settings dialog opens for the new account.
    bool checkSettingsNow() const;
    // The home directory the user chose with "&Browse" (empty: "<default>").
    void setChosenDirectory(const QString &directory);
    QString accountDirectory() const;

    void goNext();
    void goBack();

protected:
    void changeEvent(QEvent *event) override;

private:
    void buildNamePage();
    void buildServerPage(const QString &homeDir, Logs &logs);
    void buildSettingsPage();
    void buildButtons(QVBoxLayout *column);
    void connectControls();
    bool leaveNamePage();
    bool leaveServerPage();
    void showPage(int page);
    void updateButtons();
    void browse();
    void addressChanged(const QString &address);

    const ExternalServersClass &m_accounts;
    QString m_mailDataDir;
    QString m_chosenDirectory;
    QString m_computedDirectory;
    // The folder's earlier Account.cfg keeps its password in the keyring.
    bool m_foundInKeyring = false;

    QStackedWidget *m_pages;
    QLabel *m_title;
    // Page 1
    QLabel *m_addressLabel;
    QLineEdit *m_address;
    QLabel *m_providerNote;
    QString m_autoName; // the name the address gave, while the user keeps it
    QLabel *m_nameLabel;
    QLineEdit *m_name;
    QGroupBox *m_homeGroup;
    QLabel *m_directory;
    QPushButton *m_browse;
    QPushButton *m_clear;
    QLabel *m_explanation;
    // Page 2
    ServerFields *m_serverFields;
    // Page 3
    QCheckBox *m_period;
    QLabel *m_intervalLabel;
    QTimeEdit *m_interval;
    QCheckBox *m_startup;
    QCheckBox *m_keep;
    QSpinBox *m_keepDays;
    QLabel *m_question;
    QRadioButton *m_no;
    QRadioButton *m_yes;

    QPushButton *m_back;
    QPushButton *m_next;
    QPushButton *m_cancel;
};
