// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The edit filters: a second list of named filters kept in EditFilters.db.
// Nothing applies them to messages; the list is loaded, follows the account
// names and is written back without loss. Main thread only.
#include "FiltersClass.h"

#include "NamedEntries.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <utility>
#include <vector>

// EditFilters.db: its entries are a few hundred bytes each.
inline constexpr StoredFiles::SizeLimit kEditFiltersFileLimit{4 << 20};

struct EditFilterInfo
{
    QByteArray N = QByteArrayLiteral("Edit Filter"); // the name
    bool En = false;
    QByteArray Pat;
    bool RgX = false;
    int Mdf = 30; // modifier bits I R S G M X: R, S, G and M on
    bool Cont = false;
    int Area = 0;
    QByteArray KName;
    bool KCase = true;
    bool KSub = false;
    bool KCont = true;
    bool Raw = false;
    int Act = 0;
    // Keys AT, FS, FSN, FL, FLN, COF. Only the action text and the two file
    // names have a known meaning; the flags are kept for the file, so they are
    // named by their place.
    QByteArray ActionText; // may hold CR, LF, TAB and backslashes: escaped in the file
    bool FirstFileOn = false;
    QByteArray FirstFileName;
    bool SecondFileOn = false;
    QByteArray SecondFileName;
    bool LastFlag = false;
    int Enc = 0;
    QByteArray Acc = kAllAccounts;
    friend bool operator==(const EditFilterInfo &, const EditFilterInfo &) = default;
};

class EditFiltersClass
{
public:
    EditFiltersClass() = default;
    Q_DISABLE_COPY_MOVE(EditFiltersClass)

    int count() const { return int(m_entries.size()); }
    EditFilterInfo &entry(int index) { return *m_entries.at(size_t(index)).second; }
    const EditFilterInfo &entry(int index) const { return *m_entries.at(size_t(index)).second; }
    QByteArray name(int index) const { return m_entries.at(size_t(index)).first; }
    int add(const QByteArray &name, const EditFilterInfo &info = {});
    void clear() { m_entries.clear(); }

    // Sections "0", "1", ... up to the first missing one; a missing file gives
    // an empty list. Fails when the file cannot be read; it is then never
    // written over in this run.
    StoredFiles::Result load(const QString &path);
    // Fails on a failed write, or when the file may not be replaced; the old
    // file then stays as it was.
    StoredFiles::Result save(const QString &path) const;
    // Whether the list differs from what was last loaded or saved.
    bool modified() const;
    // The account-list rule of the download filters applied to Acc, then,
    // when the list changed, a save to the given file when it is not empty.
    StoredFiles::Result PropagateAccountRename(const QByteArray &oldName, const QByteArray &newName,
                                               const QString &path);

    // The action text's one-line form: "\\" "\r" "\n" "\t" escapes.
    static QByteArray escapeActionText(const QByteArray &text);
    static QByteArray unescapeActionText(const QByteArray &stored);

private:
    void readEntry(TMyBigIni &ini, const QByteArray &section);

    NamedEntries<EditFilterInfo> m_entries;
    // The list as the file holds it: what a save would not change.
    mutable NamedCopies<EditFilterInfo> m_stored;
};
