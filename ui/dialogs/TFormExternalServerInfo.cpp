// SPDX-License-Identifier: GPL-3.0-or-later
#include "TFormExternalServerInfo.h"

#include "Charset.h"
#include "DialogParts.h"
#include "ExternalServersClass.h"
#include "ServerFields.h"
#include "Translation.h"
#include "UserPrompt.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <algorithm>

namespace {
// Shows one account's settings in a modal dialog and hands back an edited copy. The constructor
// makes the controls without captions, connects them, fills them from m_current in showAccount()
// and then lets retranslate() write the texts. settings() goes the other way: it starts from
// m_current and overwrites what the controls hold. OK runs validate() first and closes the window
// only when it finds no fault. The account list is only asked about the name here; storing the
// result of settings() is left to the caller.
constexpr char kArea[] = "FormExternalServerInfo";
// The spin box range, the clamp in showAccount() and the one in settings() have to use this same
// limit; otherwise settings() would take a number nobody touched for an edited one.
constexpr int kMaxLeaveDays = 9999;

// Stored account texts are Windows-1251 bytes. This decodes them for display, and settings()
// encodes typed text again with Charset::toWin1251().
QString text(const QByteArray &bytes)
{
    return Charset::fromWin1251(bytes);
}
} // namespace

// The account list is kept as a reference and has to outlive the dialog, while the current
// settings are copied and stay unchanged to compare against. The steps depend on each other:
// showAccount(), retranslate() and updateEnabling() touch controls from several tabs, so they come
// after all the build methods.
TFormExternalServerInfo::TFormExternalServerInfo(const ExternalServersClass &accounts,
                                                 const AccountSettings &current,
                                                 const QString &homeDir, Logs &logs,
                                                 QWidget *parent)
    : QDialog(parent), m_accounts(accounts), m_current(current)
{
    setObjectName(QStringLiteral("FormExternalServerInfo"));
    setModal(true);
    auto *column = new QVBoxLayout(this);
    m_tabs = Named(new QTabWidget(this), "PageControl");
    column->addWidget(m_tabs, 1);
    // The tabs in their order: each control's place in the tab order is the
    // order it is made in.
    buildDataTab();
    buildServerTab(homeDir, logs);
    buildSettingsTab();
    buildProgramTab();
    buildAdvancedTab();
    buildButtons(column);
    connectControls();
    showAccount();
    retranslate();
    // This call is needed although the toggled signals are already connected: a check box starts
    // clear, and setting it to clear again emits nothing, so the interval or the program group
    // would stay enabled.
    updateEnabling();
    m_tabs->setCurrentIndex(0);
    m_name->setFocus();
    // All five tabs in sight, none behind scroll arrows.
    m_tabs->setMinimumWidth(std::max(460, m_tabs->tabBar()->sizeHint().width() + 20));
    // Rows the server tab shows later (a provider's client, the sign-in's
    // progress) make the window grow rather than squeeze the others.
    column->setSizeConstraint(QLayout::SetMinimumSize);
    fitHeight();
}

void TFormExternalServerInfo::buildDataTab()
{
    auto *data = Named(new QWidget(m_tabs), "TSAccountData");
    auto *dataForm = new QFormLayout(data);
    m_name = Named(new QLineEdit(data), "EAccountName");
    m_nameLabel = AddFormRow(dataForm, data, "LAccountName", m_name);
    m_directoryLabel = PlainLabel(data, "LAccountDirectory");
    m_directory = PlainLabel(data, "EAccountDirectory");
    m_directory->setWordWrap(true);
    // Its caption's mnemonic leads here (and "&" shows as a mnemonic, not as
    // itself): the path can be selected and copied from the keyboard too.
    m_directory->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_directoryLabel->setBuddy(m_directory);
    dataForm->addRow(m_directoryLabel, m_directory);
    m_passwordPlaceLabel = PlainLabel(data, "LPasswordPlace");
    m_passwordPlace = PlainLabel(data, "EPasswordPlace");
    m_passwordPlace->setWordWrap(true);
    dataForm->addRow(m_passwordPlaceLabel, m_passwordPlace);
    m_tabs->addTab(data, QString());
}

