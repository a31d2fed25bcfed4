// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "Account Settings": every setting of one account on five tabs. The stored
// password is never put into the fields: they stay empty, and only a newly
// typed (and confirmed) password replaces it. The directory is shown, not
// edited: the account's stores live there.
#include "ServerInfo.h"

#include <QDialog>

class Logs;
class ExternalServersClass;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTimeEdit;
class QVBoxLayout;
class ServerFields;

class TFormExternalServerInfo : public QDialog
{
    Q_OBJECT
public:
    // homeDir holds the OAuth2 providers and tokens.
    TFormExternalServerInfo(const ExternalServersClass &accounts, const AccountSettings &current,
                            const QString &homeDir, Logs &logs, QWidget *parent = nullptr);
    void retranslate();

    // The settings as edited; valid once accepted.
    AccountSettings settings() const;
    // Checks the fields as OK does (an error box for the first fault).
    bool validate();
    // The program the end-of-check action starts, as the file chooser sets it.
    void setCommandLine(const QString &path);
    // What the account's last checks found of its server, for the note on
    // keeping mail there: no UIDL, and the days it keeps mail (-1 unknown).
    void setServerFacts(bool noUidl, int expireDays);

    void accept() override;

protected:
    void changeEvent(QEvent *event) override;

private:
    void buildDataTab();
    void buildServerTab(const QString &homeDir, Logs &logs);
    void buildSettingsTab();
    void buildKeepGroup(QWidget *settings);
    void buildProgramTab();
    void buildAdvancedTab();
    void buildButtons(QVBoxLayout *column);
    void connectControls();
    void showAccount();
    void updateEnabling();
    void fitHeight();
    void chooseProgram();

    const ExternalServersClass &m_accounts;
    const AccountSettings m_current;

    QTabWidget *m_tabs;
    // Account Data
    QLabel *m_nameLabel;
    QLineEdit *m_name;
    QLabel *m_directoryLabel;
    QLabel *m_directory;
    QLabel *m_passwordPlaceLabel;
    QLabel *m_passwordPlace;
    // Server Data
    ServerFields *m_serverFields;
    // Settings
    QCheckBox *m_startup;
    QCheckBox *m_period;
    QLabel *m_intervalLabel;
    QTimeEdit *m_interval;
    QCheckBox *m_ignoreAll;
    QCheckBox *m_mailOnMailer;
    QGroupBox *m_messGroup;
    QRadioButton *m_messDelete;
    QRadioButton *m_messLeave;
    QRadioButton *m_messDays;
    QSpinBox *m_leaveDays;
    QLabel *m_messNote;
    bool m_noUidl = false;
    int m_expireDays = -1;
    // External program
    QCheckBox *m_alertMailer;
    QGroupBox *m_mailerGroup;
    QLabel *m_pathLabel;
    QLineEdit *m_commandLine;
    QPushButton *m_choose;
    QLabel *m_parametersLabel;
    QLineEdit *m_parameters;
    QGroupBox *m_modeGroup;
    QRadioButton *m_background;
    QRadioButton *m_active;
    QRadioButton *m_minimized;
    // Advanced
    QCheckBox *m_trayFlash;
    QLabel *m_authServIdsLabel;
    QLineEdit *m_authServIds;
    QLabel *m_authServIdsNote;

    QPushButton *m_ok;
    QPushButton *m_cancel;
};
