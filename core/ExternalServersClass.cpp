// SPDX-License-Identifier: GPL-3.0-or-later
#include "ExternalServersClass.h"

#include "AccountConfig.h"
#include "AppPaths.h"
#include "Charset.h"
#include "IniFile.h"
#include "Translation.h"
#include "UserPrompt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <algorithm>

namespace {
// Longest piece of an event line, in bytes; EventPieces does the cutting.
constexpr qsizetype kEventPiece = 255;
}

ExternalServersClass::~ExternalServersClass()
{
    // Whoever hooked in may be gone by now: the records just go (their stores
    // commit as they are destroyed).
    clearHooks();
    RemoveAll();
}

// Goes through RemoveAccount, so the release hooks run and accountsChanged is emitted once per
// account. Taking the last one each time leaves the indexes of the others unchanged.
void ExternalServersClass::RemoveAll()
{
    while (!m_accounts.empty())
        RemoveAccount(Count() - 1);
}

bool ExternalServersClass::NameExists(const QByteArray &name) const
{
    return IndexOf(name) >= 0;
}

// Names are turned into Unicode first, so that ignoring case also works for the non-ASCII letters
// of Windows-1251. Gives the first match, or -1.
int ExternalServersClass::IndexOf(const QByteArray &name) const
{
    const QString wanted = Charset::fromWin1251(name);
    for (int i = 0; i < Count(); ++i) {
        if (Charset::fromWin1251(At(i).Settings.Name).compare(wanted, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// The pointer survives adding and reordering, as the list holds each record through a unique_ptr,
// but it dies with RemoveAccount. Whoever needs the account later should keep the id and look it
// up again.
ServerInfo *ExternalServersClass::find(AccountId id)
{
    const int index = indexOf(id);
    return index < 0 ? nullptr : m_accounts[size_t(index)].get();
}

const ServerInfo *ExternalServersClass::find(AccountId id) const
{
    const int index = indexOf(id);
    return index < 0 ? nullptr : m_accounts[size_t(index)].get();
}

// An id of 0 matches nothing. The index found holds only until the list next changes.
int ExternalServersClass::indexOf(AccountId id) const
{
    if (!id.isValid())
        return -1;
    for (int i = 0; i < Count(); ++i) {
        if (m_accounts[size_t(i)]->Id == id)
            return i;
    }
    return -1;
}

// Adds to the list in memory only; CreateAccount also makes the folders and the file. The id comes
// from a counter that only goes up here, so the id of a removed account isn't handed out again.
// The register hooks see the account already listed with its id, and run before accountsChanged
// reaches the listeners.
int ExternalServersClass::AddAccount(const AccountSettings &settings)
{
    m_accounts.push_back(std::make_unique<ServerInfo>(settings));
    m_accounts.back()->Id = AccountId(++m_lastId);
    for (const auto &hook : m_registerHooks)
        hook(*m_accounts.back());
    Q_EMIT accountsChanged();
    return Count() - 1;
}

// Replaces the settings of a listed account in memory; ChangeAccount adds the saving and the
// rename. An invalid index is ignored without a signal.
void ExternalServersClass::UpdateAccount(int index, const AccountSettings &settings)
{
    if (!IsValidIndex(index))
        return;
    ServerInfo &a = At(index);
    // New credentials are worth a try: the refusal was about the old ones.
    const AccountSettings &old = a.Settings;
    if (old.User != settings.User || old.Password != settings.Password ||
        old.AuthType != settings.AuthType || old.Server != settings.Server ||
        old.Port != settings.Port || old.OAuthProvider != settings.OAuthProvider) {
        // A new LoginWait drops what the failed logins left behind; only the two fields copied
        // below are carried over.
        LoginWait fresh;
        // What the server said of itself still holds.
        fresh.loginDelaySecs = a.Wait.loginDelaySecs;
        fresh.lastLogin = a.Wait.lastLogin;
        a.Wait = fresh;
    }
    // "old" refers to this same object, so the comparison above has to be finished before this
    // assignment.
    a.Settings = settings;
    Q_EMIT accountsChanged();
}

// The release hooks run while the record is still in the list and whole; erasing it then destroys
// the ServerInfo. Accounts behind it move down by one, so indexes held elsewhere are stale once
// accountsChanged is emitted.
void ExternalServersClass::RemoveAccount(int index)
{
    if (!IsValidIndex(index))
        return;
    for (const auto &hook : m_releaseHooks)
        hook(At(index));
    m_accounts.erase(m_accounts.begin() + index);
    Q_EMIT accountsChanged();
}

void ExternalServersClass::ExchangeAccounts(int a, int b)
{
    if (!IsValidIndex(a) || !IsValidIndex(b) || a == b)
        return;
    // Only the pointers change places: the records, their ids and the pointers given out by find()
    // stay good.
    std::swap(m_accounts[size_t(a)], m_accounts[size_t(b)]);
    Q_EMIT accountsChanged();
}

// newOrder holds, for each new place, the old index of the account to put there: {2, 0, 1} turns
// A, B, C into C, A, B. Anything but a full permutation is refused, with the list untouched and no
// signal.
bool ExternalServersClass::Reorder(const QList<int> &newOrder)
{
    if (newOrder.size() != Count())
        return false;
    QList<int> check = newOrder;
    // Sorted, a permutation reads 0, 1, 2 and so on; {0, 0, 2} fails at the second place. This
    // must precede the moving: an index named twice would move out the same record twice and leave
    // a null pointer in the list.
    std::sort(check.begin(), check.end());
    for (int i = 0; i < check.size(); ++i) {
        if (check[i] != i)
            return false;
    }
    std::vector<std::unique_ptr<ServerInfo>> next;
    for (int i : newOrder)
        next.push_back(std::move(m_accounts[size_t(i)]));
    m_accounts = std::move(next);
    Q_EMIT accountsChanged();
    return true;
}

// Only works out the order, in the form Reorder takes. The sort is stable, so names equal but for
// case keep their present order.
QList<int> ExternalServersClass::SortedByNameOrder() const
{
    QList<int> order;
    for (int i = 0; i < Count(); ++i)
        order.append(i);
    std::stable_sort(order.begin(), order.end(), [this](int a, int b) {
        return Charset::fromWin1251(At(a).Settings.Name)
                   .compare(Charset::fromWin1251(At(b).Settings.Name), Qt::CaseInsensitive) < 0;
    });
    return order;
}

// Cuts a line into pieces of 255 bytes and a rest: 600 bytes give 255, 255 and 90, while a line of
// exactly 255 stays whole. There is always at least one piece, an empty one for an empty line.
QList<QByteArray> ExternalServersClass::EventPieces(const QByteArray &line)
{
    QList<QByteArray> pieces;
    qsizetype pos = 0;
    while (line.size() - pos >= kEventPiece + 1) {
        pieces.append(line.mid(pos, kEventPiece));
        pos += kEventPiece;
    }
    pieces.append(line.mid(pos));
    return pieces;
}

// Puts the local date and time before the text, stores the pieces and then tells the listeners.
// The stamp is converted to Windows-1251 like the rest of the text in the list.
void ExternalServersClass::AddEvent(int index, const QByteArray &text)
{
    if (!IsValidIndex(index))
        return;
    const QDateTime now = QDateTime::currentDateTime();
    const QLocale loc = QLocale::system();
    const QByteArray stamp =
        Charset::toWin1251(loc.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                           now.time().toString(QStringLiteral("HH:mm:ss")));
    const QList<QByteArray> pieces = EventPieces(stamp + ": " + text);
    QList<QByteArray> &list = At(index).EventList;
    list.append(pieces);
    // The limit counts pieces, not events, and the oldest go first: 100 stored pieces, a limit of
    // 100 and a new event of 2 pieces drop the first 2. No limit function, or one that returns
    // nothing, means no trimming. The signal below still carries all the new pieces.
    if (const auto limit = m_eventLimit ? m_eventLimit() : std::nullopt) {
        if (list.size() > *limit)
            list.remove(0, list.size() - *limit);
    }
    Q_EMIT eventAdded(index, pieces);
}

void ExternalServersClass::addRenameListener(RenameListener listener)
{
    m_renameListeners.push_back(std::move(listener));
}

// One call serves three events: an empty old name means an account was created, an empty new name
// that it was deleted, and two names a rename. RenameInAccountList reads its arguments in the same
// way.
void ExternalServersClass::PropagateAccountRename(const QByteArray &oldName,
                                                  const QByteArray &newName)
{
    for (const auto &l : m_renameListeners)
        l(oldName, newName);
}

// Reads the folders under the keys 0, 1, 2 and so on, up to the first missing or empty one, so a
// gap would hide the accounts behind it. An account with an unreadable password is added all the
// same, with an empty password, before the user is told.
void ExternalServersClass::LoadFromSettings(const IniFile &ini)
{
    for (int n = 0;; ++n) {
        const QByteArray dir = ini.readString("Accounts", QByteArray::number(n));
        if (dir.isEmpty())
            break;
        const QString directory = QFile::decodeName(dir);
        const LoadedAccount loaded = LoadAccountConfig(directory);
        CreateAccountDirectories(directory);
        AddAccount(loaded.settings);
        if (loaded.passwordCorrupted) {
            UserPrompt::error(
                Tr("DataModule", "Password decoding error"),
                FillPlaceholders(Tr("DataModule", "Password for account \"%1\" is "
                                                  "corrupted.\nYou should re-enter it."),
                                 {Charset::fromWin1251(loaded.settings.Name)}));
        }
    }
}

void ExternalServersClass::WriteToSettings(IniFile &ini, int viewedBox, int viewedPart) const
{
    // Cleared first because the keys are numbered: after going from three accounts to two, a
    // leftover key 2 would bring the third back at the next load.
    ini.clearSection("Accounts");
    for (int i = 0; i < Count(); ++i)
        ini.writeString("Accounts", QByteArray::number(i),
                        QFile::encodeName(At(i).Settings.Directory));
    ini.writeInteger("Accounts", "ViewedBox", viewedBox);
    ini.writeInteger("Accounts", "ViewedPart", viewedPart);
}

// Only works out a path; nothing is created or looked up. Characters that are separators or
// wildcards in file names become spaces, so "a/b:c" gives the folder "a b c".
QString ExternalServersClass::DefaultDirectory(const QString &mailDataDir, const QByteArray &name)
{
    QByteArray safe = name;
    for (char &c : safe) {
        if (QByteArrayView("\\/\"?*:<>").contains(c))
            c = ' ';
    }
    QString leaf = Charset::fromWin1251(safe);
    // "." and ".." would name the mail-data folder or its parent.
    if (leaf.trimmed() == QStringLiteral(".") || leaf.trimmed() == QStringLiteral(".."))
        leaf.replace(QLatin1Char('.'), QLatin1Char(' '));
    return mailDataDir + QLatin1Char('/') + leaf;
}

// Creates what is missing and reports whether all the folders are there afterwards. A failure
// doesn't keep the others from being tried.
bool ExternalServersClass::CreateAccountDirectories(const QString &directory)
{
    bool ok = makePrivateDir(directory);
    for (const char *box : {"Inbox", "Processing", "Server"})
        ok = makePrivateDir(directory + QLatin1Char('/') + QLatin1String(box)) && ok;
    return ok;
}

// DeleteAccountFiles removes only these names from the account's own folder. A new kind of file
// has to be listed here, or it stays behind and keeps the folder from being removed.
const QStringList &ExternalServersClass::AccountFileNames()
{
    static const QStringList names{
        QStringLiteral("Account.cfg"),     QStringLiteral("SessionUIDL.log"),
        QStringLiteral("SessionLIST.log"), QStringLiteral("ServerUIDL.log"),
        QStringLiteral("ForDelete.log"),   QStringLiteral("RetrUIDL.log"),
        QStringLiteral("StatsUIDLS.db"),   QStringLiteral("OldStatsUIDLS.db"),
        QStringLiteral("KeptUIDL.log")};
    return names;
}

// The subfolders emptied on deletion. "Last" is among them although CreateAccountDirectories
// doesn't make it.
const QStringList &ExternalServersClass::BoxFolderNames()
{
    static const QStringList names{QStringLiteral("Inbox"), QStringLiteral("Processing"),
                                   QStringLiteral("Server"), QStringLiteral("Last")};
    return names;
}

// True when the folder is gone at the end or wasn't there to begin with.
bool ExternalServersClass::DeleteAccountFiles(const QString &directory)
{
    // QDir takes an empty path for the current folder, so without this check the deletion would
    // run there.
    if (directory.isEmpty())
        return true;
    QDir d(directory);
    if (!d.exists())
        return true;
    // The user may have chosen a folder that holds other things: only the
    // program's own files go, never the folder's whole contents. Files that
    // cannot be deleted are left; the folder may remain.
    for (const QString &name : AccountFileNames())
        d.remove(name);
    const QStringList inBox{QStringLiteral("MessList.lst"), QStringLiteral("MessList.lst.tmp"),
                            QStringLiteral("*.msg"), QStringLiteral("*.msg.tmp")};
    for (const QString &box : BoxFolderNames()) {
        const QFileInfo info(d.filePath(box));
        // A link leads somewhere the program did not make.
        if (info.isSymLink() || !info.isDir())
            continue;
        QDir boxDir(info.filePath());
        for (const QString &file : boxDir.entryList(inBox, QDir::Files | QDir::Hidden))
            boxDir.remove(file);
        // rmdir removes only an empty folder, so one with anything else in it stays, and so does
        // the account folder around it.
        d.rmdir(box);
    }
    d.rmdir(d.absolutePath());
    return !d.exists();
}

// Gives the first account that uses the folder, or -1; the account at index "except" is left out,
// so that one can ask about the others.
int ExternalServersClass::DirectoryUser(const QString &directory, int except) const
{
    const auto same = [](const QString &a, const QString &b) {
        if (QDir::cleanPath(a) == QDir::cleanPath(b))
            return true;
        // Two spellings of one existing folder (a link, "..").
        const QString ca = QFileInfo(a).canonicalFilePath();
        // A path that doesn't exist has an empty canonical form; the check keeps two missing
        // folders from passing for the same one.
        return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
    };
    for (int i = 0; i < Count(); ++i) {
        if (i != except && same(At(i).Settings.Directory, directory))
            return i;
    }
    return -1;
}

// The folders come first, as Account.cfg is saved into one of them. Listeners hear
// accountsChanged, then the rename call with an empty old name, then accountSaved.
int ExternalServersClass::CreateAccount(const AccountSettings &settings)
{
    CreateAccountDirectories(settings.Directory);
    const int index = AddAccount(settings);
    SaveAccountConfig(At(index).Settings);
    PropagateAccountRename(QByteArray(), settings.Name);
    Q_EMIT accountSaved(index);
    return index;
}

// Changes the account in memory and in its file. When saving fails the new settings stay in force
// in memory, the listeners are still told, and only the result says false.
bool ExternalServersClass::ChangeAccount(int index, const AccountSettings &settings)
{
    if (!IsValidIndex(index))
        return false;
    const QByteArray oldName = At(index).Settings.Name;
    AccountSettings next = settings;
    // An account keeps the folder it was created with, whatever the caller passes.
    next.Directory = At(index).Settings.Directory;
    // The keyring still holds the old password: the new one is kept scrambled
    // until the keyring has confirmed it.
    if (next.Password != At(index).Settings.Password)
        next.PasswordInKeyring = false;
    // Overwrites the stored settings, so the old name and the password comparison had to be taken
    // before it.
    UpdateAccount(index, next);
    const bool saved = SaveAccountConfig(At(index).Settings);
    if (oldName != next.Name)
        PropagateAccountRename(oldName, next.Name);
    Q_EMIT accountSaved(index);
    return saved;
}

// With deleteFiles set, it refuses before anything has changed if another account uses the same
// folder. True means the account is off the list; files that could not be deleted don't alter
// that.
bool ExternalServersClass::DeleteAccount(int index, bool deleteFiles)
{
    if (!IsValidIndex(index))
        return false;
    if (deleteFiles && DirectoryUser(At(index).Settings.Directory, index) >= 0)
        return false;
    // A copy, since RemoveAccount destroys the record while the folder, the name and the signal
    // still need its settings.
    const AccountSettings gone = At(index).Settings;
    RemoveAccount(index);
    // Only after RemoveAccount: a store commits as it is destroyed, and could otherwise write its
    // files again after the deletion.
    if (deleteFiles)
        DeleteAccountFiles(gone.Directory);
    PropagateAccountRename(gone.Name, QByteArray());
    Q_EMIT accountDeleted(gone);
    return true;
}

// An empty result means the name can be used. oldName is null for a new account; for an existing
// one it lets the unchanged name pass, which NameExists would otherwise find in the list.
QByteArray ExternalServersClass::ValidateName(const QByteArray &name,
                                              const QByteArray *oldName) const
{
    if (name.isEmpty())
        return QByteArrayLiteral("Account name cannot be empty");
    if (oldName && *oldName == name)
        return {};
    if (NameExists(name))
        return QByteArrayLiteral("You already have account with same name");
    return {};
}

// Updates a comma-separated list of names: for "A,B", renaming B to C gives "A,C", an empty old
// name appends the new one, and an empty new name removes every B. Entries are compared byte for
// byte, so case and spaces count.
QByteArray RenameInAccountList(const QByteArray &list, const QByteArray &oldName,
                               const QByteArray &newName)
{
    // Splitting an empty array gives one empty entry, so without this check adding C to an empty
    // list would give ",C".
    QList<QByteArray> entries = list.isEmpty() ? QList<QByteArray>() : list.split(',');
    if (oldName.isEmpty()) {
        entries.append(newName);
    } else if (!newName.isEmpty()) {
        for (QByteArray &e : entries) {
            if (e == oldName)
                e = newName;
        }
    } else {
        entries.removeAll(oldName);
    }
    return entries.join(',');
}
