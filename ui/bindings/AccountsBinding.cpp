// SPDX-License-Identifier: GPL-3.0-or-later
#include "AccountsBinding.h"

#include "AccountConfig.h"
#include "Charset.h"
#include "ExternalServersClass.h"
#include "GlobalSettings.h"
#include "Runtime.h"
#include "TFormAccountsIndex.h"
#include "TFormAddNewAccount.h"
#include "TFormDeleteAccount.h"
#include "TFormExternalServerInfo.h"
#include "TFormMain.h"
#include "Translation.h"
#include "UserPrompt.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTimer>

namespace {

// The dialogs are open while the account list may change under them (a
// second copy's command, a plug-in): accounts are followed by their record.
int indexOf(const ExternalServersClass &accounts, const ServerInfo *account)
{
    // Compares addresses and never reads through the pointer, so a record that has left the list,
    // or null, simply gives -1. This relies on a record keeping its address while the list around
    // it changes.
    for (int i = 0; i < accounts.Count(); ++i) {
        if (&accounts.At(i) == account)
            return i;
    }
    return -1;
}

QString nameOf(const ServerInfo &account)
{
    return Charset::fromWin1251(account.Settings.Name);
}

// Carries out the four account commands. The dialogs are opened without waiting, so each method
// returns while its dialog is still up and the real work happens in the accepted handler. Those
// handlers capture this, so the object has to outlive the open dialogs; BindAccountCommands keeps
// it alive through the action connections.
class AccountCommands
{
public:
    AccountCommands(Runtime &runtime, TFormMain &window)
        : m_runtime(runtime), m_window(window), m_accounts(runtime.engine().accounts())
    {
    }

    void newAccount();
    void deleteAccount();
    void changeIndex();
    void settings(int index);

private:
    void saveAll() { m_runtime.settingsManager().writeAll(); }