// The rows of this page are left to ServerFields, which is given the page and its form layout.
// Afterwards the dialog deals with the login, password and client fields only through that object,
// in showAccount(), validate(), settings() and retranslate().
void TFormExternalServerInfo::buildServerTab(const QString &homeDir, Logs &logs)
{
    auto *server = Named(new QWidget(m_tabs), "TSServerData");
    auto *serverForm = new QFormLayout(server);
    m_serverFields = new ServerFields(server, serverForm, homeDir, logs, this);
    m_tabs->addTab(server, QString());
}

void TFormExternalServerInfo::buildSettingsTab()
{
    auto *settings = Named(new QWidget(m_tabs), "TSSettings");
    auto *settingsColumn = new QVBoxLayout(settings);
    m_startup = Named(new QCheckBox(settings), "CBStartup");
    m_period = Named(new QCheckBox(settings), "CBPeriod");
    auto *intervalRow = new QHBoxLayout;
    m_intervalLabel = PlainLabel(settings, "LInterval");
    // The editor holds a time of day used as a duration, so the longest interval that can be
    // entered is 23:59:59.
    m_interval = Named(new QTimeEdit(settings), "TEInterval");
    m_interval->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    m_intervalLabel->setBuddy(m_interval);
    intervalRow->addSpacing(20);
    intervalRow->addWidget(m_intervalLabel);
    intervalRow->addWidget(m_interval);
    intervalRow->addStretch(1);
    m_ignoreAll = Named(new QCheckBox(settings), "CBIgnoreAll");
    m_mailOnMailer = Named(new QCheckBox(settings), "CBMailOnMailer");
    // Sets m_messGroup, which is put into the column further down, so it has to run before that.
    // It stands after the check boxes because creation order is also the order of the Tab key.
    buildKeepGroup(settings);
    for (QWidget *w : {static_cast<QWidget *>(m_startup), static_cast<QWidget *>(m_period)})
        settingsColumn->addWidget(w);
    settingsColumn->addLayout(intervalRow);
    settingsColumn->addWidget(m_ignoreAll);
    settingsColumn->addWidget(m_mailOnMailer);
    settingsColumn->addWidget(m_messGroup);
    settingsColumn->addStretch(1);
    m_tabs->addTab(settings, QString());
}

// What happens to downloaded mail on the server, with the note on UIDL.
void TFormExternalServerInfo::buildKeepGroup(QWidget *settings)
{
    m_messGroup = Named(new QGroupBox(settings), "GBMessOnServer");
    auto *messColumn = new QVBoxLayout(m_messGroup);
    // Radio buttons exclude each other among those with the same parent. All three have the group
    // box as parent, also the one placed in the row with the spin box, so choosing one clears the
    // other two.
    m_messDelete = Named(new QRadioButton(m_messGroup), "RBMessDelete");
    m_messLeave = Named(new QRadioButton(m_messGroup), "RBMessLeave");
    auto *daysRow = new QHBoxLayout;
    m_messDays = Named(new QRadioButton(m_messGroup), "RBMessLeaveDays");
    m_leaveDays = Named(new QSpinBox(m_messGroup), "ELeaveDays");
    m_leaveDays->setRange(0, kMaxLeaveDays);
    daysRow->addWidget(m_messDays);
    daysRow->addWidget(m_leaveDays);
    daysRow->addStretch(1);
    messColumn->addWidget(m_messDelete);
    messColumn->addWidget(m_messLeave);
    messColumn->addLayout(daysRow);
    // Keeping needs the server's unique ids; what the last check found is said.
    m_messNote = Named(new QLabel(m_messGroup), "LMessOnServerNote");
    messColumn->addWidget(m_messNote);
}

