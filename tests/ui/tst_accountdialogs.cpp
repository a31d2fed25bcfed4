// SPDX-License-Identifier: GPL-3.0-or-later
// The account commands through their dialogs: the new-account wizard, the
// account settings, delete with and without files, the order dialog, and a
// first account made through the wizard that gets its mail from Dovecot.
#include "AccountConfig.h"
#include "Connector.h"
#include "DovecotFixture.h"
#include "EditFiltersClass.h"
#include "ExternalServersClass.h"
#include "FiltersClass.h"
#include "IniFile.h"
#include "Logs.h"
#include "MailProviders.h"
#include "MainWindowRig.h"
#include "OAuthServer.h"
#include "OAuthTokenSource.h"
#include "OAuthTokenStore.h"
#include "Runtime.h"
#include "TFormAccountsIndex.h"
#include "TFormAddNewAccount.h"
#include "TFormDeleteAccount.h"
#include "TFormExternalServerInfo.h"
#include "TFormMain.h"
#include "TVSortGrid.h"
#include "TestFiles.h"
#include "WindowRegistry.h"
#include "WindowTestHelpers.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QSslSocket>
#include <QTabWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>
#include <QTreeWidget>

using namespace Qt::StringLiterals;

namespace {

// Drives the account dialogs of a running program as a user would and checks what they leave in
// the accounts, the tree, the menus, the filters and the files. Program starts a program in a
// temporary home and opens a dialog by triggering its command; child finds controls by name, and
// prompts are recorded for the tests to read. SignInRig takes the browser's place, so that OAuth2
// sign-ins run against a local provider. What the start reads from the home has to be written
// before Program::start. No test shares a program with another.
QStringList getMailItems(TFormMain &w)
{
    QStringList texts;
    for (QAction *a : w.findChild<QMenu *>(u"GetMailAccountsMenu"_s)->actions())
        texts << a->text();
    return texts;
}

// Reads the top level of the tree, which has one item per account in the order of the accounts.
// The boxes hang below these items and are left out.
QStringList treeCaptions(TFormMain &w)
{
    QStringList texts;
    for (int i = 0; i < w.tree()->topLevelItemCount(); ++i)
        texts << w.tree()->topLevelItem(i)->text(0);
    return texts;
}

// A started program with its window shown and no filters.
struct Program
{
    // The home exists as soon as the rig is made, so a test can add accounts or write files
    // through it before it calls start().
    MainWindowRig rig;

    // Adds the named accounts behind those already in the rig, writes Config.ini and waits for the
    // window. With an empty list the program has just the accounts the test added before, or none.
    // A false result leaves the program unusable, so callers wrap the call in QVERIFY.
    bool start(const QList<QByteArray> &names)
    {
        for (const QByteArray &name : names)
            rig.addAccount(name);
        // A port of its own: another test's program may hold the default.
        QTcpServer probe;
        // Without a port number the system picks a free one. The probe has to stay open until
        // serverPort() has been read, since a closed server reports 0.
        if (!probe.listen(QHostAddress::LocalHost))
            return false;
        rig.writeConfig("[Configuration]\r\nLocalPort=" + QByteArray::number(probe.serverPort()) +
                        "\r\n");
        // The port must be free again before the runtime starts and wants to listen on it.
        probe.close();
        // The runtime's start reads the filters of the new home: none.
        if (!rig.start())
            return false;
        // Checks with isVisible and simulated keys need a window that is really on the screen, so
        // the start ends only when it is exposed.
        rig.window->show();
        return QTest::qWaitForWindowExposed(rig.window.get());
    }
    // Valid after start() only: the rig's window and runtime are null pointers before that, and
    // accounts() below goes through the runtime as well.
    TFormMain &window() { return *rig.window; }
    ExternalServersClass &accounts() { return rig.engine().accounts(); }

    // Runs a command and returns the dialog it opened.
    template <class D> D *open(MainCommand command)
    {
        // trigger() comes back while the dialog is still open, and so the test can go on to work
        // its controls. The dialog is found by its type among the children of the main window.
        window().command(command)->trigger();
        D *dialog = nullptr;
        // QTRY_VERIFY leaves with a bare return when it fails, which a function returning a
        // pointer does not allow; the lambda takes that return. After a timeout the failure is
        // recorded, and the result may be null.
        [&] { QTRY_VERIFY((dialog = window().findChild<D *>()) && dialog->isVisible()); }();
        return dialog;
    }
    // A dialog closed goes away (its result handled).
    template <class D> bool closed()
    {
        // Events run while this waits. Tests look at the accounts, menus and files after it has
        // returned true, because the result of the dialog is handled by then.
        return QTest::qWaitFor([this] { return !window().findChild<D *>(); });
    }
    QString lastError() const
    {
        // The list holds all prompts since the program was made, so the last one is taken. With no
        // prompt the empty string makes a comparison with an expected text fail in an orderly way.
        return rig.prompt.requests.isEmpty() ? QString() : rig.prompt.requests.last().text;
    }
};

// The browser of a sign-in: the desktop's way of opening an address, taken
// over for the test's provider (plain HTTP on loopback); it follows the
// provider's redirect back to the program's loopback port when told to.
class SignInRig : public QObject
{
    Q_OBJECT
public:
    // Make this before Program::start, so that the bus address and the provider's addresses are in
    // place when the program comes up. It writes OAuth2.ini from scratch: a client id stored in
    // the file earlier would be lost.
    SignInRig(Program &p, OAuthServer &provider)
    {
        // From here on QDesktopServices hands http addresses to the open slot of this object, and
        // no real browser starts.
        QDesktopServices::setUrlHandler(u"http"_s, this, "open");
        // No keyring on the test's bus: the tokens go to the owner-only file.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorvel-test-bus");
        QDir().mkpath(p.rig.home());
        // The section has the name of the Gmail provider, so choosing Gmail in a dialog leads to
        // the two addresses of the local server.
        QFile ini(p.rig.home() + u"/OAuth2.ini"_s);
        if (ini.open(QIODevice::WriteOnly))
            ini.write("[Gmail]\r\nAuthorizationUrl=" + provider.url(u"/authorize"_s).toEncoded() +
                      "\r\nTokenUrl=" + provider.url(u"/token"_s).toEncoded() + "\r\n");
    }
    // The handler is registered for the whole process. Left in place, it would point to a
    // destroyed object when the next test opens an address.
    ~SignInRig() override { QDesktopServices::unsetUrlHandler(u"http"_s); }

    // Tokens of an earlier sign-in of ann at Gmail.
    bool storeOldTokens(const QString &file)
    {
        // The key is made from the account's provider and user, so these two fields are enough. A
        // later sign-in of ann at Gmail meets the same entry.
        AccountSettings a;
        a.OAuthProvider = "Gmail";
        a.User = "ann";
        Logs logs;
        OAuthTokenStore store(file, logs, false);
        // ok is read right after write(), so the callback has to run before write() returns. If it
        // came later, this would report false and the test would stop.
        bool ok = false;
        store.write(OAuthTokenSource::storeKey(a), {"at-old", "rt-old", {}},
                    [&ok](bool done, const QString &) { ok = done; });
        return ok;
    }
    // Sends a plain GET and does not wait for it. The network manager follows the provider's
    // redirect by itself, and that is how the answer reaches the program's loopback port. The
    // reply deletes itself when it is finished.
    void visit(const QUrl &url)
    {
        QNetworkReply *r = m_browser.get(QNetworkRequest(url));
        connect(r, &QNetworkReply::finished, r, &QObject::deleteLater);
    }

    // The addresses the program wanted opened, in order. A test sees from the count whether a
    // sign-in got as far as the browser.
    QList<QUrl> opened;
    // While this is false an address is noted but not visited, so the sign-in keeps waiting. The
    // cancelled case depends on that.
    bool follow = false;

public Q_SLOTS:
    // setUrlHandler finds this slot by the string "open" at run time. Renaming it still compiles,
    // but addresses would no longer arrive here.
    void open(const QUrl &url)
    {
        opened.append(url);
        if (follow)
            visit(url);
    }

private:
    // Owns its replies, so a request still under way when the rig goes is dropped with it.
    QNetworkAccessManager m_browser;
};

// Fills the wizard's first two pages; stops on the page a fault keeps it on.
void fillWizard(TFormAddNewAccount *wizard, const QString &name, const QString &server,
                const QString &user, const QString &password, const QString &confirm)
{
    child<QLineEdit>(wizard, u"EAccountName"_s)->setText(name);
    child<QPushButton>(wizard, u"BNext"_s)->click();
    // An empty or taken name keeps the wizard on its first page. Stopping here leaves the page and
    // the prompt as the fault made them, for the caller to check.
    if (wizard->page() != TFormAddNewAccount::ServerPage)
        return;
    child<QLineEdit>(wizard, u"EServer"_s)->setText(server);
    child<QLineEdit>(wizard, u"EUser"_s)->setText(user);
    child<QLineEdit>(wizard, u"EPassword"_s)->setText(password);
    child<QLineEdit>(wizard, u"EConfirm"_s)->setText(confirm);
    // With passwords that differ this click is refused, and the wizard is still on the server page
    // when the function returns.
    child<QPushButton>(wizard, u"BNext"_s)->click();
}

// Two OAuth2 providers in the home's OAuth2.ini.
bool writeProviders(const QString &home)
{
    QDir().mkpath(home);
    QFile ini(home + u"/OAuth2.ini"_s);
    if (!ini.open(QIODevice::WriteOnly))
        return false;
    // Both sections hold the same addresses. The tests that use them choose a provider by name and
    // do not sign in, so nothing is sent to login.example.test.
    for (const char *name : {"Mail One", "Mail Two"})
        ini.write("[" + QByteArray(name) +
                  "]\r\nAuthorizationUrl=https://login.example.test/authorize\r\n"
                  "TokenUrl=https://login.example.test/token\r\nScope=pop\r\nClientId=id\r\n");
    return true;
}

} // namespace

