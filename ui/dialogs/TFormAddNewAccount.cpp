// SPDX-License-Identifier: GPL-3.0-or-later
#include "TFormAddNewAccount.h"

#include "AccountConfig.h"
#include "Charset.h"
#include "DialogParts.h"
#include "ExternalServersClass.h"
#include "MailProviders.h"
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
#include <QStackedWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {
// Leads the user through three pages (name and folder, server and login, checking schedule) and
// turns the answers into an AccountSettings. goNext lets leaveNamePage or leaveServerPage check
// the page before showPage moves on, and on the last page it accepts the dialog. leaveNamePage
// also fixes the folder in m_computedDirectory and preloads the server fields, so settings()
// depends on what it stored. The result is read through settings() and checkSettingsNow().
constexpr char kArea[] = "FormAddNewAccount";
} // namespace

TFormAddNewAccount::TFormAddNewAccount(const ExternalServersClass &accounts,
                                       const QString &mailDataDir, const QString &homeDir,
                                       Logs &logs, QWidget *parent)
    : QDialog(parent), m_accounts(accounts), m_mailDataDir(mailDataDir)
{
    setObjectName(QStringLiteral("FormAddNewAccount"));
    setModal(true);
    auto *column = new QVBoxLayout(this);
    m_title = PlainLabel(this, "LPageTitle");
    QFont bold = m_title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    m_title->setFont(bold);
    column->addWidget(m_title);
    m_pages = new QStackedWidget(this);
    column->addWidget(m_pages, 1);

    // The stack numbers its pages in the order they are added, and NamePage, ServerPage and
    // SettingsPage are used as those numbers, so the three calls must keep this order.
    // connectControls comes last because it needs the server fields and the buttons.
    buildNamePage();
    buildServerPage(homeDir, logs);
    buildSettingsPage();
    buildButtons(column);
    connectControls();
    // The state at opening.
    m_no->setChecked(true);
    m_period->setChecked(true);
    m_interval->setTime(QTime(0, 15, 0));
    m_startup->setChecked(true);
    // This reaches every caption, the provider note and the page title, so it can run only after
    // all the pages and buttons exist.
    retranslate();
    showPage(NamePage);
    m_address->setFocus();
    // Rows the server page shows later (a provider's client, the sign-in's
    // progress) make the window grow rather than squeeze the others.
    column->setSizeConstraint(QLayout::SetMinimumSize);
    m_pages->setMinimumWidth(440);
}

void TFormAddNewAccount::buildNamePage()
{
    // Page 1: the name and the home directory.
    auto *namePage = Named(new QWidget(m_pages), "TSAccountName");
    auto *nameColumn = new QVBoxLayout(namePage);
    auto *nameForm = new QFormLayout;
    // The address first: a provider the program knows fills the server page.
    m_address = Named(new QLineEdit(namePage), "EEMailAddress");
    m_addressLabel = AddFormRow(nameForm, namePage, "LEMailAddress", m_address);
    m_providerNote = PlainLabel(namePage, "LProviderNote");
    m_providerNote->setWordWrap(true);
    nameForm->addRow(m_providerNote);
    m_name = Named(new QLineEdit(namePage), "EAccountName");
    m_nameLabel = AddFormRow(nameForm, namePage, "LAccountName", m_name);
    nameColumn->addLayout(nameForm);
    m_homeGroup = Named(new QGroupBox(namePage), "GBHomeDirectory");
    auto *homeRow = new QHBoxLayout(m_homeGroup);
    m_directory = PlainLabel(m_homeGroup, "LDirectory");
    m_directory->setWordWrap(true);
    m_directory->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_browse = CommandButton(m_homeGroup, "BBrowse");
    m_clear = CommandButton(m_homeGroup, "BClear");
    homeRow->addWidget(m_directory, 1);
    homeRow->addWidget(m_browse);
    homeRow->addWidget(m_clear);
    nameColumn->addWidget(m_homeGroup);
    m_explanation = PlainLabel(namePage, "LExplanation");
    m_explanation->setWordWrap(true);
    nameColumn->addWidget(m_explanation);
    nameColumn->addStretch(1);
    m_pages->addWidget(namePage);
}