void TFormExternalServerInfo::buildProgramTab()
{
    auto *program = Named(new QWidget(m_tabs), "TSExternalProgram");
    auto *programColumn = new QVBoxLayout(program);
    m_alertMailer = Named(new QCheckBox(program), "CBAlertMailer");
    programColumn->addWidget(m_alertMailer);
    // Path, parameters and startup mode sit in one group box, so updateEnabling() can switch all
    // of them with a single call.
    m_mailerGroup = Named(new QGroupBox(program), "GBMailer");
    auto *mailerForm = new QFormLayout(m_mailerGroup);
    m_pathLabel = PlainLabel(m_mailerGroup, "LPath");
    auto *pathRow = new QHBoxLayout;
    m_commandLine = Named(new QLineEdit(m_mailerGroup), "ECommandLine");
    // A choice only: the path comes from the file chooser.
    m_commandLine->setReadOnly(true);
    m_choose = CommandButton(m_mailerGroup, "BCommandLine");
    pathRow->addWidget(m_commandLine, 1);
    pathRow->addWidget(m_choose);
    m_pathLabel->setBuddy(m_commandLine);
    mailerForm->addRow(m_pathLabel, pathRow);
    m_parameters = Named(new QLineEdit(m_mailerGroup), "EParameters");
    m_parametersLabel = AddFormRow(mailerForm, m_mailerGroup, "LParameters", m_parameters);
    m_modeGroup = Named(new QGroupBox(m_mailerGroup), "GBStartupMode");
    auto *modeRow = new QHBoxLayout(m_modeGroup);
    // The nested group box is the parent of these three, which makes them exclusive among
    // themselves.
    m_background = Named(new QRadioButton(m_modeGroup), "RBBackground");
    m_active = Named(new QRadioButton(m_modeGroup), "RBActive");
    m_minimized = Named(new QRadioButton(m_modeGroup), "RBMinimized");
    modeRow->addWidget(m_background);
    modeRow->addWidget(m_active);
    modeRow->addWidget(m_minimized);
    modeRow->addStretch(1);
    mailerForm->addRow(m_modeGroup);
    programColumn->addWidget(m_mailerGroup);
    programColumn->addStretch(1);
    m_tabs->addTab(program, QString());
}

void TFormExternalServerInfo::buildAdvancedTab()
{
    auto *advanced = Named(new QWidget(m_tabs), "TSAdvanced");
    auto *advancedColumn = new QVBoxLayout(advanced);
    m_trayFlash = Named(new QCheckBox(advanced), "CBTrayFlash");
    advancedColumn->addWidget(m_trayFlash);
    auto *authForm = new QFormLayout;
    m_authServIds = Named(new QLineEdit(advanced), "EAuthServIds");
    m_authServIdsLabel = AddFormRow(authForm, advanced, "LAuthServIds", m_authServIds);
    advancedColumn->addLayout(authForm);
    m_authServIdsNote = Named(new QLabel(advanced), "LAuthServIdsNote");
    m_authServIdsNote->setWordWrap(true);
    advancedColumn->addWidget(m_authServIdsNote);
    advancedColumn->addStretch(1);
    m_tabs->addTab(advanced, QString());
}

void TFormExternalServerInfo::buildButtons(QVBoxLayout *column)
{
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_ok = Named(new QPushButton(this), "BOK");
    // As the default button, OK is what Enter presses from a line edit, so that way out passes
    // through accept() and its checks too.
    m_ok->setDefault(true);
    m_cancel = CommandButton(this, "BCancel");
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    column->addLayout(buttons);
}

// OK goes to the accept() of this class, which validates, while Cancel goes straight to
// QDialog::reject() and checks nothing.
void TFormExternalServerInfo::connectControls()
{
    connect(m_ok, &QPushButton::clicked, this, &TFormExternalServerInfo::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_period, &QCheckBox::toggled, this, &TFormExternalServerInfo::updateEnabling);
    connect(m_alertMailer, &QCheckBox::toggled, this, &TFormExternalServerInfo::updateEnabling);
    // Watching this one button is enough for the days field: it emits toggled both when it is
    // chosen and when another choice replaces it.
    connect(m_messDays, &QRadioButton::toggled, this, &TFormExternalServerInfo::updateEnabling);
    connect(m_choose, &QPushButton::clicked, this, &TFormExternalServerInfo::chooseProgram);
}

