// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The ordered account list. An account is named by its AccountId wherever it
// is held across time; its index here changes when accounts are removed or
// reordered. Main thread only.
#include "ServerInfo.h"

#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class IniFile;

class ExternalServersClass : public QObject
{
    Q_OBJECT
public:
    using RenameListener =
        std::function<void(const QByteArray &oldName, const QByteArray &newName)>;
    using AccountHook = std::function<void(ServerInfo &)>;

    ExternalServersClass() = default;
    ~ExternalServersClass() override;

    int Count() const { return int(m_accounts.size()); }
    bool NameExists(const QByteArray &name) const;
    int IndexOf(const QByteArray &name) const;
    bool IsValidIndex(int index) const { return index >= 0 && index < Count(); }
    ServerInfo &At(int index) { return *m_accounts.at(size_t(index)); }
    const ServerInfo &At(int index) const { return *m_accounts.at(size_t(index)); }
    // The account of an id; null when it was deleted (or never was).
    ServerInfo *find(AccountId id);
    const ServerInfo *find(AccountId id) const;
    // -1 when the account was deleted.
    int indexOf(AccountId id) const;
    // The id of the account at an index; the invalid id for no index.
    AccountId idOf(int index) const { return IsValidIndex(index) ? At(index).Id : AccountId(); }

    // Appends an account with the start values and the given settings and runs
    // the registration hook (binding of its stores). Returns the new index.
    int AddAccount(const AccountSettings &settings);
    void UpdateAccount(int index, const AccountSettings &settings);
    void RemoveAccount(int index);
    void ExchangeAccounts(int a, int b);
    // Takes exactly the given order (a permutation of the current indexes).
    bool Reorder(const QList<int> &newOrder);
    // Order by name, letter case ignored.
    QList<int> SortedByNameOrder() const;

    // Appends to the account's event list: time-stamped, cut into pieces of at
    // most 255 characters, trimmed to the event limit.
    void AddEvent(int index, const QByteArray &text);
    // The event lists' limit (the settings' MaxLog), asked at each event so
    // that a change in the log window or the configuration dialog holds at
    // once; none (nothing trimmed) until the runtime sets it.
    using EventLimit = std::function<std::optional<int>()>;
    void setEventLimit(EventLimit limit) { m_eventLimit = std::move(limit); }
    static QList<QByteArray> EventPieces(const QByteArray &line);

    // Filters and edit filters keep account names; they follow renames here.
    void addRenameListener(RenameListener listener);
    void PropagateAccountRename(const QByteArray &oldName, const QByteArray &newName);
    // Run when an account is registered (store binding) and before it is destroyed.
    // Several parts may hook in (the stores, the connector); each runs in the
    // order added. setRegisterHook/setReleaseHook replace all hooks of a kind.
    void addRegisterHook(AccountHook hook) { m_registerHooks.push_back(std::move(hook)); }
    void addReleaseHook(AccountHook hook) { m_releaseHooks.push_back(std::move(hook)); }
    void setRegisterHook(AccountHook hook) { m_registerHooks = {std::move(hook)}; }
    void setReleaseHook(AccountHook hook) { m_releaseHooks = {std::move(hook)}; }
    // Forgets every hook, rename listener and the event limit: whoever
    // installed them (a runtime) is going away, and the next one installs its
    // own.
    void clearHooks()
    {
        m_registerHooks.clear();
        m_releaseHooks.clear();
        m_renameListeners.clear();
        m_eventLimit = nullptr;
    }
    // Releases every account (program end): hooks run, records are destroyed.
    void RemoveAll();

    // Loads the accounts named by [Accounts] "0", "1", ... up to the first
    // missing or empty key; creates each directory with Inbox, Processing and
    // Server. A password that cannot be read is reported and left empty.
    void LoadFromSettings(const IniFile &ini);
    void WriteToSettings(IniFile &ini, int viewedBox, int viewedPart) const;

    // Model side of the account commands.
    int CreateAccount(const AccountSettings &settings);
    // Replaces every setting of an account but its directory (which stays
    // where its stores are), writes Account.cfg and carries a rename to the
    // filters. False when the index is unknown or Account.cfg could not be
    // written (the new settings are in force all the same).
    bool ChangeAccount(int index, const AccountSettings &settings);
    // Refuses (false, nothing done) to delete the files of a directory that
    // another account uses as well.
    bool DeleteAccount(int index, bool deleteFiles);
    // The account other than `except` that keeps its files in this directory;
    // -1 when none does.
    int DirectoryUser(const QString &directory, int except = -1) const;
    static QString DefaultDirectory(const QString &mailDataDir, const QByteArray &name);
    static bool CreateAccountDirectories(const QString &directory);
    // Deletes what the program made in an account directory: Account.cfg, the
    // bookkeeping files and the box folders with their lists and messages;
    // the directory itself only when nothing else is left in it. True when it
    // is gone.
    static bool DeleteAccountFiles(const QString &directory);
    // The names of what DeleteAccountFiles deletes.
    static const QStringList &AccountFileNames();
    static const QStringList &BoxFolderNames();
    // Empty when acceptable, else the error text of the account dialogs.
    QByteArray ValidateName(const QByteArray &name, const QByteArray *oldName = nullptr) const;

Q_SIGNALS:
    void accountsChanged();
    void eventAdded(int index, const QList<QByteArray> &pieces);
    // CreateAccount or ChangeAccount wrote the account's Account.cfg.
    void accountSaved(int index);
    // DeleteAccount took the account off the list (its secrets may go too).
    void accountDeleted(const AccountSettings &settings);

private:
    std::vector<std::unique_ptr<ServerInfo>> m_accounts;
    std::vector<RenameListener> m_renameListeners;
    std::vector<AccountHook> m_registerHooks;
    std::vector<AccountHook> m_releaseHooks;
    EventLimit m_eventLimit;
    quint32 m_lastId = 0; // this list never gives an id twice
};

// A filter's comma-separated account list after an account rename: an empty
// old name appends the new one (account created); an empty new name drops the
// old one (account deleted); otherwise entries equal to old become new.
QByteArray RenameInAccountList(const QByteArray &list, const QByteArray &oldName,
                               const QByteArray &newName);