void TFormAddNewAccount::buildServerPage(const QString &homeDir, Logs &logs)
{
    // Page 2: the server and the login.
    auto *serverPage = Named(new QWidget(m_pages), "TSServerSettings");
    auto *serverForm = new QFormLayout(serverPage);
    m_serverFields = new ServerFields(serverPage, serverForm, homeDir, logs, this);
    // The name is typed on page 1 but the sign-in line on page 2 shows it, so each change is
    // passed on at once.
    connect(m_name, &QLineEdit::textChanged, m_serverFields, &ServerFields::setAccountName);
    m_pages->addWidget(serverPage);
}

void TFormAddNewAccount::buildSettingsPage()
{
    // Page 3: when to check, and open the settings dialog now? A new account
    // is checked every 15 minutes and at start-up unless the user says no.
    auto *lastPage = Named(new QWidget(m_pages), "TSAccountSettings");
    auto *lastColumn = new QVBoxLayout(lastPage);
    m_startup = Named(new QCheckBox(lastPage), "CBStartup");
    m_period = Named(new QCheckBox(lastPage), "CBPeriod");
    auto *intervalRow = new QHBoxLayout;
    m_intervalLabel = PlainLabel(lastPage, "LInterval");
    m_interval = Named(new QTimeEdit(lastPage), "TEInterval");
    m_interval->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    // One second is the least, so a periodic check can't be given an interval of zero.
    m_interval->setMinimumTime(QTime(0, 0, 1));
    m_intervalLabel->setBuddy(m_interval);
    intervalRow->addSpacing(20);
    intervalRow->addWidget(m_intervalLabel);
    intervalRow->addWidget(m_interval);
    intervalRow->addStretch(1);
    // toggled comes only on a change. The box starts unchecked beside enabled fields, and the two
    // agree once the constructor checks it after these connections are made.
    connect(m_period, &QCheckBox::toggled, m_interval, &QWidget::setEnabled);
    connect(m_period, &QCheckBox::toggled, m_intervalLabel, &QWidget::setEnabled);
    lastColumn->addWidget(m_period);
    lastColumn->addLayout(intervalRow);
    lastColumn->addWidget(m_startup);
    // A copy for the phone: downloaded mail stays on the server for a while.
    auto *keepRow = new QHBoxLayout;
    m_keep = Named(new QCheckBox(lastPage), "CBLeaveOnServer");
    m_keepDays = Named(new QSpinBox(lastPage), "ELeaveDays");
    m_keepDays->setRange(1, 9999);
    // The number offered is the default of a fresh AccountSettings, so it is kept in one place;
    // the range above would clamp a value outside 1 to 9999.
    m_keepDays->setValue(AccountSettings().LeaveDays);
    // The box starts unchecked and sends no signal for that, so the matching disabled state is set
    // by hand.
    m_keepDays->setEnabled(false);
    connect(m_keep, &QCheckBox::toggled, m_keepDays, &QWidget::setEnabled);
    keepRow->addWidget(m_keep);
    keepRow->addWidget(m_keepDays);
    keepRow->addStretch(1);
    lastColumn->addLayout(keepRow);
    lastColumn->addSpacing(12);
    m_question = PlainLabel(lastPage, "LQuestion");
    m_question->setWordWrap(true);
    // Radio buttons with the same parent exclude each other, so checking one clears the other
    // without a button group.
    m_no = Named(new QRadioButton(lastPage), "RBNo");
    m_yes = Named(new QRadioButton(lastPage), "RBYes");
    lastColumn->addWidget(m_question);
    lastColumn->addWidget(m_no);
    lastColumn->addWidget(m_yes);
    lastColumn->addStretch(1);
    m_pages->addWidget(lastPage);
}