// The account as it is.
void TFormExternalServerInfo::showAccount()
{
    const AccountSettings &c = m_current;
    m_name->setText(text(c.Name));
    m_directory->setText(QDir::toNativeSeparators(c.Directory));
    m_serverFields->show(c);
    // Passed by hand because the connection below is made after the name was set, so ServerFields
    // would not hear of the first text. It also means that showAccount() may run once only: a
    // second run would connect the signal twice.
    m_serverFields->setAccountName(m_name->text());
    connect(m_name, &QLineEdit::textChanged, m_serverFields, &ServerFields::setAccountName);
    m_startup->setChecked(c.Startup);
    m_period->setChecked(c.Period);
    // A zero or invalid interval is shown as 00:15:00. As settings() reads the field back without
    // comparing, such an account returns with fifteen minutes even if the user changed nothing.
    m_interval->setTime(c.Interval == QTime(0, 0, 0) || !c.Interval.isValid() ? QTime(0, 15, 0)
                                                                              : c.Interval);
    m_ignoreAll->setChecked(c.IgnoreAll);
    m_mailOnMailer->setChecked(c.MailOnMailer);
    // Stored as 0 for delete, 1 for leave and 2 for leave for days. With any other number no
    // button is checked, and settings() then keeps the stored number until the user picks one.
    if (c.MessOnServer == 0)
        m_messDelete->setChecked(true);
    else if (c.MessOnServer == 1)
        m_messLeave->setChecked(true);
    else if (c.MessOnServer == 2)
        m_messDays->setChecked(true);
    // Display only: a stored 12000 appears as 9999 and -3 as 0. settings() repeats this clamp to
    // tell whether the user changed the value.
    m_leaveDays->setValue(std::clamp(c.LeaveDays, 0, kMaxLeaveDays));
    m_alertMailer->setChecked(c.AlertMailer);
    // The program is started with these as the system's own 8-bit text.
    m_commandLine->setText(QString::fromLocal8Bit(c.CommandLine));
    m_parameters->setText(QString::fromLocal8Bit(c.Parameters));
    // A mode other than these three leaves all buttons clear, and settings() then returns it
    // unchanged.
    if (c.MailerStartup == MailerWindow::InBackground)
        m_background->setChecked(true);
    else if (c.MailerStartup == MailerWindow::Active)
        m_active->setChecked(true);
    else if (c.MailerStartup == MailerWindow::Minimised)
        m_minimized->setChecked(true);
    m_trayFlash->setChecked(c.TrayFlash);
    m_authServIds->setText(text(c.AuthServIds));
}

// Every tab's content in full: the note on keeping mail grows with what the
// server said.
void TFormExternalServerInfo::fitHeight()
{
    // The minimum is taken from the layout and may fall again, but the window itself is only made
    // taller: with 520 needed, a height of 480 becomes 520 and one of 600 stays.
    const int height = layout()->totalMinimumSize().height();
    setMinimumHeight(height);
    if (this->height() < height)
        resize(width(), height);
}