// A slot with a _data partner runs once per row and builds its own objects for each run, so rows
// cannot influence one another. A failed check returns from the slot at once; a dialog still open
// then goes with the main window when the rig is destroyed.
class TestAccountDialogs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void commandsAreShownAndEnabled()
    {
        Program p;
        QVERIFY(p.start({}));
        TFormMain &w = p.window();
        for (MainCommand c : {MainCommand::AccountsNew, MainCommand::AccountsDelete,
                              MainCommand::AccountsChangeIndex, MainCommand::AccountSettings})
            QVERIFY2(w.command(c)->isVisible(), ObjectName(c));
        QVERIFY(w.menu(MainMenu::Accounts)->menuAction()->isVisible());
        QVERIFY(w.findChild<QToolButton *>(u"ToolButtonAccountSettings"_s)->isVisible());
        QVERIFY(w.command(MainCommand::AccountsNew)->isEnabled());
        // With no account there is nothing to delete, set up or put in order. The three commands
        // are greyed but stay visible, and New is the way out.
        QVERIFY(!w.command(MainCommand::AccountsDelete)->isEnabled());
        QVERIFY(!w.command(MainCommand::AccountSettings)->isEnabled());
        QVERIFY(!w.command(MainCommand::AccountsChangeIndex)->isEnabled());
    }

    // "&Next  >" follows the name on page 1, server and user on page 2.
    void wizardNextEnabling()
    {
        Program p;
        QVERIFY(p.start({"Home"}));
        auto *wizard = p.open<TFormAddNewAccount>(MainCommand::AccountsNew);
        QCOMPARE(wizard->windowTitle(), u"Create New Account"_s);
        auto *next = child<QPushButton>(wizard, u"BNext"_s);
        auto *name = child<QLineEdit>(wizard, u"EAccountName"_s);
        QCOMPARE(child<QLabel>(wizard, u"LDirectory"_s)->text(), u"<default>"_s);
        QCOMPARE(child<QSpinBox>(wizard, u"EPort"_s)->value(), 110);
        QVERIFY(child<QRadioButton>(wizard, u"RBPlain"_s)->isChecked());
        QVERIFY(child<QRadioButton>(wizard, u"RBNo"_s)->isChecked());
        QCOMPARE(next->text(), u"&Next  >"_s);
        QVERIFY(!next->isEnabled());
        // Typing and clear() have to update the button just as setText() below does, so the state
        // must follow the text and not the keyboard.
        QTest::keyClicks(name, u"Office"_s);
        QVERIFY(next->isEnabled());
        name->clear();
        QVERIFY(!next->isEnabled());
        name->setText(u"Office"_s);
        next->click();
        QCOMPARE(wizard->page(), int(TFormAddNewAccount::ServerPage));
        QVERIFY(!next->isEnabled());
        child<QLineEdit>(wizard, u"EServer"_s)->setText(u"pop.example.com"_s);
        QVERIFY(!next->isEnabled());
        // Blanks do not count as a user name. They are cut off when the account is made, as
        // wizardCreatesTheAccount shows, and nothing would be left.
        child<QLineEdit>(wizard, u"EUser"_s)->setText(u"   "_s);
        QVERIFY(!next->isEnabled());
        child<QLineEdit>(wizard, u"EUser"_s)->setText(u"bob"_s);
        QVERIFY(next->isEnabled());
        next->click();
        QCOMPARE(wizard->page(), int(TFormAddNewAccount::SettingsPage));
        // The same button becomes Finish on the last page, which is why the tests click BNext to
        // complete the wizard too.
        QCOMPARE(next->text(), u"Finish"_s);
        QVERIFY(child<QPushButton>(wizard, u"BPrevious"_s)->isEnabled());
        // Escape is Cancel: nothing is made.
        QTest::keyClick(wizard, Qt::Key_Escape);
        QVERIFY(p.closed<TFormAddNewAccount>());
        // The one account is the Home that the program started with.
        QCOMPARE(p.accounts().Count(), 1);
    }

    void wizardErrors_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirm");
        // The page on which the wizard must still stand after the error.
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty name")
            << QString() << u"pw"_s << u"pw"_s << int(TFormAddNewAccount::NamePage)
            << u"Account name cannot be empty"_s;
        // hOME collides with the existing Home: names are compared without regard to case.
        // Passwords are not, as the next row shows with secret and Secret.
        QTest::newRow("duplicate in other case")
            << u"hOME"_s << u"pw"_s << u"pw"_s << int(TFormAddNewAccount::NamePage)
            << u"You already have account with same name"_s;
        QTest::newRow("passwords differ")
            << u"Office"_s << u"secret"_s << u"Secret"_s << int(TFormAddNewAccount::ServerPage)
            << u"The passwords do not match"_s;
    }
    void wizardErrors()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, confirm);
        QFETCH(int, page);
        QFETCH(QString, error);
        Program p;
        QVERIFY(p.start({"Home"}));
        auto *wizard = p.open<TFormAddNewAccount>(MainCommand::AccountsNew);
        // With an empty name BNext is disabled and a click would do nothing, so the step is called
        // directly to get at the error text.
        if (name.isEmpty())
            wizard->goNext(); // the Enter key with the button disabled
        else
            fillWizard(wizard, name, u"pop.example.com"_s, u"bob"_s, password, confirm);
        // Exactly one prompt: a fault must not be reported twice, nor lead to further questions.
        QCOMPARE(p.rig.prompt.requests.size(), 1);
        QCOMPARE(p.rig.prompt.requests[0].caption, u"Error"_s);
        QCOMPARE(p.rig.prompt.requests[0].icon, PromptIcon::Error);
        QCOMPARE(p.lastError(), error);
        QCOMPARE(wizard->page(), page);
        QVERIFY(wizard->isVisible());
    }

    // The wizard keeps an OAuth2 account on its server page without TLS, and
    // creates it with its provider and no password otherwise.
    void wizardOAuth2_data()
    {
        // The number serves as the index in CBSecurity, whose entries therefore have to stay in
        // the order of the Security values. The way is the object name of a radio button.
        QTest::addColumn<int>("security");
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("error");
        QTest::newRow("XOAUTH2 without TLS")
            << int(Security::Plain) << u"RBXOAuth2"_s
            << u"OAuth2 sign-in needs TLS or STLS: the token is not sent over a clear connection"_s;
        QTest::newRow("OAUTHBEARER over TLS")
            << int(Security::Tls) << u"RBOAuthBearer"_s << QString();
        QTest::newRow("XOAUTH2 over STLS") << int(Security::Stls) << u"RBXOAuth2"_s << QString();
    }
    void wizardOAuth2()
    {
        QFETCH(int, security);
        QFETCH(QString, way);
        QFETCH(QString, error);
        Program p;
        // Written before the start so that the wizard can offer "Mail Two" when it opens.
        QVERIFY(writeProviders(p.rig.home()));
        QVERIFY(p.start({"Home"}));
        auto *wizard = p.open<TFormAddNewAccount>(MainCommand::AccountsNew);
        child<QLineEdit>(wizard, u"EAccountName"_s)->setText(u"Work"_s);
        child<QPushButton>(wizard, u"BNext"_s)->click();
        QCOMPARE(wizard->page(), int(TFormAddNewAccount::ServerPage));
        // The account does not exist yet; the command line is built from the name typed on the
        // first page.
        QCOMPARE(child<QLabel>(wizard, u"LOAuthAuthorizeCommand"_s)->text(),
                 u"quorvel --authorize \"Work\""_s);
        child<QComboBox>(wizard, u"CBSecurity"_s)->setCurrentIndex(security);
        child<QLineEdit>(wizard, u"EServer"_s)->setText(u"pop.example.com"_s);
        child<QLineEdit>(wizard, u"EUser"_s)->setText(u"bob@example.com"_s);
        // No row types a password. An OAuth2 account has to get past this page without one, while
        // the plain ways compare password and confirmation.
        child<QRadioButton>(wizard, way)->setChecked(true);
        child<QComboBox>(wizard, u"CBOAuthProvider"_s)->setCurrentText(u"Mail Two"_s);
        child<QPushButton>(wizard, u"BNext"_s)->click();
        // An error is expected for the row without TLS. The wizard has to stay on its page, and
        // cancelling it must leave the program with Home alone.
        if (!error.isEmpty()) {
            QCOMPARE(p.lastError(), error);
            QCOMPARE(wizard->page(), int(TFormAddNewAccount::ServerPage));
            wizard->reject();
            QVERIFY(p.closed<TFormAddNewAccount>());
            QCOMPARE(p.accounts().Count(), 1);
            return;
        }
        QCOMPARE(wizard->page(), int(TFormAddNewAccount::SettingsPage));
        child<QPushButton>(wizard, u"BNext"_s)->click();
        QVERIFY(p.closed<TFormAddNewAccount>());
        QVERIFY(p.rig.prompt.requests.isEmpty());
        QCOMPARE(p.accounts().Count(), 2);
        const AccountSettings &s = p.accounts().At(1).Settings;
        // The rows use two buttons, so whatever is not RBXOAuth2 must have given OAuthBearer.
        QCOMPARE(s.AuthType, way == u"RBXOAuth2"_s ? AuthType::XOAuth2 : AuthType::OAuthBearer);
        QCOMPARE(s.OAuthProvider, QByteArray("Mail Two"));
        QVERIFY(s.Password.isEmpty());
        // Reads Account.cfg back and compares whole settings, so a field that is kept in memory
        // but not written shows up here as well.
        QCOMPARE(LoadAccountConfig(s.Directory).settings, s);
    }

    // Server and user lose their blanks, the name is kept as typed; the new
    // account joins the tree (selected), the Get-mail menu, the filters that
    // list accounts by name, and the saved settings.
    void wizardCreatesTheAccount()
    {
        Program p;
        QVERIFY(p.start({"Home"}));
        TFormMain &w = p.window();
        FiltersClass &filters = p.rig.engine().filters();
        // The first filter names its accounts, the second keeps the default for all accounts. Only
        // the first may gain the new name at the end.
        filters.filter(filters.add("listed")).Accounts = "Home";
        filters.add("everyone");
        auto *wizard = p.open<TFormAddNewAccount>(MainCommand::AccountsNew);
        // The address comes first; the name can be typed without it.
        QCOMPARE(wizard->focusWidget(), child<QLineEdit>(wizard, u"EEMailAddress"_s));
        // A Cyrillic name with a blank tests three forms at once: Windows-1251 bytes in the
        // settings, Unicode in the tree and the menu, and the name of the folder on disk.
        child<QLineEdit>(wizard, u"EAccountName"_s)->setText(u"Почта 2"_s);
        child<QPushButton>(wizard, u"BNext"_s)->click();
        QCOMPARE(wizard->page(), int(TFormAddNewAccount::ServerPage));
        child<QComboBox>(wizard, u"CBSecurity"_s)->setCurrentIndex(int(Security::Tls));
        // The port still had its default of 110, so the choice of TLS moved it to 995. A port the
        // user has set stays, which portFollowsSecurity checks.
        QCOMPARE(child<QSpinBox>(wizard, u"EPort"_s)->value(), 995);
        child<QRadioButton>(wizard, u"RBApop"_s)->setChecked(true);
        child<QLineEdit>(wizard, u"EServer"_s)->setText(u"  pop.example.com \t"_s);
        child<QLineEdit>(wizard, u"EUser"_s)->setText(u" bob "_s);
        // Blanks belong to a password and are kept, whereas those around the server and the user
        // are cut off.
        child<QLineEdit>(wizard, u"EPassword"_s)->setText(u" pw "_s);
        child<QLineEdit>(wizard, u"EConfirm"_s)->setText(u" pw "_s);
        child<QPushButton>(wizard, u"BNext"_s)->click();
        QCOMPARE(wizard->page(), int(TFormAddNewAccount::SettingsPage));
        child<QPushButton>(wizard, u"BNext"_s)->click();
        QVERIFY(p.closed<TFormAddNewAccount>());
        QVERIFY(p.rig.prompt.requests.isEmpty());

        QCOMPARE(p.accounts().Count(), 2);
        const AccountSettings &s = p.accounts().At(1).Settings;
        // CF EE F7 F2 E0 are the five letters of the name in Windows-1251; the blank and the digit
        // are ASCII. Unicode text put here directly would not compare equal.
        QCOMPARE(s.Name, QByteArray("\xcf\xee\xf7\xf2\xe0 2"));
        QCOMPARE(s.Server, QByteArray("pop.example.com"));
        QCOMPARE(s.User, QByteArray("bob"));
        QCOMPARE(s.Password, QByteArray(" pw "));
        QCOMPARE(s.Port, 995);
        QCOMPARE(s.Security, Security::Tls);
        QCOMPARE(s.AuthType, AuthType::Apop);
        // The interval the last page offers, which was passed without a change.
        QCOMPARE(s.Interval, QTime(0, 15, 0));
        const QString dir = p.rig.home() + u"/MailData/Почта 2"_s;
        // No directory was chosen, so the folder is named after the account and lies in MailData
        // below the home.
        QCOMPARE(s.Directory, dir);
        QCOMPARE(LoadAccountConfig(dir).settings, s);
        // The folder for mail being processed has to exist from the start, before the first
        // message arrives.
        QVERIFY(QDir(dir + u"/Processing"_s).exists());

        QCOMPARE(treeCaptions(w), (QStringList{u"Home"_s, u"Почта 2"_s}));
        // The new account is appended at index 1 and becomes the one shown, with its own item
        // selected rather than one of its boxes.
        QCOMPARE(w.shown().account, 1);
        QCOMPARE(w.shown().part, ViewPart::Account);
        QVERIFY(w.tree()->topLevelItem(1)->isSelected());
        QVERIFY(w.tree()->topLevelItem(1)->isExpanded());
        QCOMPARE(getMailItems(w), (QStringList{u"Home"_s, u"Почта 2"_s}));
        // The name is appended behind a comma without a blank. The filter for all accounts below
        // keeps its constant and gets no list.
        QCOMPARE(filters.filter(0).Accounts, QByteArray("Home,\xcf\xee\xf7\xf2\xe0 2"));
        QCOMPARE(filters.filter(1).Accounts, kAllAccounts);
        // Config.ini counts accounts from 0, so the second one has the key 1. The path is written
        // in the encoding of file names, which matters for the Cyrillic folder.
        QVERIFY(readFile(p.rig.home() + u"/Config.ini"_s).contains("1=" + QFile::encodeName(dir)));
    }

    // Page 2 offers what Account.cfg in the home directory holds, read again
    // each time page 1 is left; a folder another account uses is refused.
    void wizardReadsTheHomeDirectory()
    {
        Program p;
        QVERIFY(p.start({"Home"}));
        // Writes an Account.cfg into a folder that no account of the program uses, as a deletion
        // that leaves the files would.
        AccountSettings old;
        old.Name = "before";
        old.Server = "mail.old.example";
        // Neither 110 nor 995, so this number in the port field can have come from the file only.
        old.Port = 1995;
        old.AuthType = AuthType::Apop;
        old.User = "olduser";
        old.Password = "oldpw";
        old.Directory = p.rig.home() + u"/kept"_s;
        QVERIFY(QDir().mkpath(old.Directory));
        QVERIFY(SaveAccountConfig(old));

        auto *wizard = p.open<TFormAddNewAccount>(MainCommand::AccountsNew);
        child<QLineEdit>(wizard, u"EAccountName"_s)->setText(u"Again"_s);
        // This is the folder of Home itself. The wizard must stay on its page, and the message
        // names both the account and the folder, so the user knows what is in the way.
        wizard->setChosenDirectory(p.accounts().At(0).Settings.Directory);
        wizard->goNext();
        QCOMPARE(wizard->page(), int(TFormAddNewAccount::NamePage));
        QVERIFY(p.lastError().contains(u"\"Home\""_s));
        QVERIFY(p.lastError().contains(p.accounts().At(0).Settings.Directory));

        // Clearing goes back to the default folder, so the refused one is gone before the next is
        // chosen.
        child<QPushButton>(wizard, u"BClear"_s)->click();
        QCOMPARE(child<QLabel>(wizard, u"LDirectory"_s)->text(), u"<default>"_s);
        wizard->setChosenDirectory(old.Directory);
        QCOMPARE(child<QLabel>(wizard, u"LDirectory"_s)->text(), old.Directory);
        wizard->goNext();
        QCOMPARE(wizard->page(), int(TFormAddNewAccount::ServerPage));
        auto *server = child<QLineEdit>(wizard, u"EServer"_s);
        QCOMPARE(server->text(), u"mail.old.example"_s);
        QCOMPARE(child<QSpinBox>(wizard, u"EPort"_s)->value(), 1995);
        QVERIFY(child<QRadioButton>(wizard, u"RBApop"_s)->isChecked());
        QCOMPARE(child<QLineEdit>(wizard, u"EUser"_s)->text(), u"olduser"_s);
        QCOMPARE(child<QLineEdit>(wizard, u"EPassword"_s)->text(), u"oldpw"_s);
        QCOMPARE(child<QLineEdit>(wizard, u"EPassword"_s)->echoMode(), QLineEdit::Password);
        // The confirmation is filled in too. Otherwise a user who types nothing would be told that
        // the passwords do not match.
        QCOMPARE(child<QLineEdit>(wizard, u"EConfirm"_s)->text(), u"oldpw"_s);
        // Proves the second reading: if the page kept its old contents, the field would still say
        // typed.example after going back and forth.
        server->setText(u"typed.example"_s);
        child<QPushButton>(wizard, u"BPrevious"_s)->click();
        wizard->goNext();
        QCOMPARE(server->text(), u"mail.old.example"_s);
        // The first step leaves the server page, the second finishes the wizard.
        wizard->goNext();
        wizard->goNext();
        QVERIFY(p.closed<TFormAddNewAccount>());
        QCOMPARE(p.accounts().Count(), 2);
        QCOMPARE(p.accounts().At(1).Settings.Directory, old.Directory);
        // The name comes from the wizard, not from the "before" in the old file; the password was
        // taken over from the file.
        QCOMPARE(p.accounts().At(1).Settings.Name, QByteArray("Again"));
        QCOMPARE(p.accounts().At(1).Settings.Password, QByteArray("oldpw"));
    }

    // A folder whose Account.cfg keeps the password in the keyring: made
    // again without a password typed, the marker stays (the keyring's entry
    // is still the password), and is never replaced by an empty one.
    void wizardKeepsTheKeyringMarker()
    {
        Program p;
        QVERIFY(p.start({}));
        AccountSettings old;
        old.Name = "before";
        old.Server = "mail.old.example";
        old.User = "olduser";
        // The flag is set and Password stays empty, the state of an account whose password is not
        // at hand in the program.
        old.PasswordInKeyring = true;
        old.Directory = p.rig.home() + u"/kept"_s;
        QVERIFY(QDir().mkpath(old.Directory));
        QVERIFY(SaveAccountConfig(old));

        auto *wizard = p.open<TFormAddNewAccount>(MainCommand::AccountsNew);
        child<QLineEdit>(wizard, u"EAccountName"_s)->setText(u"Again"_s);
        wizard->setChosenDirectory(old.Directory);
        wizard->goNext();
        QCOMPARE(wizard->page(), int(TFormAddNewAccount::ServerPage));
        // There is no password to show. Two empty fields match, so the page can be left without
        // typing, and that is just the case in which the marker could get lost.
        QVERIFY(child<QLineEdit>(wizard, u"EPassword"_s)->text().isEmpty());
        wizard->goNext();
        wizard->goNext();
        QVERIFY(p.closed<TFormAddNewAccount>());
        QCOMPARE(p.accounts().Count(), 1);
        QVERIFY(p.accounts().At(0).Settings.PasswordInKeyring);
        // Reads the key itself instead of going through LoadAccountConfig, so the marker in the
        // file is checked and not merely the flag made from it.
        QCOMPARE(IniFile(AccountConfigPath(old.Directory)).readString("Server", "Password"),
                 QByteArray(kKeyringPasswordMarker));
    }

    // "Yes" on the last page opens the settings of the new account.
    void wizardYesOpensTheSettings()
    {
        Program p;
        QVERIFY(p.start({}));
        auto *wizard = p.open<TFormAddNewAccount>(MainCommand::AccountsNew);
        fillWizard(wizard, u"First"_s, u"pop.example.com"_s, u"bob"_s, u"pw"_s, u"pw"_s);
        child<QRadioButton>(wizard, u"RBYes"_s)->setChecked(true);
        // fillWizard has brought the wizard to its last page, so this step finishes it.
        wizard->goNext();
        QVERIFY(p.closed<TFormAddNewAccount>());
        // The settings open by themselves once the wizard is done. Program::open would trigger the
        // command and could not tell that apart, so the test just waits for the dialog.
        TFormExternalServerInfo *settings = nullptr;
        QTRY_VERIFY(settings = p.window().findChild<TFormExternalServerInfo *>());
        QCOMPARE(child<QLineEdit>(settings, u"EAccountName"_s)->text(), u"First"_s);
        settings->reject();
        QVERIFY(p.closed<TFormExternalServerInfo>());
    }

    // What the settings dialog shows: the directory as text, the password
    // fields empty, an interval of 00:00:00 as 00:15:00, the interval and the
    // program's group enabled by their boxes; the toolbar button stays down.
    // The settings say where the password is kept.
    void settingsDialogShowsWhereThePasswordIs_data()
    {
        QTest::addColumn<bool>("inKeyring");
        QTest::addColumn<QString>("shown");
        QTest::newRow("keyring") << true << u"in the desktop keyring"_s;
        QTest::newRow("scrambled") << false << u"scrambled in Account.cfg"_s;
    }
    void settingsDialogShowsWhereThePasswordIs()
    {
        QFETCH(bool, inKeyring);
        QFETCH(QString, shown);
        ExternalServersClass accounts;
        AccountSettings a;
        a.Name = "work";
        a.Password = "secret";
        a.PasswordInKeyring = inKeyring;
        Logs logs;
        // Built without a program, from an empty account list and settings that are in no file.
        // The dialog is not shown; grab() renders a hidden widget as well.
        TFormExternalServerInfo dialog(accounts, a, QDir::tempPath(), logs);
        // findChild with a check is used instead of child(): a missing label fails this row, while
        // child() would end the whole test program.
        auto *place = dialog.findChild<QLabel *>(u"EPasswordPlace"_s);
        QVERIFY(place);
        QCOMPARE(place->text(), shown);
        // One row takes the picture, since both would write the same file.
        if (inKeyring)
            QVERIFY(dialog.grab().save(shots() + u"/account-settings-data.png"_s));
    }

    void settingsDialogShowsTheAccount()
    {
        Program p;
        // Work's file has to be changed before the program reads it, so the accounts are added
        // here and start() gets an empty list. Home has index 0 and Work index 1.
        p.rig.addAccount("Home");
        const QString dir = p.rig.addAccount("Work");
        {
            LoadedAccount work = LoadAccountConfig(dir);
            work.settings.Interval = QTime(0, 0, 0);
            work.settings.CommandLine = "/usr/bin/mutt";
            work.settings.Parameters = "-y";
            work.settings.MailerStartup = MailerWindow::Minimised;
            // The value that goes with RBMessLeaveDays. That is why the field for the days is
            // enabled when the dialog opens, with the 12 of the next line in it.
            work.settings.MessOnServer = 2;
            work.settings.LeaveDays = 12;
            QVERIFY(SaveAccountConfig(work.settings));
        }
        QVERIFY(p.start({}));
        TFormMain &w = p.window();
        // The command works on the account shown in the tree, so Work is shown first. Its Inbox is
        // chosen so that the last check can see the position come back.
        w.showPosition({1, ViewPart::Inbox});
        auto *d = p.open<TFormExternalServerInfo>(MainCommand::AccountSettings);
        QCOMPARE(d->windowTitle(), u"Account Settings"_s);
        QCOMPARE(d->findChild<QTabWidget *>(u"PageControl"_s)->currentIndex(), 0);
        QCOMPARE(d->focusWidget(), child<QLineEdit>(d, u"EAccountName"_s));
        QCOMPARE(child<QLabel>(d, u"EAccountDirectory"_s)->text(), dir);
        // The directory is a label and there is no edit field of that name: it can be read but not
        // changed here.
        QVERIFY(!d->findChild<QLineEdit *>(u"EAccountDirectory"_s));
        auto *password = child<QLineEdit>(d, u"EPassword"_s);
        // The stored password is not put into the field. Empty fields mean "unchanged", and the
        // check for "secret" after accept() holds the dialog to it.
        QVERIFY(password->text().isEmpty());
        QVERIFY(child<QLineEdit>(d, u"EConfirm"_s)->text().isEmpty());
        QVERIFY(!password->placeholderText().isEmpty());
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        // A zero interval would mean checking without a pause. It is shown as 15 minutes, and
        // accept() writes that value back.
        QCOMPARE(child<QTimeEdit>(d, u"TEInterval"_s)->time(), QTime(0, 15, 0));
        auto *period = child<QCheckBox>(d, u"CBPeriod"_s);
        QVERIFY(!period->isChecked());
        QVERIFY(!child<QTimeEdit>(d, u"TEInterval"_s)->isEnabled());
        period->setChecked(true);
        QVERIFY(child<QTimeEdit>(d, u"TEInterval"_s)->isEnabled());
        QVERIFY(!child<QWidget>(d, u"GBMessOnServer"_s)->isHidden());
        auto *days = child<QSpinBox>(d, u"ELeaveDays"_s);
        QVERIFY(days->isEnabled());
        QCOMPARE(days->value(), 12);
        // The days have no meaning when mail is deleted at once, so the field is greyed. Its 12 is
        // kept and saved below.
        child<QRadioButton>(d, u"RBMessDelete"_s)->setChecked(true);
        QVERIFY(!days->isEnabled());
        auto *note = child<QLabel>(d, u"LMessOnServerNote"_s);
        QVERIFY(!note->text().contains(u"EXPIRE"_s));
        // The facts arrive while the dialog is open. Before the call the note says nothing of
        // EXPIRE; after it, it names both the lack of UIDL and the limit of 3 days.
        d->setServerFacts(true, 3);
        QVERIFY(note->text().contains(u"no UIDL"_s));
        QVERIFY(note->text().contains(u"after 3 days"_s));
        // Goes back to the stored choice, so that MessOnServer is saved as 2 again.
        child<QRadioButton>(d, u"RBMessLeaveDays"_s)->setChecked(true);
        auto *alert = child<QCheckBox>(d, u"CBAlertMailer"_s);
        QVERIFY(!alert->isChecked());
        // The group is greyed because its box is off, yet it still shows the stored command,
        // parameters and window state. accept() must not drop them.
        QVERIFY(!child<QWidget>(d, u"GBMailer"_s)->isEnabled());
        QCOMPARE(child<QLineEdit>(d, u"ECommandLine"_s)->text(), u"/usr/bin/mutt"_s);
        QVERIFY(child<QLineEdit>(d, u"ECommandLine"_s)->isReadOnly());
        QVERIFY(child<QRadioButton>(d, u"RBMinimized"_s)->isChecked());
        QVERIFY(child<QCheckBox>(d, u"CBTrayFlash"_s)->isChecked());
        auto *ids = child<QLineEdit>(d, u"EAuthServIds"_s);
        QVERIFY(ids->text().isEmpty());
        QVERIFY(child<QLabel>(d, u"LAuthServIdsNote"_s)->text().contains(u"no sender checks"_s));
        // Surplus blanks at the ends and in the middle; the saved text has the two names with a
        // single blank between them.
        ids->setText(u"  mx.provider.example   mx2.provider.example "_s);
        QAction *command = w.command(MainCommand::AccountSettings);
        // The command stays checked while its dialog is open and is released when the dialog goes,
        // which the check after closed() covers.
        QTRY_VERIFY(command->isChecked());

        d->accept();
        QVERIFY(p.closed<TFormExternalServerInfo>());
        QVERIFY(!command->isChecked());
        const AccountSettings &s = p.accounts().At(1).Settings;
        QCOMPARE(s.Password, QByteArray("secret"));
        QCOMPARE(s.Interval, QTime(0, 15, 0));
        QVERIFY(s.Period);
        QCOMPARE(s.CommandLine, QByteArray("/usr/bin/mutt"));
        QCOMPARE(s.Parameters, QByteArray("-y"));
        QCOMPARE(s.MailerStartup, MailerWindow::Minimised);
        QCOMPARE(s.MessOnServer, 2);
        QCOMPARE(s.LeaveDays, 12);
        QCOMPARE(s.AuthServIds, QByteArray("mx.provider.example mx2.provider.example"));
        QCOMPARE(LoadAccountConfig(dir).settings, s);
        // Back where the user was.
        QCOMPARE(w.shown(), (TreePosition{1, ViewPart::Inbox}));
    }

    void settingsRenameRules_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");
        QTest::newRow("unchanged") << u"Home"_s << QString();
        QTest::newRow("new name") << u"House"_s << QString();
        // A name that differs from the account's own just in case counts as taken, while the very
        // same name passes. The row "unchanged" is there for the second half.
        QTest::newRow("only the case") << u"home"_s << u"You already have account with same name"_s;
        QTest::newRow("another's in other case")
            << u"WORK"_s << u"You already have account with same name"_s;
        QTest::newRow("empty") << QString() << u"Account name cannot be empty"_s;
    }
    void settingsRenameRules()
    {
        QFETCH(QString, name);
        QFETCH(QString, error);
        Program p;
        QVERIFY(p.start({"Home", "Work"}));
        TFormMain &w = p.window();
        FiltersClass &filters = p.rig.engine().filters();
        // The filter lists the accounts in another order than the program does, with Home second.
        // The rename has to replace the name in its place: for House the list becomes
        // "Work,House".
        filters.filter(filters.add("listed")).Accounts = "Work,Home";
        w.showPosition({0, ViewPart::Account});
        auto *d = p.open<TFormExternalServerInfo>(MainCommand::AccountSettings);
        child<QLineEdit>(d, u"EAccountName"_s)->setText(name);
        child<QPushButton>(d, u"BOK"_s)->click();
        if (!error.isEmpty()) {
            QCOMPARE(p.lastError(), error);
            QCOMPARE(p.rig.prompt.requests.last().caption, u"Error"_s);
            // A refused name leaves the dialog open for another try. After cancelling, the old
            // name has to be untouched.
            QVERIFY(d->isVisible());
            d->reject();
            QVERIFY(p.closed<TFormExternalServerInfo>());
            QCOMPARE(p.accounts().At(0).Settings.Name, QByteArray("Home"));
            return;
        }
        QVERIFY(p.closed<TFormExternalServerInfo>());
        QVERIFY(p.rig.prompt.requests.isEmpty());
        // The names that get this far are plain ASCII, so Latin-1 gives the same bytes as
        // Windows-1251.
        const QByteArray bytes = name.toLatin1();
        QCOMPARE(p.accounts().At(0).Settings.Name, bytes);
        QCOMPARE(LoadAccountConfig(p.accounts().At(0).Settings.Directory).settings.Name, bytes);
        QCOMPARE(filters.filter(0).Accounts, "Work," + bytes);
        QCOMPARE(getMailItems(w), (QStringList{name, u"Work"_s}));
        QCOMPARE(treeCaptions(w), (QStringList{name, u"Work"_s}));
    }

    void settingsPassword_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("refused");
        // "secret" is the password that addAccount gives its accounts, so this value means that
        // nothing was changed.
        QTest::newRow("nothing typed") << QString() << QString() << QByteArray("secret") << false;
        QTest::newRow("new one") << u"n3w"_s << u"n3w"_s << QByteArray("n3w") << false;
        QTest::newRow("confirm differs") << u"n3w"_s << u"N3w"_s << QByteArray("secret") << true;
        QTest::newRow("confirm missing") << u"n3w"_s << QString() << QByteArray("secret") << true;
    }
    void settingsPassword()
    {
        QFETCH(QString, password);
        QFETCH(QString, confirm);
        QFETCH(QByteArray, stored);
        QFETCH(bool, refused);
        Program p;
        QVERIFY(p.start({"Home"}));
        auto *d = p.open<TFormExternalServerInfo>(MainCommand::AccountSettings);
        child<QLineEdit>(d, u"EPassword"_s)->setText(password);
        child<QLineEdit>(d, u"EConfirm"_s)->setText(confirm);
        child<QPushButton>(d, u"BOK"_s)->click();
        // A refused password leaves the dialog open, and it has to be cancelled before the common
        // wait below can succeed. The stored password must then be the old one, in memory and in
        // the file.
        if (refused) {
            QCOMPARE(p.lastError(), u"The passwords do not match"_s);
            d->reject();
        }
        QVERIFY(p.closed<TFormExternalServerInfo>());
        QCOMPARE(p.accounts().At(0).Settings.Password, stored);
        QCOMPARE(LoadAccountConfig(p.accounts().At(0).Settings.Directory).settings.Password,
                 stored);
    }

    // The port follows the security choice unless the user set one.
    // The way of logging in, read from the account and written back: the
    // provider and the sign-in line count only for OAuth2, which takes no
    // password and is refused without TLS or a provider before anything is
    // saved.
    void settingsLoginWay_data()
    {
        // The numbers of stored and saved follow the list of buttons in settingsLoginWay: 0 is
        // RBPlain, 1 RBApop, 2 RBXOAuth2 and 3 RBOAuthBearer.
        QTest::addColumn<int>("stored");   // AuthType in Account.cfg
        QTest::addColumn<QString>("way");  // the radio button chosen
        QTest::addColumn<int>("security"); // chosen
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("error"); // empty: saved
        QTest::addColumn<int>("saved");
        const QString noTls =
            u"OAuth2 sign-in needs TLS or STLS: the token is not sent over a clear connection"_s;
        QTest::newRow("plain stays plain")
            << 0 << u"RBPlain"_s << int(Security::Plain) << QString() << QString() << 0;
        QTest::newRow("APOP") << 0 << u"RBApop"_s << int(Security::Plain) << QString() << QString()
                              << 1;
        QTest::newRow("XOAUTH2 over TLS")
            << 0 << u"RBXOAuth2"_s << int(Security::Tls) << u"Mail Two"_s << QString() << 2;
        // Changes from one OAuth2 way to the other and from "Mail Two" to "Mail One" in one go, so
        // neither the old way nor the old provider may survive.
        QTest::newRow("OAUTHBEARER over STLS")
            << 2 << u"RBOAuthBearer"_s << int(Security::Stls) << u"Mail One"_s << QString() << 3;
        QTest::newRow("OAuth2 back to plain")
            << 3 << u"RBPlain"_s << int(Security::Plain) << QString() << QString() << 0;
        // In the refused rows saved equals stored: the check has to come before the first change
        // to the account.
        QTest::newRow("XOAUTH2 without TLS")
            << 0 << u"RBXOAuth2"_s << int(Security::Plain) << u"Mail One"_s << noTls << 0;
        QTest::newRow("OAUTHBEARER without TLS")
            << 3 << u"RBOAuthBearer"_s << int(Security::Plain) << u"Mail One"_s << noTls << 3;
    }
    void settingsLoginWay()
    {
        QFETCH(int, stored);
        QFETCH(QString, way);
        QFETCH(int, security);
        QFETCH(QString, provider);
        QFETCH(QString, error);
        QFETCH(int, saved);
        Program p;
        QVERIFY(writeProviders(p.rig.home()));
        QVERIFY(p.start({"Home"}));
        // Changes the settings in the running program without writing the file. The dialog is
        // filled from these settings, so this is enough to choose the starting point.
        AccountSettings &account = p.accounts().At(0).Settings;
        account.AuthType = AuthType(stored);
        account.OAuthProvider = IsOAuth(account.AuthType) ? "Mail Two" : "";
        auto *d = p.open<TFormExternalServerInfo>(MainCommand::AccountSettings);
        const QString storedWay =
            QStringList{u"RBPlain"_s, u"RBApop"_s, u"RBXOAuth2"_s, u"RBOAuthBearer"_s}[stored];
        QVERIFY(child<QRadioButton>(d, storedWay)->isChecked());
        auto *providers = child<QComboBox>(d, u"CBOAuthProvider"_s);
        // The shipped providers that sign in with OAuth2, then the user's own.
        QStringList listed;
        for (int i = 0; i < providers->count(); ++i)
            listed << providers->itemText(i);
        // The whole list is compared in order, so another shipped provider with OAuth2 sign-in has
        // to be added here too.
        QCOMPARE(listed, (QStringList{u"Gmail"_s, u"Outlook.com / Microsoft 365"_s, u"Yandex"_s,
                                      u"Mail One"_s, u"Mail Two"_s}));
        if (IsOAuth(AuthType(stored)))
            QCOMPARE(providers->currentText(), u"Mail Two"_s);

        child<QComboBox>(d, u"CBSecurity"_s)->setCurrentIndex(security);
        child<QRadioButton>(d, way)->setChecked(true);
        // RBXOAuth2 and RBOAuthBearer contain "OAuth", RBPlain and RBApop do not, so the name of
        // the button tells the two groups apart.
        const bool oauth = way.contains(u"OAuth"_s);
        QCOMPARE(providers->isEnabled(), oauth);
        QCOMPARE(child<QLineEdit>(d, u"EPassword"_s)->isEnabled(), !oauth);
        QCOMPARE(child<QLineEdit>(d, u"EConfirm"_s)->isEnabled(), !oauth);
        auto *hint = child<QLabel>(d, u"LOAuthAuthorize"_s);
        QCOMPARE(hint->isEnabled(), oauth);
        // The command on its own line, never broken between "--" and "authorize".
        auto *command = child<QLabel>(d, u"LOAuthAuthorizeCommand"_s);
        // The command line is greyed together with its hint, so an account with a password is not
        // sent to a sign-in it does not need.
        QCOMPARE(command->isEnabled(), oauth);
        QCOMPARE(command->textFormat(), Qt::PlainText);
        QVERIFY(!command->wordWrap());
        QCOMPARE(command->text(), u"quorvel --authorize \"Home\""_s);
        // The name holds markup. As plain text the label has to show the angle brackets as typed,
        // and it has to follow every edit of the name, since the command is meant to be copied.
        child<QLineEdit>(d, u"EAccountName"_s)->setText(u"Home <b>2</b>"_s);
        QCOMPARE(command->text(), u"quorvel --authorize \"Home <b>2</b>\""_s);
        // Rows without a provider leave the box alone; it is greyed for those ways of logging in.
        if (!provider.isEmpty())
            providers->setCurrentText(provider);

        child<QPushButton>(d, u"BOK"_s)->click();
        if (!error.isEmpty()) {
            QCOMPARE(p.lastError(), error);
            QVERIFY(d->isVisible());
            d->reject();
            QVERIFY(p.closed<TFormExternalServerInfo>());
        } else {
            QVERIFY(p.closed<TFormExternalServerInfo>());
            QVERIFY(p.rig.prompt.requests.isEmpty());
        }
        const AccountSettings &now = p.accounts().At(0).Settings;
        QCOMPARE(int(now.AuthType), saved);
        // The file is compared only for rows that were saved. In a refused row the starting type
        // was set in memory alone, and Account.cfg still holds what addAccount wrote.
        if (error.isEmpty()) {
            QCOMPARE(LoadAccountConfig(now.Directory).settings, now);
            if (oauth)
                QCOMPARE(QString::fromUtf8(now.OAuthProvider), provider);
        }
    }

    void portFollowsSecurity_data()
    {
        QTest::addColumn<int>("startPort"); // 0: as stored (port 1, the user's own)
        QTest::addColumn<int>("security");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("verifyEnabled");
        QTest::newRow("TLS") << 110 << int(Security::Tls) << 995 << true;
        // STLS begins on the port for clear connections and turns to TLS afterwards, so 110 has to
        // stay.
        QTest::newRow("STLS") << 110 << int(Security::Stls) << 110 << true;
        QTest::newRow("none") << 110 << int(Security::Plain) << 110 << false;
        // 2110 is no default port and so counts as the user's own; the choice of TLS must not
        // overwrite it. The next row asks the same for a port that was stored and not touched.
        QTest::newRow("typed port, TLS") << 2110 << int(Security::Tls) << 2110 << true;
        QTest::newRow("stored port, TLS") << 0 << int(Security::Tls) << 1 << true;
    }
    void portFollowsSecurity()
    {
        QFETCH(int, startPort);
        QFETCH(int, security);
        QFETCH(int, port);
        QFETCH(bool, verifyEnabled);
        Program p;
        QVERIFY(p.start({"Home"}));
        auto *d = p.open<TFormExternalServerInfo>(MainCommand::AccountSettings);
        auto *portField = child<QSpinBox>(d, u"EPort"_s);
        auto *choice = child<QComboBox>(d, u"CBSecurity"_s);
        QCOMPARE(choice->currentIndex(), int(Security::Plain));
        // The port that addAccount writes unless told otherwise.
        QCOMPARE(portField->value(), 1);
        QVERIFY(!child<QCheckBox>(d, u"CBVerifyCertificate"_s)->isEnabled());
        if (startPort)
            portField->setValue(startPort);
        // Through TLS and back, then the choice of the row.
        choice->setCurrentIndex(int(Security::Tls));
        // From 110 the port has gone to 995 and must come back to 110 here. If it did not, the
        // rows for STLS and for no security would end with 995.
        choice->setCurrentIndex(int(Security::Plain));
        choice->setCurrentIndex(security);
        QCOMPARE(portField->value(), port);
        QCOMPARE(child<QCheckBox>(d, u"CBVerifyCertificate"_s)->isEnabled(), verifyEnabled);
        // setChecked works on a greyed box too, so even the row without security stores the value,
        // and the last check holds for all rows.
        child<QCheckBox>(d, u"CBVerifyCertificate"_s)->setChecked(false);
        d->accept();
        QVERIFY(p.closed<TFormExternalServerInfo>());
        const LoadedAccount stored = LoadAccountConfig(p.accounts().At(0).Settings.Directory);
        QCOMPARE(stored.settings.Port, port);
        QCOMPARE(int(stored.settings.Security), security);
        QVERIFY(!stored.settings.VerifyCertificate);
    }

    // Delete with and without files; the Get-mail items that remain take
    // their new indexes and still check their own accounts.
    void deleteAccount_data()
    {
        QTest::addColumn<bool>("deleteFiles");
        QTest::newRow("files left") << false;
        QTest::newRow("files deleted") << true;
    }
    void deleteAccount()
    {
        QFETCH(bool, deleteFiles);
        Program p;
        // Added before start() adds its names, so First has index 0 and the other two move up when
        // it is deleted.
        const QString dir = p.rig.addAccount("First");
        QVERIFY(p.start({"Second", "Third"}));
        TFormMain &w = p.window();
        FiltersClass &filters = p.rig.engine().filters();
        filters.filter(filters.add("listed")).Accounts = "First";
        // The user's own file in the account's folder is never deleted.
        QFile own(dir + u"/notes.txt"_s);
        QVERIFY(own.open(QIODevice::WriteOnly));
        own.close();
        // Guards the later checks: had the Inbox not been there now, its absence after the
        // deletion would prove nothing.
        QVERIFY(QFile::exists(dir + u"/Inbox/MessList.lst"_s));
        w.showPosition({0, ViewPart::Inbox});
        auto *d = p.open<TFormDeleteAccount>(MainCommand::AccountsDelete);
        QCOMPARE(d->windowTitle(), u"Delete Account"_s);
        QCOMPARE(child<QLabel>(d, u"LText"_s)->text(), u"Do you really want to delete account"_s);
        QCOMPARE(child<QLabel>(d, u"LAccountName"_s)->text(), u"First"_s);
        QVERIFY(child<QLabel>(d, u"LDirectory"_s)->text().contains(dir));
        auto *leave = child<QRadioButton>(d, u"RBLeaveFiles"_s);
        // The answers that do no harm are preset: the files are left, and No is the default
        // button, so a bare Return deletes nothing.
        QVERIFY(leave->isChecked());
        QVERIFY(child<QPushButton>(d, u"BNo"_s)->isDefault());
        if (deleteFiles)
            child<QRadioButton>(d, u"RBDeleteFiles"_s)->setChecked(true);
        child<QPushButton>(d, u"BYes"_s)->click();
        QVERIFY(p.closed<TFormDeleteAccount>());

        QCOMPARE(p.accounts().Count(), 2);
        QCOMPARE(treeCaptions(w), (QStringList{u"Second"_s, u"Third"_s}));
        // Second has moved up to index 0 and is shown by its account item, although the Inbox of
        // the deleted account was shown before.
        QCOMPARE(w.shown(), (TreePosition{0, ViewPart::Account}));
        QCOMPARE(getMailItems(w), (QStringList{u"Second"_s, u"Third"_s}));
        // First was the only name in the filter's list, so the list ends up empty.
        QCOMPARE(filters.filter(0).Accounts, QByteArray());
        const QByteArray config = readFile(p.rig.home() + u"/Config.ini"_s);
        QVERIFY(!config.contains(QFile::encodeName(dir)));
        // The keys in Config.ini close up as well: Third had the key 2 and now has 1.
        QVERIFY(config.contains("1=" + QFile::encodeName(p.accounts().At(1).Settings.Directory)));
        // Account.cfg and the Inbox go with the files. The account's folder itself has to stay in
        // both rows, because notes.txt is still in it.
        QCOMPARE(QFile::exists(dir + u"/Account.cfg"_s), !deleteFiles);
        QCOMPARE(QDir(dir + u"/Inbox"_s).exists(), !deleteFiles);
        QVERIFY(QFile::exists(dir + u"/notes.txt"_s));

        // The second item now checks "Third", at index 1.
        QVERIFY(!p.rig.runtime->connector().session(p.rig.runtime->engine().accounts().idOf(1)));
        // The item must not carry the index it was made with. At that time Third was at 2, which
        // no longer exists, and 1 was Second. Sessions are looked up by the id of an account, so
        // the two checks below tell exactly which one was started.
        w.findChild<QMenu *>(u"GetMailAccountsMenu"_s)->actions().at(1)->trigger();
        QVERIFY(p.rig.runtime->connector().session(p.rig.runtime->engine().accounts().idOf(1)));
        QVERIFY(!p.rig.runtime->connector().session(p.rig.runtime->engine().accounts().idOf(0)));
    }

    // "No" and Escape delete nothing; a folder shared with another account
    // is not offered for deleting.
    void deleteRefusals()
    {
        Program p;
        p.rig.addAccount("a");
        QVERIFY(p.start({}));
        TFormMain &w = p.window();
        auto *d = p.open<TFormDeleteAccount>(MainCommand::AccountsDelete);
        // The deletion of the files is chosen and then answered with No; the choice alone must
        // have no effect.
        child<QRadioButton>(d, u"RBDeleteFiles"_s)->setChecked(true);
        child<QPushButton>(d, u"BNo"_s)->click();
        QVERIFY(p.closed<TFormDeleteAccount>());
        QCOMPARE(p.accounts().Count(), 1);

        // A second account in the same folder (made by hand in Config.ini).
        AccountSettings twin = p.accounts().At(0).Settings;
        twin.Name = "b";
        // Called directly, because the wizard refuses a folder that another account uses.
        p.accounts().CreateAccount(twin);
        w.showPosition({1, ViewPart::Account});
        d = p.open<TFormDeleteAccount>(MainCommand::AccountsDelete);
        // Opened again, "Leave" is chosen again.
        QVERIFY(child<QRadioButton>(d, u"RBLeaveFiles"_s)->isChecked());
        // The folder is still needed by "a", so its deletion cannot be chosen, and the text names
        // that account as the reason.
        QVERIFY(!child<QRadioButton>(d, u"RBDeleteFiles"_s)->isEnabled());
        QVERIFY(child<QLabel>(d, u"LDirectory"_s)->text().contains(u"\"a\""_s));
        // setChecked reaches a greyed button as well. deleteFiles() therefore has to answer false
        // by itself and not merely report the state of the button.
        child<QRadioButton>(d, u"RBDeleteFiles"_s)->setChecked(true);
        QVERIFY(!d->deleteFiles());
        child<QPushButton>(d, u"BYes"_s)->click();
        QVERIFY(p.closed<TFormDeleteAccount>());
        QCOMPARE(p.accounts().Count(), 1);
        // Account "b" is gone, but the Account.cfg in the shared folder is the one "a" lives on.
        QVERIFY(QFile::exists(AccountConfigPath(p.accounts().At(0).Settings.Directory)));
        w.showPosition({0, ViewPart::Account});
        d = p.open<TFormDeleteAccount>(MainCommand::AccountsDelete);
        QTest::keyClick(d, Qt::Key_Escape);
        QVERIFY(p.closed<TFormDeleteAccount>());
        QCOMPARE(p.accounts().Count(), 1);
    }

    // Up and Down follow the selection; Sort ignores case; OK gives the
    // accounts, the tree, the Get-mail menu and Config.ini that order.
    void orderDialog()
    {
        Program p;
        // The mixed case matters for Sort: ordered by bytes, Bravo and Charlie would come before
        // alpha.
        QVERIFY(p.start({"delta", "Bravo", "alpha", "Charlie"}));
        TFormMain &w = p.window();
        QVERIFY(w.command(MainCommand::AccountsChangeIndex)->isEnabled());
        w.showPosition({1, ViewPart::Inbox}); // Bravo
        auto *d = p.open<TFormAccountsIndex>(MainCommand::AccountsChangeIndex);
        QCOMPARE(d->windowTitle(), u"Account's Index"_s);
        QListWidget *list = d->list();
        auto *up = child<QPushButton>(d, u"BUp"_s);
        auto *down = child<QPushButton>(d, u"BDown"_s);
        QVERIFY(list->selectedItems().isEmpty());
        QVERIFY(!up->isEnabled());
        QVERIFY(!down->isEnabled());
        // The first row can only go down and the last can only go up; without a selection neither
        // button works.
        list->setCurrentRow(0);
        QVERIFY(!up->isEnabled());
        QVERIFY(down->isEnabled());
        list->setCurrentRow(3);
        QVERIFY(up->isEnabled());
        QVERIFY(!down->isEnabled());
        child<QPushButton>(d, u"BSort"_s)->click();
        // order() gives the old index for each new place: alpha was 2, Bravo 1, Charlie 3 and
        // delta 0.
        QCOMPARE(d->order(), (QList<int>{2, 1, 3, 0}));
        list->setCurrentRow(3); // delta
        up->click();
        // The selection moves along with delta, so a second click would move the same account on.
        QCOMPARE(list->currentRow(), 2);
        QCOMPARE(d->order(), (QList<int>{2, 1, 0, 3}));
        list->setCurrentRow(0); // alpha
        down->click();
        // Bravo and alpha change places, and 2, 1, 0, 3 becomes 1, 2, 0, 3: Bravo, alpha, delta,
        // Charlie.
        QCOMPARE(d->order(), (QList<int>{1, 2, 0, 3}));
        child<QPushButton>(d, u"BOK"_s)->click();
        QVERIFY(p.closed<TFormAccountsIndex>());

        const QStringList expected{u"Bravo"_s, u"alpha"_s, u"delta"_s, u"Charlie"_s};
        QCOMPARE(treeCaptions(w), expected);
        QCOMPARE(getMailItems(w), expected);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(QString::fromLatin1(p.accounts().At(i).Settings.Name), expected[i]);
        // Bravo's Inbox was shown at index 1 and is now shown at index 0. The view follows the
        // account and not the number.
        QCOMPARE(w.shown(), (TreePosition{0, ViewPart::Inbox}));
        const QByteArray config = readFile(p.rig.home() + u"/Config.ini"_s);
        QVERIFY(
            config.contains("0=" + QFile::encodeName(p.accounts().At(0).Settings.Directory) +
                            "\r\n1=" + QFile::encodeName(p.accounts().At(1).Settings.Directory)));

        // Cancel keeps the order.
        d = p.open<TFormAccountsIndex>(MainCommand::AccountsChangeIndex);
        // Sort changes the list inside the dialog; the program must not see it before OK.
        child<QPushButton>(d, u"BSort"_s)->click();
        child<QPushButton>(d, u"BCancel"_s)->click();
        QVERIFY(p.closed<TFormAccountsIndex>());
        QCOMPARE(treeCaptions(w), expected);
    }

    // The path every new user takes: no accounts, the wizard pointed at a
    // real server, Get mail, and the first message in the grid.
    void firstAccountGetsItsMail()
    {
        if (!DovecotFixture::isInstalled())
            QSKIP(qPrintable(DovecotFixture::notInstalledReason()));
        DovecotFixture dovecot;
        dovecot.addUser(u"alice"_s, u"wonder land"_s);
        // Delivered before the server starts, so the first check finds exactly this one message.
        QVERIFY(dovecot.deliver(u"alice"_s, "From: Bob <bob@example.com>\r\nTo: alice\r\n"
                                            "Subject: Welcome aboard\r\n\r\nHello.\r\n"));
        QString error;
        QVERIFY2(dovecot.start(&error), qPrintable(error));

        Program p;
        // Downloaded mail is processed only while the machine is online.
        p.rig.setOnline(true);
        QVERIFY(p.start({}));
        TFormMain &w = p.window();
        QCOMPARE(p.accounts().Count(), 0);
        auto *wizard = p.open<TFormAddNewAccount>(MainCommand::AccountsNew);
        // Keys instead of setText and click: Return in a field has to work as Next, both here and
        // in the confirmation field on the server page.
        QTest::keyClicks(child<QLineEdit>(wizard, u"EAccountName"_s), u"Dovecot"_s);
        QTest::keyClick(child<QLineEdit>(wizard, u"EAccountName"_s), Qt::Key_Return);
        QCOMPARE(wizard->page(), int(TFormAddNewAccount::ServerPage));
        QTest::keyClicks(child<QLineEdit>(wizard, u"EServer"_s), dovecot.host());
        child<QSpinBox>(wizard, u"EPort"_s)->setValue(dovecot.port());
        QTest::keyClicks(child<QLineEdit>(wizard, u"EUser"_s), u"alice"_s);
        QTest::keyClicks(child<QLineEdit>(wizard, u"EPassword"_s), u"wonder land"_s);
        QTest::keyClicks(child<QLineEdit>(wizard, u"EConfirm"_s), u"wonder land"_s);
        QTest::keyClick(child<QLineEdit>(wizard, u"EConfirm"_s), Qt::Key_Return);
        QCOMPARE(wizard->page(), int(TFormAddNewAccount::SettingsPage));
        child<QPushButton>(wizard, u"BNext"_s)->click();
        QVERIFY(p.closed<TFormAddNewAccount>());
        QCOMPARE(p.accounts().Count(), 1);
        QCOMPARE(w.shown(), (TreePosition{0, ViewPart::Account}));

        // Keys go to the active window, so F2 for Get mail is pressed only after the window has
        // become active.
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTest::keyClick(&w, Qt::Key_F2);
        // Gathered when a failure message is built: the account's event list and then the server's
        // log, so a timeout shows on which side the mail got stuck.
        const auto events = [&dovecot, &p] {
            return (p.accounts().At(0).EventList.join('\n') + '\n' + dovecot.logText().toUtf8());
        };
        // The first child of an account is its Inbox, and the number in its caption appears once
        // the message is filed. The long limit covers logging in, downloading and processing.
        QTRY_VERIFY2_WITH_TIMEOUT(w.tree()->topLevelItem(0)->child(0)->text(0) == u"Inbox (1)"_s,
                                  events().constData(), 20000);
        w.showPosition({0, ViewPart::Inbox});
        QTRY_COMPARE(w.grid()->rowCount(), 1);
        // The column comes first, and message rows count from 1, so the subject of the single
        // message is at column 3, row 1.
        QCOMPARE(w.grid()->GetCell(3, 1), u"Welcome aboard"_s);
        // With the settings of a new account the message is removed from the server. POP3 carries
        // out deletions when the session ends, which can be after the message has appeared here,
        // hence the wait.
        QTRY_COMPARE_WITH_TIMEOUT(dovecot.messageCount(u"alice"_s), 0, 10000);
        QVERIFY(p.rig.prompt.requests.isEmpty());
    }

    // The address first: a domain the program knows fills the server page
    // (all of it still editable); an unknown one leaves the page as it was.
    void wizardKnownProvider_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("server");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("security");
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("appPasswordHint");
        QTest::newRow("gmail.com")
            << u"ann.smith@gmail.com"_s
            << u"Gmail: its server and way of signing in are filled in on the next page."_s
            << u"pop.gmail.com"_s << 995 << int(Security::Tls) << u"RBXOAuth2"_s << u"Gmail"_s
            << u"ann.smith@gmail.com"_s << false;
        // The capital Y shows that the domain is compared without regard to case, while the user
        // name keeps the address as typed.
        QTest::newRow("yahoo: app password")
            << u"ann@Yahoo.com"_s
            << u"Yahoo: its server and way of signing in are filled in on the next page."_s
            << u"pop.mail.yahoo.com"_s << 995 << int(Security::Tls) << u"RBPlain"_s << QString()
            << u"ann@Yahoo.com"_s << true;
        // An unknown domain gives no note, and the server page keeps its defaults: port 110, no
        // security, plain login and empty fields.
        QTest::newRow("unknown domain")
            << u"ann@example.org"_s << QString() << QString() << 110 << int(Security::Plain)
            << u"RBPlain"_s << QString() << QString() << false;
        // The program knows the domain but has nothing to fill in. The page looks as it does for
        // an unknown one, and the note alone tells the user why.
        QTest::newRow("no POP3") << u"ann@icloud.com"_s
                                 << u"iCloud offers no POP3: the program cannot collect its mail."_s
                                 << QString() << 110 << int(Security::Plain) << u"RBPlain"_s
                                 << QString() << QString() << false;
    }
    void wizardKnownProvider()
    {
        QFETCH(QString, address);
        QFETCH(QString, note);
        QFETCH(QString, server);
        QFETCH(int, port);
        QFETCH(int, security);
        QFETCH(QString, way);
        QFETCH(QString, provider);
        QFETCH(QString, user);
        QFETCH(bool, appPasswordHint);
        Program p;
        QVERIFY(p.start({}));
        auto *wizard = p.open<TFormAddNewAccount>(MainCommand::AccountsNew);
        // Typed key by key, so the note and the account's name are updated at each step. They are
        // compared after the last character, and nothing of the half-typed address may be left.
        QTest::keyClicks(child<QLineEdit>(wizard, u"EEMailAddress"_s), address);
        QCOMPARE(child<QLabel>(wizard, u"LProviderNote"_s)->text(), note);
        // The address names the account until the user changes the name.
        QCOMPARE(child<QLineEdit>(wizard, u"EAccountName"_s)->text(), address);
        const bool readme = provider == u"Gmail"_s; // the README's pictures
        if (readme)
            QVERIFY(wizard->grab().save(shots() + u"/account-wizard-provider.png"_s));
        child<QPushButton>(wizard, u"BNext"_s)->click();
        QCOMPARE(wizard->page(), int(TFormAddNewAccount::ServerPage));
        if (readme) {
            QTest::qWait(50); // the window grows to the provider's rows
            QVERIFY(wizard->grab().save(shots() + u"/account-wizard-provider-filled.png"_s));
        }
        QCOMPARE(child<QLineEdit>(wizard, u"EServer"_s)->text(), server);
        QCOMPARE(child<QSpinBox>(wizard, u"EPort"_s)->value(), port);
        QCOMPARE(child<QComboBox>(wizard, u"CBSecurity"_s)->currentIndex(), security);
        QVERIFY(child<QRadioButton>(wizard, way)->isChecked());
        // Without an expected provider the choice in the box is not checked, since it has no
        // meaning for a plain login.
        if (!provider.isEmpty())
            QCOMPARE(child<QComboBox>(wizard, u"CBOAuthProvider"_s)->currentText(), provider);
        QCOMPARE(child<QLineEdit>(wizard, u"EUser"_s)->text(), user);
        auto *hint = child<QLabel>(wizard, u"LPasswordWay"_s);
        // isVisible is false for controls on a page that is not shown, so this check makes sense
        // only after Next.
        QCOMPARE(hint->isVisible(), appPasswordHint);
        if (appPasswordHint)
            QVERIFY(hint->text().contains(u"https://login.yahoo.com/"_s));
        // A provider that needs the user's own OAuth2 client says where to make one.
        auto *client = child<QLabel>(wizard, u"LOAuthClient"_s);
        QCOMPARE(client->isVisible(), provider == u"Gmail"_s);
        if (client->isVisible())
            QVERIFY(client->text().contains(u"https://console.cloud.google.com/"_s));
        // Still editable.
        child<QLineEdit>(wizard, u"EServer"_s)->setText(u"pop.example.org"_s);
        child<QLineEdit>(wizard, u"EUser"_s)->setText(u"ann"_s);
        // Every row ends with a plain login, so that finishing the wizard does not depend on the
        // provider's way of signing in.
        child<QRadioButton>(wizard, u"RBPlain"_s)->setChecked(true);
        child<QPushButton>(wizard, u"BNext"_s)->click();
        child<QPushButton>(wizard, u"BNext"_s)->click();
        QVERIFY(p.closed<TFormAddNewAccount>());
        QCOMPARE(p.accounts().Count(), 1);
        QCOMPARE(p.accounts().At(0).Settings.Server, QByteArray("pop.example.org"));
        QCOMPARE(p.accounts().At(0).Settings.AuthType, AuthType::UserPass);
        // Another server: no provider's line is trusted.
        QCOMPARE(p.accounts().At(0).Settings.AuthServIds, QByteArray());
    }

    // An account on a known provider's own server trusts the provider's
    // Authentication-Results line from the start.
    void wizardTrustsTheProvidersSenderChecks()
    {
        Program p;
        QVERIFY(p.start({}));
        auto *wizard = p.open<TFormAddNewAccount>(MainCommand::AccountsNew);
        QTest::keyClicks(child<QLineEdit>(wizard, u"EEMailAddress"_s), u"ann.smith@gmail.com"_s);
        child<QPushButton>(wizard, u"BNext"_s)->click();
        QCOMPARE(child<QLineEdit>(wizard, u"EServer"_s)->text(), u"pop.gmail.com"_s);
        // Avoids the sign-in. The server stays pop.gmail.com, and the trust hangs on the server,
        // not on the way of logging in; in wizardKnownProvider another server leaves the list
        // empty.
        child<QRadioButton>(wizard, u"RBPlain"_s)->setChecked(true);
        child<QPushButton>(wizard, u"BNext"_s)->click();
        child<QPushButton>(wizard, u"BNext"_s)->click();
        QVERIFY(p.closed<TFormAddNewAccount>());
        QCOMPARE(p.accounts().Count(), 1);
        QCOMPARE(p.accounts().At(0).Settings.AuthServIds, QByteArray("mx.google.com"));
    }

    // "Sign in..." in the wizard with the test's own provider standing in for
    // Gmail (its endpoints in OAuth2.ini); the client id typed in the dialog
    // goes to OAuth2.ini. A sign-in that fails or is cancelled leaves the
    // stored tokens as they were.
    void wizardSignIn_data()
    {
        // The ending decides three things below: which client id is typed, whether the browser
        // follows the address, and what must have become of the tokens.
        QTest::addColumn<QString>("ending");
        QTest::newRow("signed in") << u"signed in"_s;
        QTest::newRow("refused") << u"refused"_s;
        QTest::newRow("cancelled") << u"cancelled"_s;
    }
    void wizardSignIn()
    {
        QFETCH(QString, ending);
        OAuthServer provider;
        if (!provider.error().isEmpty())
            QSKIP(qPrintable(provider.error()));
        QVERIFY(provider.configure(u"user"_s, "ann"));
        Program p;
        SignInRig rig(p, provider);
        QVERIFY(p.start({}));
        const QString tokenFile = p.rig.home() + u"/OAuth2Tokens.json"_s;
        QVERIFY(rig.storeOldTokens(tokenFile));
        QFile before(tokenFile);
        QVERIFY(before.open(QIODevice::ReadOnly));
        // The token file as bytes. Comparing bytes at the end also catches a file that was
        // rewritten with the same tokens in another form.
        const QByteArray stored = before.readAll();
        before.close();

        auto *wizard = p.open<TFormAddNewAccount>(MainCommand::AccountsNew);
        QTest::keyClicks(child<QLineEdit>(wizard, u"EEMailAddress"_s), u"ann@gmail.com"_s);
        child<QPushButton>(wizard, u"BNext"_s)->click();
        QCOMPARE(child<QComboBox>(wizard, u"CBOAuthProvider"_s)->currentText(), u"Gmail"_s);
        child<QLineEdit>(wizard, u"EUser"_s)->setText(u"ann"_s);
        auto *status = child<QLabel>(wizard, u"LSignInStatus"_s);
        auto *button = child<QPushButton>(wizard, u"BSignIn"_s);
        // Without a client id there is nothing to sign in with yet.
        button->click();
        QCOMPARE(status->text(), u"Enter the client id of your OAuth2 client for Gmail first."_s);
        // Without a client id the browser must not even open; the message alone tells the user
        // what to do.
        QCOMPARE(rig.opened.size(), 0);
        // The local provider accepts quorvel-test and turns someone-else away, which makes the
        // refused case.
        child<QLineEdit>(wizard, u"EOAuthClientId"_s)
            ->setText(ending == u"refused"_s ? u"someone-else"_s : u"quorvel-test"_s);
        // Another server keeps what was typed for the provider's client.
        child<QLineEdit>(wizard, u"EServer"_s)->setText(u"pop2.gmail.com"_s);
        // In the cancelled case nobody answers the address, so the sign-in is still waiting when
        // the button is clicked again.
        rig.follow = ending != u"cancelled"_s;
        button->click();
        QTRY_COMPARE(rig.opened.size(), 1);
        QVERIFY(status->text().startsWith(u"Waiting for the browser: sign in with Gmail"_s));
        // The same button cancels while a sign-in runs and gets its old caption back afterwards,
        // in whatever way it ended.
        QCOMPARE(button->text(), u"Cancel sign-in"_s);
        if (ending == u"cancelled"_s) {
            QTest::qWait(50); // the window grows to the new lines
            QVERIFY(wizard->grab().save(shots() + u"/account-wizard-signin.png"_s));
            button->click();
            QCOMPARE(status->text(), u"Sign-in cancelled. The stored tokens are unchanged."_s);
            // The loopback port is closed: the provider's redirect finds nobody.
            rig.visit(rig.opened.first());
            // Gives the late redirect time to arrive. If the port were still open, the count of
            // codes and the token file checked below would show it.
            QTest::qWait(300);
        } else if (ending == u"refused"_s) {
            // The reason in the middle comes from the provider and is left open; the beginning and
            // the promise about the tokens are fixed.
            QTRY_VERIFY(status->text().startsWith(u"Sign-in failed: "_s));
            QVERIFY(status->text().endsWith(u"The stored tokens are unchanged."_s));
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(status->text(),
                                      u"Signed in; the tokens are kept in "_s + tokenFile + u"."_s,
                                      15000);
        }
        QCOMPARE(button->text(), u"Sign &in..."_s);
        // The provider has seen one code after a completed sign-in and none in the other two
        // cases, so those ended before tokens were asked for.
        QCOMPARE(provider.count(u"code"_s), ending == u"signed in"_s ? 1 : 0);
        QFile after(tokenFile);
        QVERIFY(after.open(QIODevice::ReadOnly));
        if (ending == u"signed in"_s)
            QVERIFY(after.readAll() != stored);
        else
            QCOMPARE(after.readAll(), stored);
        // The client id is kept with the provider, owner-only.
        IniFile ini(p.rig.home() + u"/OAuth2.ini"_s);
        // The wizard is still open here: the id is stored when the sign-in starts, and a refusal
        // or a cancel does not take it out again.
        QCOMPARE(ini.readString("Gmail", "ClientId"),
                 ending == u"refused"_s ? QByteArray("someone-else") : QByteArray("quorvel-test"));
        // The mask covers the read, write and execute bits of the group and of others. All of them
        // must be clear, because the file can hold the details of the user's client.
        QCOMPARE(QFile::permissions(ini.path()) & 0x0077, QFileDevice::Permissions());
        wizard->reject();
        QVERIFY(p.closed<TFormAddNewAccount>());
    }

    // A client id that can't be stored keeps the wizard on its page with the
    // reason; the OAuth2.ini that could not be read is left as it is.
    void wizardClientNotStored()
    {
        Program p;
        const QString ini = p.rig.home() + u"/OAuth2.ini"_s;
        // Makes a folder where the file should be. Opening it as a file fails for every user,
        // whereas taken-away permissions would not stop root.
        QVERIFY(QDir().mkpath(ini));
        QVERIFY(p.start({}));
        auto *wizard = p.open<TFormAddNewAccount>(MainCommand::AccountsNew);
        QTest::keyClicks(child<QLineEdit>(wizard, u"EEMailAddress"_s), u"ann@gmail.com"_s);
        child<QPushButton>(wizard, u"BNext"_s)->click();
        // A new client id has to be stored when the page is left, and this is the step that fails.
        child<QLineEdit>(wizard, u"EOAuthClientId"_s)->setText(u"my-client"_s);
        child<QPushButton>(wizard, u"BNext"_s)->click();
        QCOMPARE(p.lastError(), u"The client id could not be stored: "_s + ini +
                                    u": cannot be read, so it is not written over"_s);
        QCOMPARE(wizard->page(), int(TFormAddNewAccount::ServerPage));
        // The folder is still there, so nothing was put in its place.
        QVERIFY(QFileInfo(ini).isDir());
        wizard->reject();
        QVERIFY(p.closed<TFormAddNewAccount>());
        QCOMPARE(p.accounts().Count(), 0);
    }

    // The account settings sign an OAuth2 account in the same way; the
    // tokens are kept under the account's provider and user, where a check
    // looks for them.
    void settingsSignIn()
    {
        OAuthServer provider;
        if (!provider.error().isEmpty())
            QSKIP(qPrintable(provider.error()));
        QVERIFY(provider.configure(u"user"_s, "ann"));
        Program p;
        SignInRig rig(p, provider);
        rig.follow = true;
        QString why;
        // Comes after SignInRig, whose constructor writes OAuth2.ini from scratch, and before the
        // start. The stored id has to appear in the dialog without being typed.
        QVERIFY2(MailProviders::saveClient(p.rig.home() + u"/OAuth2.ini"_s, u"Gmail"_s,
                                           u"quorvel-test"_s, QString(), &why),
                 qPrintable(why));
        QVERIFY(p.start({"Home"}));
        // Turns Home into an OAuth2 account in the running program. The dialog reads these
        // settings when it opens, so they must be set before the command runs.
        AccountSettings &account = p.accounts().At(0).Settings;
        account.AuthType = AuthType::XOAuth2;
        account.OAuthProvider = "Gmail";
        account.Security = Security::Tls;
        account.User = "ann";
        auto *d = p.open<TFormExternalServerInfo>(MainCommand::AccountSettings);
        QCOMPARE(child<QLineEdit>(d, u"EOAuthClientId"_s)->text(), u"quorvel-test"_s);
        child<QPushButton>(d, u"BSignIn"_s)->click();
        const QString tokenFile = p.rig.home() + u"/OAuth2Tokens.json"_s;
        QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(d, u"LSignInStatus"_s)->text(),
                                  u"Signed in; the tokens are kept in "_s + tokenFile + u"."_s,
                                  15000);
        // Cancelling the settings does not undo the sign-in: the tokens were stored when it
        // succeeded, and they are read back below.
        d->reject();
        QVERIFY(p.closed<TFormExternalServerInfo>());
        Logs logs;
        // A second store on the same file shows that the tokens are on disk and not just in the
        // program's memory.
        OAuthTokenStore store(tokenFile, logs, false);
        std::optional<OAuthTokens> got;
        // The key is the provider and the user with a slash between. The callback has to run
        // before read() returns, because got is checked on the next line.
        store.read(u"Gmail/ann"_s,
                   [&got](const std::optional<OAuthTokens> &t, const QString &) { got = t; });
        QVERIFY(got.has_value());
        QVERIFY(got->accessToken.startsWith("at-"));
        QVERIFY(got->refreshToken.startsWith("rt-"));
    }

    // "A new Gmail account can be made, signed in and checked from the windows
    // alone": the wizard, Sign in, Finish, Get mail; Dovecot takes the token
    // with XOAUTH2 after asking the test's provider about it.
    void gmailAccountFromTheWindowsAlone()
    {
        if (!DovecotFixture::isInstalled())
            QSKIP(qPrintable(DovecotFixture::notInstalledReason()));
        if (!QSslSocket::supportsSsl() || QStandardPaths::findExecutable(u"openssl"_s).isEmpty())
            QSKIP("needs TLS and openssl");
        OAuthServer provider;
        if (!provider.error().isEmpty())
            QSKIP(qPrintable(provider.error()));
        // The provider gives its tokens to alice, and alice is also the owner of the mailbox, so
        // the token and the login name belong together.
        QVERIFY(provider.configure(u"user"_s, "alice"));
        QTemporaryDir pki;
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(u"openssl"_s,
                      {u"req"_s, u"-x509"_s, u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s,
                       u"ec_paramgen_curve:prime256v1"_s, u"-nodes"_s, u"-keyout"_s,
                       pki.filePath(u"server.key"_s), u"-out"_s, pki.filePath(u"server.pem"_s),
                       u"-days"_s, u"2"_s, u"-subj"_s, u"/CN=127.0.0.1"_s});
        QVERIFY(openssl.waitForFinished(60000) && openssl.exitCode() == 0);
        DovecotFixture dovecot;
        // Gives alice a mailbox. The password plays no part, since the login is made with a token.
        dovecot.addUser(u"alice"_s, u"not-used"_s);
        dovecot.setTls(pki.filePath(u"server.pem"_s), pki.filePath(u"server.key"_s));
        // Dovecot asks this address whether a token is valid. The provider counts those requests,
        // and the count at the end proves that the token was really checked.
        dovecot.setOAuth2(provider.url(u"/introspect"_s).toString());
        QVERIFY(dovecot.deliver(u"alice"_s, "From: Bob <bob@example.com>\r\nTo: alice\r\n"
                                            "Subject: Signed in\r\n\r\nHello.\r\n"));
        QString error;
        QVERIFY2(dovecot.start(&error), qPrintable(error));

        Program p;
        p.rig.setOnline(true);
        SignInRig rig(p, provider);
        rig.follow = true;
        QVERIFY(p.start({}));
        TFormMain &w = p.window();
        auto *wizard = p.open<TFormAddNewAccount>(MainCommand::AccountsNew);
        QTest::keyClicks(child<QLineEdit>(wizard, u"EEMailAddress"_s), u"alice@gmail.com"_s);
        child<QPushButton>(wizard, u"BNext"_s)->click();
        // The address alone has chosen XOAUTH2; the test does not touch the radio buttons.
        QVERIFY(child<QRadioButton>(wizard, u"RBXOAuth2"_s)->isChecked());
        // The stand-ins for Gmail's server and for the user's account there.
        child<QLineEdit>(wizard, u"EServer"_s)->setText(dovecot.host());
        child<QSpinBox>(wizard, u"EPort"_s)->setValue(dovecot.pop3sPort());
        // No authority vouches for the self-signed certificate, so with the check left on the
        // connection would fail.
        child<QCheckBox>(wizard, u"CBVerifyCertificate"_s)->setChecked(false);
        child<QLineEdit>(wizard, u"EUser"_s)->setText(u"alice"_s);
        child<QLineEdit>(wizard, u"EOAuthClientId"_s)->setText(u"quorvel-test"_s);
        child<QPushButton>(wizard, u"BSignIn"_s)->click();
        auto *status = child<QLabel>(wizard, u"LSignInStatus"_s);
        // Compares the beginning only, since the rest of the text names the place where the tokens
        // are kept. The wizard goes on after this, so the first check of the mail finds them.
        QTRY_VERIFY_WITH_TIMEOUT(status->text().startsWith(u"Signed in;"_s), 15000);
        child<QPushButton>(wizard, u"BNext"_s)->click();
        QCOMPARE(wizard->page(), int(TFormAddNewAccount::SettingsPage));
        child<QPushButton>(wizard, u"BNext"_s)->click();
        QVERIFY(p.closed<TFormAddNewAccount>());
        QCOMPARE(p.accounts().Count(), 1);
        QCOMPARE(p.accounts().At(0).Settings.OAuthProvider, QByteArray("Gmail"));

        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTest::keyClick(&w, Qt::Key_F2);
        const auto events = [&dovecot, &p] {
            return (p.accounts().At(0).EventList.join('\n') + '\n' + dovecot.logText().toUtf8());
        };
        QTRY_VERIFY2_WITH_TIMEOUT(w.tree()->topLevelItem(0)->child(0)->text(0) == u"Inbox (1)"_s,
                                  events().constData(), 20000);
        // At least one request is asked for, not exactly one: how often the server asks about a
        // token is its own affair.
        QVERIFY(provider.count(u"introspect"_s) >= 1);
        QVERIFY(p.rig.prompt.requests.isEmpty());
    }

    // For the README: the wizard's server page, password masked; and the
    // settings dialog's server tab.
    void screenshots()
    {
        Program p;
        QVERIFY(writeProviders(p.rig.home()));
        QVERIFY(p.start({"Home"}));
        auto *wizard = p.open<TFormAddNewAccount>(MainCommand::AccountsNew);
        child<QLineEdit>(wizard, u"EAccountName"_s)->setText(u"Work"_s);
        wizard->goNext();
        child<QLineEdit>(wizard, u"EServer"_s)->setText(u"pop.example.com"_s);
        child<QComboBox>(wizard, u"CBSecurity"_s)->setCurrentIndex(int(Security::Tls));
        child<QLineEdit>(wizard, u"EUser"_s)->setText(u"ann.smith"_s);
        child<QLineEdit>(wizard, u"EPassword"_s)->setText(u"correct horse"_s);
        child<QLineEdit>(wizard, u"EConfirm"_s)->setText(u"correct horse"_s);
        // Checked before the picture is taken, so that a wizard that stopped early does not leave
        // a wrong page in the README.
        QCOMPARE(wizard->page(), int(TFormAddNewAccount::ServerPage));
        QVERIFY(wizard->grab().save(shots() + u"/account-wizard-server.png"_s));
        wizard->reject();
        QVERIFY(p.closed<TFormAddNewAccount>());

        auto *d = p.open<TFormExternalServerInfo>(MainCommand::AccountSettings);
        // The tabs are chosen by number: 1 the server, 4 the trusted names, 2 the mail kept on the
        // server. A tab put in front shifts the numbers, and the pictures would show other pages
        // without a failure.
        d->findChild<QTabWidget *>(u"PageControl"_s)->setCurrentIndex(1);
        QVERIFY(d->grab().save(shots() + u"/account-settings-server.png"_s));
        child<QComboBox>(d, u"CBSecurity"_s)->setCurrentIndex(int(Security::Tls));
        child<QRadioButton>(d, u"RBXOAuth2"_s)->setChecked(true);
        // The rows OAuth2 shows are laid out.
        QTest::qWait(50);
        QVERIFY(d->grab().save(shots() + u"/account-settings-oauth2.png"_s));
        d->findChild<QTabWidget *>(u"PageControl"_s)->setCurrentIndex(4);
        child<QLineEdit>(d, u"EAuthServIds"_s)->setText(u"mx.provider.example"_s);
        QVERIFY(d->grab().save(shots() + u"/account-settings-advanced.png"_s));
        d->findChild<QTabWidget *>(u"PageControl"_s)->setCurrentIndex(2);
        child<QRadioButton>(d, u"RBMessLeaveDays"_s)->setChecked(true);
        // A server that has UIDL but deletes after 3 days. This makes the note longer, which is
        // why the layout is brought up to date before the next picture.
        d->setServerFacts(false, 3);
        QCoreApplication::processEvents(); // the layout takes the longer note
        QVERIFY(d->grab().save(shots() + u"/account-settings-keep.png"_s));
        d->reject();
        QVERIFY(p.closed<TFormExternalServerInfo>());
        // The delete command works on the account shown, so one has to be shown first.
        p.window().showPosition({0, ViewPart::Account});
        auto *del = p.open<TFormDeleteAccount>(MainCommand::AccountsDelete);
        QVERIFY(del->grab().save(shots() + u"/account-delete.png"_s));
        del->reject();
    }

    // The last page: a new account is checked every 15 minutes and at
    // start-up unless the user says otherwise; "Yes" says it opens the settings.
    void wizardChecking_data()
    {
        QTest::addColumn<bool>("keep");
        QTest::newRow("as offered") << true;
        QTest::newRow("manual only") << false;
    }
    void wizardChecking()
    {
        QFETCH(bool, keep);
        Program p;
        QVERIFY(p.start({}));
        // No account: the grid's place says what to do, its button opens the wizard.
        auto *guide = child<QWidget>(&p.window(), u"PanelNoAccounts"_s);
        // The guide and the tree take turns: the guide shows while there is no account, and the
        // end of the test checks that they have changed places.
        QVERIFY(guide->isVisible());
        QVERIFY(!p.window().tree()->isVisible());
        QCOMPARE(child<QPushButton>(guide, u"BAddAccount"_s)->text(), u"Add account..."_s);
        child<QPushButton>(guide, u"BAddAccount"_s)->click();
        // Not opened through Program::open, which would trigger the menu command and leave the
        // button untested. The search runs once, so the wizard must exist when click() returns;
        // the retry on the next line covers its visibility.
        auto *wizard = p.window().findChild<TFormAddNewAccount *>();
        QTRY_VERIFY(wizard && wizard->isVisible());
        child<QLineEdit>(wizard, u"EAccountName"_s)->setText(u"Home"_s);
        wizard->goNext();
        child<QLineEdit>(wizard, u"EServer"_s)->setText(u"pop.example.com"_s);
        child<QLineEdit>(wizard, u"EUser"_s)->setText(u"ann"_s);
        wizard->goNext();
        QCOMPARE(wizard->page(), int(TFormAddNewAccount::SettingsPage));
        auto *period = child<QCheckBox>(wizard, u"CBPeriod"_s);
        auto *interval = child<QTimeEdit>(wizard, u"TEInterval"_s);
        auto *startup = child<QCheckBox>(wizard, u"CBStartup"_s);
        // Regular checking and the check at start-up are both on before the user touches anything,
        // so passing through the wizard gives an account that gets its mail by itself.
        QVERIFY(period->isChecked() && startup->isChecked());
        QCOMPARE(interval->time(), QTime(0, 15, 0));
        QCOMPARE(child<QRadioButton>(wizard, u"RBYes"_s)->text(),
                 u"Yes, open the account settings"_s);
        if (keep) {
            QVERIFY(wizard->grab().save(shots() + u"/account-wizard-checking.png"_s));
        } else {
            // Without regular checking the interval is greyed but keeps its 15 minutes, and these
            // are saved in both rows.
            period->setChecked(false);
            QVERIFY(!interval->isEnabled());
            startup->setChecked(false);
        }
        child<QPushButton>(wizard, u"BNext"_s)->click();
        QVERIFY(p.closed<TFormAddNewAccount>());
        QCOMPARE(p.accounts().Count(), 1);
        const AccountSettings &a = p.accounts().At(0).Settings;
        QCOMPARE(a.Period, keep);
        QCOMPARE(a.Startup, keep);
        QCOMPARE(a.Interval, QTime(0, 15, 0));
        QVERIFY(!guide->isVisible());
        QVERIFY(p.window().tree()->isVisible());
    }

    // A caption with a mnemonic ("Account &directory") leads somewhere: the
    // "&" is shown as an underline, never as itself.
    void mnemonicCaptionsHaveBuddies()
    {
        // Collects the captions of all windows before the one check at the end, so a single run
        // names every label that has to be mended.
        QStringList literal;
        for (const WindowFactory &f : AllWindows()) {
            // The window lives for one round of the loop. It is not shown, since the labels and
            // their buddies are set when it is made.
            std::unique_ptr<QWidget> w = f.make();
            for (QLabel *l : w->findChildren<QLabel *>()) {
                QString text = l->text();
                // A doubled ampersand is the way to write a real one and shows as "&". Taken out
                // first, it cannot be mistaken for a mnemonic: "Drag && drop" has none, "Account
                // &directory" has one.
                text.remove(u"&&"_s);
                // In rich text an ampersand starts an entity, so such labels are passed over. A
                // label needs a buddy for Qt to underline the letter and move the focus to the
                // control.
                if (l->textFormat() != Qt::RichText && text.contains(u'&') && !l->buddy())
                    literal.append(QLatin1String(f.className) + u'.' + l->objectName() + u" \""_s +
                                   l->text() + u'"');
            }
        }
        QVERIFY2(literal.isEmpty(), qPrintable(literal.join(u", "_s)));
    }
};

// Widgets need a QApplication, which this macro makes. The moc file is included behind it because
// the classes with Q_OBJECT, SignInRig among them, are defined in this source file and not in a
// header.
QTEST_MAIN(TestAccountDialogs)
#include "tst_accountdialogs.moc"