void TFormAddNewAccount::buildButtons(QVBoxLayout *column)
{
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_back = CommandButton(this, "BPrevious");
    m_next = Named(new QPushButton(this), "BNext");
    m_next->setDefault(true);
    m_cancel = CommandButton(this, "BCancel");
    buttons->addWidget(m_back);
    buttons->addWidget(m_next);
    buttons->addSpacing(12);
    buttons->addWidget(m_cancel);
    column->addLayout(buttons);
}

void TFormAddNewAccount::connectControls()
{
    // Every text that updateButtons looks at must call it when edited, or Next would keep a stale
    // state.
    connect(m_name, &QLineEdit::textChanged, this, &TFormAddNewAccount::updateButtons);
    connect(m_address, &QLineEdit::textChanged, this, &TFormAddNewAccount::addressChanged);
    connect(m_serverFields->server(), &QLineEdit::textChanged, this,
            &TFormAddNewAccount::updateButtons);
    connect(m_serverFields->user(), &QLineEdit::textChanged, this,
            &TFormAddNewAccount::updateButtons);
    connect(m_browse, &QPushButton::clicked, this, &TFormAddNewAccount::browse);
    connect(m_clear, &QPushButton::clicked, this, [this] { setChosenDirectory(QString()); });
    connect(m_next, &QPushButton::clicked, this, &TFormAddNewAccount::goNext);
    connect(m_back, &QPushButton::clicked, this, &TFormAddNewAccount::goBack);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TFormAddNewAccount::retranslate()
{
    setWindowTitle(Tr(kArea, "Create New Account"));
    m_addressLabel->setText(Tr(kArea, "&E-mail address"));
    // Called again to put the provider note into the new language. While the name still follows
    // the address, this sets the same name once more.
    addressChanged(m_address->text());
    m_nameLabel->setText(Tr(kArea, "Account &Name"));
    m_homeGroup->setTitle(Tr(kArea, " Home directory "));
    m_browse->setText(Tr(kArea, "&Browse"));
    m_clear->setText(Tr(kArea, "&Clear"));
    m_explanation->setText(Tr(kArea, "If the home directory already holds an account "
                                     "configuration file, its server settings are offered "
                                     "on the next page."));
    m_serverFields->retranslate(kArea, "&Username", "Con&firm");
    m_period->setText(Tr(kArea, "Pe&riodical checking"));
    m_intervalLabel->setText(Tr(kArea, "Ch&ecking Interval"));
    m_startup->setText(Tr(kArea, "Check &at startup/connect"));
    m_keep->setText(Tr(kArea, "&Leave messages on the server for days:"));
    m_question->setText(Tr(kArea, "Do you want to check your account settings now?"));
    m_no->setText(Tr(kArea, "No"));
    m_yes->setText(Tr(kArea, "Yes, open the account settings"));
    m_back->setText(Tr(kArea, "<  &Previous"));
    m_cancel->setText(Tr(kArea, "Cancel"));
    // Setting the same directory again rewrites the "<default>" caption in the new language; a
    // chosen path is shown unchanged.
    setChosenDirectory(m_chosenDirectory);
    showPage(page());
}

void TFormAddNewAccount::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QDialog::changeEvent(event);
}

int TFormAddNewAccount::page() const
{
    return m_pages->currentIndex();
}

// Page must be 0 to 2, since it also indexes the titles. They are kept as untranslated keys and
// looked up at each call, so retranslate only has to show the current page again.
void TFormAddNewAccount::showPage(int page)
{
    m_pages->setCurrentIndex(page);
    static const char *const titles[] = {"Account Name", "Server Settings", "Account Settings"};
    m_title->setText(Tr(kArea, titles[page]));
    m_next->setText(page == SettingsPage ? Tr(kArea, "Finish") : Tr(kArea, "&Next  >"));
    updateButtons();
}

// Tests only whether the needed fields are filled in. The stricter checks, such as ValidateName
// and the comparison of the passwords, wait until Next is pressed, so no error box interrupts the
// typing.
void TFormAddNewAccount::updateButtons()
{
    const int p = page();
    m_back->setEnabled(p > NamePage);
    if (p == NamePage)
        m_next->setEnabled(!m_name->text().isEmpty());
    else if (p == ServerPage)
        m_next->setEnabled(!m_serverFields->server()->text().trimmed().isEmpty() &&
                           !m_serverFields->user()->text().trimmed().isEmpty());
    else
        m_next->setEnabled(true);
}