// Besides fixed captions this writes texts that depend on state: where the password is kept, the
// password hint and the note on server mail. That is why setServerFacts() calls it as well, and
// why it builds those texts from nothing each time instead of adding to what is shown.
void TFormExternalServerInfo::retranslate()
{
    setWindowTitle(Tr(kArea, "Account Settings"));
    // The names are matched to the tabs by position, so they have to follow the order of the build
    // calls in the constructor. A sixth tab without a name here would read past the end of the
    // array.
    static const char *const tabs[] = {"Account Data", "Server Data", "Settings",
                                       "External program", "Advanced"};
    for (int i = 0; i < m_tabs->count(); ++i)
        m_tabs->setTabText(i, Tr(kArea, tabs[i]));
    m_nameLabel->setText(Tr(kArea, "Account &Name"));
    m_directoryLabel->setText(Tr(kArea, "Account &directory"));
    m_passwordPlaceLabel->setText(Tr(kArea, "Password is kept"));
    m_passwordPlace->setText(m_current.PasswordInKeyring ? Tr(kArea, "in the desktop keyring")
                                                         : Tr(kArea, "scrambled in Account.cfg"));
    m_serverFields->retranslate(kArea, "User &Login", "&Confirm");
    // The password fields stay empty even when a password is stored, so the hint is what tells the
    // user that there is one. Without a stored password it is empty.
    m_serverFields->setPasswordHint(
        m_current.Password.isEmpty() ? QString() : Tr(kArea, "stored password is kept"));
    m_startup->setText(Tr(kArea, "Check &at startup/connect"));
    m_period->setText(Tr(kArea, "Pe&riodical checking"));
    m_intervalLabel->setText(Tr(kArea, "Ch&ecking Interval"));
    m_ignoreAll->setText(Tr(kArea, "Ignore \"Check mail for all\""));
    m_mailOnMailer->setText(Tr(kArea, "Get mail on mailer connection"));
    m_messGroup->setTitle(Tr(kArea, " &Messages on server "));
    m_messDelete->setText(Tr(kArea, "Delete"));
    m_messLeave->setText(Tr(kArea, "Leave always"));
    m_messDays->setText(Tr(kArea, "Leave for days"));
    // Lines of their own, not wrapped: a wrapped label inside a tab page is
    // given one line's height and cut.
    QString note = Tr(kArea, "Mail is kept only on servers with UIDL;\non others downloaded "
                             "messages are deleted.");
    if (m_noUidl)
        note +=
            QLatin1Char('\n') +
            Tr(kArea, "The last check found no UIDL on this server:\nits messages are deleted.");
    // -1 stands for an unknown number of days and adds nothing, while 0 is a real answer and gets
    // its line.
    if (m_expireDays >= 0)
        note += QLatin1Char('\n') +
                Tr(kArea, "The server deletes retrieved messages after %1 days (EXPIRE).")
                    .arg(m_expireDays);
    m_messNote->setText(note);
    // Every line in sight: the tab page would give the label one line less.
    m_messNote->setMinimumHeight(m_messNote->fontMetrics().lineSpacing() *
                                 int(note.count(QLatin1Char('\n')) + 1));
    m_alertMailer->setText(Tr(kArea, "&Start program on mail checking finish"));
    m_pathLabel->setText(Tr(kArea, "Path"));
    m_choose->setText(Tr(kArea, "..."));
    m_parametersLabel->setText(Tr(kArea, "Parameters"));
    m_modeGroup->setTitle(Tr(kArea, " Startup mode "));
    m_background->setText(Tr(kArea, "Background"));
    m_active->setText(Tr(kArea, "Active"));
    m_minimized->setText(Tr(kArea, "Minimized"));
    m_trayFlash->setText(Tr(kArea, "Flash tray icon when new mail exists"));
    m_authServIdsLabel->setText(Tr(kArea, "Provider's authentication service &ids"));
    m_authServIdsNote->setText(
        Tr(kArea, "The ids the provider writes first in its Authentication-Results lines "
                  "(for example mx.google.com), separated by blanks. Only those lines are "
                  "read; with none given, no sender checks are read at all."));
    m_ok->setText(Tr(kArea, "OK"));
    m_cancel->setText(Tr(kArea, "Cancel"));
}

void TFormExternalServerInfo::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QDialog::changeEvent(event);
}

// May be called repeatedly: the note is composed again from the two stored facts, so lines that no
// longer apply disappear.
void TFormExternalServerInfo::setServerFacts(bool noUidl, int expireDays)
{
    m_noUidl = noUidl;
    m_expireDays = expireDays;
    retranslate();
    // The note's new lines are laid out at once, group first, so that the
    // height fitted below holds all of them.
    m_messGroup->layout()->activate();
    m_messGroup->parentWidget()->layout()->activate();
    fitHeight();
}

// Works out the state from the controls alone, so it can run at any time and in any order.
// Disabling affects only input: settings() still reads the interval and the days from disabled
// fields.
void TFormExternalServerInfo::updateEnabling()
{
    m_intervalLabel->setEnabled(m_period->isChecked());
    m_interval->setEnabled(m_period->isChecked());
    // Unchecked keeps the program's settings: they are saved as they are.
    m_mailerGroup->setEnabled(m_alertMailer->isChecked());
    m_leaveDays->setEnabled(m_messDays->isChecked());
}