    Runtime &m_runtime;
    TFormMain &m_window;
    ExternalServersClass &m_accounts;
};

void AccountCommands::newAccount()
{
    auto *wizard =
        new TFormAddNewAccount(m_accounts, m_runtime.paths().mailDataDir(),
                               m_runtime.paths().homeDir, m_runtime.engine().logs(), &m_window);
    // The deletion is deferred to the event loop, so the accepted handler can still read the
    // wizard's settings.
    wizard->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(wizard, &QDialog::accepted, &m_window, [this, wizard] {
        const AccountSettings s = wizard->settings();
        // The directories come first: if they cannot be made, the account list is still untouched
        // and there is nothing to undo.
        if (!ExternalServersClass::CreateAccountDirectories(s.Directory)) {
            UserPrompt::error(Tr("FormMain", "Error"),
                              Tr("FormMain", "The account directory %1 could not be created.")
                                  .arg(QDir::toNativeSeparators(s.Directory)));
            return;
        }
        const int index = m_accounts.CreateAccount(s);
        // CreateAccount returns just an index, so a failed write is noticed by looking for the
        // file. The account stays in the list even then; the user is told and the remaining steps
        // go on.
        if (!QFile::exists(AccountConfigPath(s.Directory))) {
            UserPrompt::error(Tr("FormMain", "Error"),
                              Tr("FormMain", "The settings of account \"%1\" could not be "
                                             "written to %2.")
                                  .arg(Charset::fromWin1251(s.Name),
                                       QDir::toNativeSeparators(AccountConfigPath(s.Directory))));
        }
        m_window.showPosition({index, ViewPart::Account});
        saveAll();
        // When the wizard asks for it, the settings dialog opens straight away on the account just
        // made.
        if (wizard->checkSettingsNow())
            settings(index);
    });
    wizard->open();
}

void AccountCommands::settings(int index)
{
    // Covers the command being triggered while no account is shown.
    if (!m_accounts.IsValidIndex(index))
        return;
    const ServerInfo *account = &m_accounts.At(index);
    auto *dialog =
        new TFormExternalServerInfo(m_accounts, account->Settings, m_runtime.paths().homeDir,
                                    m_runtime.engine().logs(), &m_window);
    dialog->setServerFacts(account->KeepWithoutUidl, account->ServerExpireDays);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The toolbar's settings button stays down while the dialog is open.
    QPointer<QAction> command = m_window.command(MainCommand::AccountSettings);
    // If the dialog is closed within these 10 ms, finished has already reset the button, and
    // pressing it now would leave it down for good. Hence the isVisible test; with the dialog as
    // context, the timer is also dropped once the dialog is deleted.
    QTimer::singleShot(10, dialog, [dialog, command] {
        if (command && dialog->isVisible()) {
            command->setCheckable(true);
            command->setChecked(true);
        }
    });
    QObject::connect(dialog, &QDialog::finished, &m_window, [command] {
        if (command) {
            // Unchecked while still checkable, the reverse of how it was pressed.
            command->setChecked(false);
            command->setCheckable(false);
        }
    });
    QObject::connect(dialog, &QDialog::accepted, &m_window, [this, dialog, account] {
        // The index is looked up again because accounts may have been added, removed or moved
        // while the dialog was open. If this one is gone, the edits are dropped.
        const int i = indexOf(m_accounts, account);
        if (i < 0)
            return;
        // Has to be read before ChangeAccount, which rebuilds the tree.
        const TreePosition shown = m_window.shown();
        const bool saved = m_accounts.ChangeAccount(i, dialog->settings());
        // The tree was rebuilt with the new name: back to where the user was.
        if (m_accounts.IsValidIndex(shown.account))
            m_window.showPosition(shown);
        m_window.refreshMessageList();
        saveAll();
        m_runtime.refreshStatus();
        if (!saved) {
            UserPrompt::error(
                Tr("FormMain", "Error"),
                Tr("FormMain", "The settings of account \"%1\" could not be written to %2.")
                    .arg(nameOf(*account),
                         QDir::toNativeSeparators(AccountConfigPath(account->Settings.Directory))));
        }
    });
    dialog->open();
}

void AccountCommands::deleteAccount()
{
    const int index = m_window.shown().account;
    if (!m_accounts.IsValidIndex(index))
        return;
    const ServerInfo *account = &m_accounts.At(index);
    // Looks for another account that uses the same directory. Its name goes to the dialog; an
    // empty string means there is none.
    const int sharing = m_accounts.DirectoryUser(account->Settings.Directory, index);
    auto *dialog = new TFormDeleteAccount(nameOf(*account), account->Settings.Directory,
                                          sharing >= 0 ? nameOf(m_accounts.At(sharing)) : QString(),
                                          &m_window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QDialog::accepted, &m_window, [this, dialog, account] {
        const int i = indexOf(m_accounts, account);
        if (i < 0)
            return;
        const bool files = dialog->deleteFiles();
        // TreeExpanded holds one flag per account in list order, so the flag at i has to go with
        // the account: deleting account 1 from true, false, true leaves true, true. The list may
        // be shorter than the account list, and then there is nothing to remove. The copy allows
        // the flags to be put back if the deletion is refused.
        QList<bool> &expanded = m_runtime.engine().settings().TreeExpanded;
        const QList<bool> expandedBefore = expanded;
        if (i < expanded.size())
            expanded.removeAt(i);
        // On refusal the account is still in the list, so its record can be read for the message,
        // and nothing is saved.
        if (!m_accounts.DeleteAccount(i, files)) {
            expanded = expandedBefore;
            UserPrompt::error(
                Tr("FormMain", "Error"),
                Tr("FormMain", "The files of account \"%1\" are not deleted: "
                               "another account uses the directory %2.")
                    .arg(nameOf(*account), QDir::toNativeSeparators(account->Settings.Directory)));
            return;
        }
        saveAll();
    });
    dialog->open();
}

void AccountCommands::changeIndex()
{
    // With fewer than two accounts there is no order to change.
    if (m_accounts.Count() < 2)
        return;
    QStringList names;
    // Runs parallel to names: records[i] is the account shown as names[i]. The handler gets its
    // own copy, as this function has returned by the time OK is pressed.
    std::vector<const ServerInfo *> records;
    for (int i = 0; i < m_accounts.Count(); ++i) {
        names << nameOf(m_accounts.At(i));
        records.push_back(&m_accounts.At(i));
    }
    auto *dialog = new TFormAccountsIndex(names, &m_window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QDialog::accepted, &m_window, [this, dialog, records] {
        // The dialog's indexes hold only while the list is the one it showed.
        for (size_t i = 0; i < records.size(); ++i) {
            // One account out of place makes the numbers in order() point at the wrong records, so
            // the whole reordering is dropped.
            if (indexOf(m_accounts, records[i]) != int(i))
                return;
        }
        // Catches accounts appended at the end, which the loop cannot see: with three records and
        // a fourth account added, all three are still in place but the count is 4.
        if (m_accounts.Count() != int(records.size()))
            return;
        const QList<int> order = dialog->order();
        const TreePosition shown = m_window.shown();
        const ServerInfo *shownAccount =
            m_accounts.IsValidIndex(shown.account) ? &m_accounts.At(shown.account) : nullptr;
        QList<bool> &expanded = m_runtime.engine().settings().TreeExpanded;
        QList<bool> reordered;
        // order lists old indexes by new position, and an account without a flag counts as
        // expanded. With order 2, 0, 1 and flags true, false the result is true, true, false.
        for (int from : order)
            reordered.append(from < expanded.size() ? expanded[from] : true);
        const QList<bool> expandedBefore = expanded;
        expanded = reordered;
        // The flags are already in the new order when the list changes; if Reorder refuses, the
        // old ones come back.
        if (!m_accounts.Reorder(order)) {
            expanded = expandedBefore;
            return;
        }
        // Follows the shown account to its new index and keeps the same part selected. If no
        // account was shown, the pointer is null, indexOf gives -1 and the view is left alone.
        if (const int at = indexOf(m_accounts, shownAccount); at >= 0)
            m_window.showPosition({at, shown.part});
        saveAll();
    });
    dialog->open();
}

} // namespace

void BindAccountCommands(Runtime &runtime, TFormMain &window)
{
    // Shared by the four connections made below: each lambda holds a reference, so the object
    // lives as long as one of them does.
    auto commands = std::make_shared<AccountCommands>(runtime, window);
    const auto bind = [&window, commands](MainCommand name, auto run) {
        QAction *a = window.command(name);
        QObject::connect(a, &QAction::triggered, &window, [commands, run] { run(*commands); });
        window.showCommand(name);
    };
    bind(MainCommand::AccountsNew, [](AccountCommands &c) { c.newAccount(); });
    bind(MainCommand::AccountsDelete, [](AccountCommands &c) { c.deleteAccount(); });
    bind(MainCommand::AccountsChangeIndex, [](AccountCommands &c) { c.changeIndex(); });
    // The shown account is read when the command is triggered, not when it is bound.
    bind(MainCommand::AccountSettings,
         [&window](AccountCommands &c) { c.settings(window.shown().account); });
}