// An empty directory means that none was chosen; accountDirectory then derives one from the name,
// and the label shows "<default>".
void TFormAddNewAccount::setChosenDirectory(const QString &directory)
{
    m_chosenDirectory = directory;
    m_directory->setText(directory.isEmpty() ? Tr(kArea, "<default>") : directory);
}

// Without a chosen folder the result follows the name as it is typed. leaveNamePage therefore
// stores it once it has been checked.
QString TFormAddNewAccount::accountDirectory() const
{
    if (!m_chosenDirectory.isEmpty())
        return m_chosenDirectory;
    return ExternalServersClass::DefaultDirectory(m_mailDataDir,
                                                  Charset::toWin1251(m_name->text()));
}

void TFormAddNewAccount::browse()
{
    const QString start = m_chosenDirectory.isEmpty() ? m_mailDataDir : m_chosenDirectory;
    const QString chosen = QFileDialog::getExistingDirectory(this, m_homeGroup->title().trimmed(),
                                                             start, QFileDialog::ShowDirsOnly);
    // A cancelled folder dialog returns an empty string, and the earlier choice then stays.
    if (!chosen.isEmpty())
        setChosenDirectory(QDir::cleanPath(chosen));
}

void TFormAddNewAccount::addressChanged(const QString &address)
{
    // The address names the account until the user names it himself.
    if (m_name->text().isEmpty() || m_name->text() == m_autoName) {
        // Remembering the name set here is what tells it from one typed by the user. While "a"
        // grows to "ab" in the address the name follows; once the user enters "Work" the
        // comparison fails and the name is left alone. Emptying the name lets the address fill it
        // again.
        m_autoName = address.trimmed();
        m_name->setText(m_autoName);
    }
    // The note has three cases: an unknown provider clears it, one without POP3 brings a warning,
    // and any other announces that page 2 will be filled in.
    const MailProvider *p = m_serverFields->providerFor(address);
    if (!p)
        m_providerNote->setText(QString());
    else if (!p->offersPop3())
        m_providerNote->setText(
            Tr(kArea, "%1 offers no POP3: the program cannot collect its mail.").arg(p->name));
    else
        m_providerNote->setText(
            Tr(kArea, "%1: its server and way of signing in are filled in on the next page.")
                .arg(p->name));
}

// Returns false, after an error box, to keep the user on page 1. Only when both the name and the
// folder pass does it change any state, so a refused name leaves the server fields as they were.
bool TFormAddNewAccount::leaveNamePage()
{
    const QByteArray name = Charset::toWin1251(m_name->text());
    // ValidateName returns an empty text for an acceptable name, and otherwise the message, which
    // serves as the key for the translation.
    const QByteArray error = m_accounts.ValidateName(name);
    if (!error.isEmpty()) {
        UserPrompt::error(Tr(kArea, "Error"), Tr(kArea, error.constData()));
        return false;
    }
    const QString directory = accountDirectory();
    // Two accounts in one folder would share their stores and bookkeeping.
    const int user = m_accounts.DirectoryUser(directory);
    if (user >= 0) {
        UserPrompt::error(Tr(kArea, "Error"),
                          Tr(kArea, "The directory %1 is used by account \"%2\".\nChoose "
                                    "another home directory or another name.")
                              .arg(QDir::toNativeSeparators(directory),
                                   Charset::fromWin1251(m_accounts.At(user).Settings.Name)));
        return false;
    }
    // settings() uses this stored folder, so the account gets the very one that was checked here.
    // Going back and changing the name passes through here again and replaces it.
    m_computedDirectory = directory;
    // An earlier account's configuration in that folder offers its server.
    const AccountSettings found = LoadAccountConfig(directory).settings;
    // show leaves the password fields alone, so the password follows in a call of its own. Both
    // run on each successful Next from page 1 and load the fields afresh from the folder.
    m_serverFields->show(found);
    m_serverFields->setPassword(Charset::fromWin1251(found.Password));
    // Else a provider known by the address's domain fills them in.
    if (found.Server.isEmpty()) {
        // Reached only when the folder's configuration names no server, so settings found there
        // win over the provider's.
        if (const MailProvider *p = m_serverFields->providerFor(m_address->text()))
            m_serverFields->applyProvider(*p, m_address->text());
    }
    // Kept for settings(), which has no other way to know that the folder's password lies in the
    // keyring.
    m_foundInKeyring = found.PasswordInKeyring;
    return true;
}