// The chooser returns an empty string when it is cancelled, and the path shown before is then
// kept.
void TFormExternalServerInfo::chooseProgram()
{
    const QString chosen = QFileDialog::getOpenFileName(
        this, Tr(kArea, "Select program"), m_commandLine->text(), Tr(kArea, "Programs (*)"));
    if (!chosen.isEmpty())
        setCommandLine(chosen);
}

// The field is read-only for typing, not for code. settings() takes the path from it, so setting
// the text is all that is needed.
void TFormExternalServerInfo::setCommandLine(const QString &path)
{
    m_commandLine->setText(path);
}

// Checks in a fixed order and reports the first fault only: name, matching passwords, login, then
// storing the client. A caller other than OK should know that a successful run has already stored
// the client.
bool TFormExternalServerInfo::validate()
{
    // An empty result means that the name is accepted. Otherwise it is an English text that also
    // serves as the key for its translation.
    const QByteArray error =
        m_accounts.ValidateName(Charset::toWin1251(m_name->text()), &m_current.Name);
    QString fault;
    if (!error.isEmpty())
        fault = Tr(kArea, error.constData());
    else if (!m_serverFields->passwordsMatch())
        fault = Tr(kArea, "Passwords are not same");
    else
        fault = m_serverFields->loginProblem(kArea);
    // This step stores something, so it comes last and the test on fault guards it: with a bad
    // name or unequal passwords, saveClient() is not called at all.
    if (QString problem; fault.isEmpty() && !m_serverFields->saveClient(&problem))
        fault = Tr(kArea, "The client id could not be stored: %1").arg(problem);
    if (fault.isEmpty())
        return true;
    UserPrompt::error(Tr(kArea, "Error"), fault);
    return false;
}

// Overrides the dialog's own accept(), so a failed check leaves the window open with everything
// typed still in it.
void TFormExternalServerInfo::accept()
{
    if (validate())
        QDialog::accept();
}

AccountSettings TFormExternalServerInfo::settings() const
{
    // Starting from the stored account keeps what has no editable control here, such as the
    // directory. It is also what makes the "unless edited" cases below work: a value that is not
    // assigned is still the stored one.
    AccountSettings s = m_current;
    s.Name = Charset::toWin1251(m_name->text());
    // Empty password fields keep the stored password.
    m_serverFields->read(s, false);
    s.Startup = m_startup->isChecked();
    s.Period = m_period->isChecked();
    s.Interval = m_interval->time();
    s.IgnoreAll = m_ignoreAll->isChecked();
    s.MailOnMailer = m_mailOnMailer->isChecked();
    // There is no final else: with no button checked, the stored number from the copy remains.
    if (m_messDelete->isChecked())
        s.MessOnServer = 0;
    else if (m_messLeave->isChecked())
        s.MessOnServer = 1;
    else if (m_messDays->isChecked())
        s.MessOnServer = 2;
    // A stored number outside the field's range stays unless edited.
    if (m_leaveDays->value() != std::clamp(m_current.LeaveDays, 0, kMaxLeaveDays))
        s.LeaveDays = m_leaveDays->value();
    s.AlertMailer = m_alertMailer->isChecked();
    // Encoded with the system's 8-bit charset, the reverse of the decoding in showAccount(), and
    // not with Windows-1251 like the name.
    s.CommandLine = m_commandLine->text().toLocal8Bit();
    s.Parameters = m_parameters->text().toLocal8Bit();
    if (m_background->isChecked())
        s.MailerStartup = MailerWindow::InBackground;
    else if (m_active->isChecked())
        s.MailerStartup = MailerWindow::Active;
    else if (m_minimized->isChecked())
        s.MailerStartup = MailerWindow::Minimised;
    s.TrayFlash = m_trayFlash->isChecked();
    // Kept as stored unless edited.
    if (m_authServIds->text() != text(m_current.AuthServIds))
        s.AuthServIds = Charset::toWin1251(m_authServIds->text().simplified());
    return s;
}