// The checks that only read come first and saveClient, which writes to disk, comes last, so a
// mismatch or an unusable login leaves nothing stored. Any failure returns false and the page
// stays.
bool TFormAddNewAccount::leaveServerPage()
{
    if (!m_serverFields->passwordsMatch()) {
        UserPrompt::error(Tr(kArea, "Error"), Tr(kArea, "Passwords are not same"));
        return false;
    }
    if (const QString problem = m_serverFields->loginProblem(kArea); !problem.isEmpty()) {
        UserPrompt::error(Tr(kArea, "Error"), problem);
        return false;
    }
    if (QString problem; !m_serverFields->saveClient(&problem)) {
        UserPrompt::error(Tr(kArea, "Error"),
                          Tr(kArea, "The client id could not be stored: %1").arg(problem));
        return false;
    }
    return true;
}

void TFormAddNewAccount::goNext()
{
    switch (page()) {
    case NamePage:
        if (leaveNamePage()) {
            showPage(ServerPage);
            m_serverFields->server()->setFocus();
        }
        break;
    case ServerPage:
        // The button's state stands for "server and user are filled in", as updateButtons last
        // worked it out; leaveServerPage doesn't test that itself.
        if (m_next->isEnabled() && leaveServerPage())
            showPage(SettingsPage);
        break;
    default:
        accept();
        break;
    }
}

// Going back checks nothing and clears nothing; the page's checks run again on the next way
// forward.
void TFormAddNewAccount::goBack()
{
    if (page() > NamePage)
        showPage(page() - 1);
}

// Starts from a default AccountSettings and overwrites what the wizard asks for, so everything
// else keeps its default.
AccountSettings TFormAddNewAccount::settings() const
{
    AccountSettings s;
    s.Name = Charset::toWin1251(m_name->text());
    // Must come before the keyring and provider tests below, which look at the password and server
    // it fills in. With trim set, blanks around the server and user are dropped.
    m_serverFields->read(s, true);
    // The folder is worked out here only if page 1 was never left successfully.
    s.Directory = m_computedDirectory.isEmpty() ? accountDirectory() : m_computedDirectory;
    // No password typed over the keyring's: the entry of that folder stays in use.
    s.PasswordInKeyring = m_foundInKeyring && s.Password.isEmpty();
    s.Period = m_period->isChecked();
    s.Interval = m_interval->time();
    s.Startup = m_startup->isChecked();
    // With the box unchecked both fields keep the defaults of AccountSettings, whatever number the
    // disabled days field shows.
    if (m_keep->isChecked()) {
        s.MessOnServer = 2;
        s.LeaveDays = m_keepDays->value();
    }
    // On a known provider's own server, its verdict on the sender (its
    // Authentication-Results line) is trusted from the start.
    const MailProvider *provider = m_serverFields->providerFor(m_address->text());
    // The address alone is not enough, since the server stays editable. With a pop3Host of
    // "pop.example.org" the entry "POP.Example.org" matches, while "localhost" doesn't and
    // AuthServIds keeps its default.
    if (provider && !provider->authServId.isEmpty() &&
        QString::fromLatin1(s.Server).compare(provider->pop3Host, Qt::CaseInsensitive) == 0)
        s.AuthServIds = provider->authServId;
    return s;
}

bool TFormAddNewAccount::checkSettingsNow() const
{
    // False unless the user picks Yes, since the constructor checks No.
    return m_yes->isChecked();
}
