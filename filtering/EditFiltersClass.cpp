// SPDX-License-Identifier: GPL-3.0-or-later
#include "EditFiltersClass.h"

#include "FilterFile.h"
#include "FilterListCommon.h"
#include "StoredFiles.h"
#include "TMyBigIni.h"

#include <QFile>

// Keeps a list of named edit filters in memory and moves it to and from numbered sections of a
// file. load fills m_entries through readEntry and add, and save writes them to a temporary file
// that is then committed over the target. Both leave a copy in m_stored, which modified compares
// with the live list, and PropagateAccountRename uses that to decide whether to save. The action
// text passes through a pair of escape functions so that it fits on one line.
QByteArray EditFiltersClass::escapeActionText(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        switch (c) {
        // The backslash itself is doubled, so that a typed backslash followed by "n" can be told
        // from an escaped line feed when read back.
        case '\\':
            out += "\\\\";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Undoes escapeActionText in one pass from left to right. A backslash before any other character,
// or at the very end, is kept as it stands, so text that was never escaped loses nothing there.
QByteArray EditFiltersClass::unescapeActionText(const QByteArray &stored)
{
    QByteArray out;
    out.reserve(stored.size());
    for (qsizetype i = 0; i < stored.size(); ++i) {
        const char c = stored[i];
        const char next = i + 1 < stored.size() ? stored[i + 1] : '\0';
        const char *escaped = c != '\\'      ? nullptr
                              : next == '\\' ? "\\"
                              : next == 'r'  ? "\r"
                              : next == 'n'  ? "\n"
                              : next == 't'  ? "\t"
                                             : nullptr;
        if (escaped) {
            out += *escaped;
            // Skips the second character of the pair. Without this, two backslashes and an "n"
            // would be read as a backslash and a line feed, not as a backslash and an "n".
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

// The name is held twice, as the entry's key and in N, and the argument overrides the N in info.
// Returns the new entry's index; equal names are not checked for.
int EditFiltersClass::add(const QByteArray &name, const EditFilterInfo &info)
{
    m_entries.emplace_back(name, std::make_unique<EditFilterInfo>(info));
    m_entries.back().second->N = name;
    return count() - 1;
}

StoredFiles::Result EditFiltersClass::load(const QString &path)
{
    clear();
    m_stored.clear();
    const StoredFiles::Result read = FilterFile::readSections(
        path, kEditFiltersFileLimit, {},
        [this](TMyBigIni &ini, const QByteArray &s) { readEntry(ini, s); });
    // Taken even after a failed read, so whatever was read counts as unmodified until it is
    // edited.
    m_stored = CopyNamedEntries(m_entries);
    return read;
}

void EditFiltersClass::readEntry(TMyBigIni &ini, const QByteArray &s)
{
    // Each read passes the field's present value as its default, so a key missing from the file
    // leaves what EditFilterInfo starts with; Mdf, for example, stays 30.
    EditFilterInfo e;
    e.N = ini.ReadString(s, "N", e.N);
    e.En = ini.ReadBool(s, "En", e.En);
    e.Pat = ini.ReadString(s, "Pat", e.Pat);
    e.RgX = ini.ReadBool(s, "RgX", e.RgX);
    e.Mdf = ini.ReadInteger(s, "Mdf", e.Mdf);
    e.Cont = ini.ReadBool(s, "Cont", e.Cont);
    e.Area = ini.ReadInteger(s, "Area", e.Area);
    e.KName = ini.ReadString(s, "KName", e.KName);
    e.KCase = ini.ReadBool(s, "KCase", e.KCase);
    e.KSub = ini.ReadBool(s, "KSub", e.KSub);
    e.KCont = ini.ReadBool(s, "KCont", e.KCont);
    e.Raw = ini.ReadBool(s, "Raw", e.Raw);
    e.Act = ini.ReadInteger(s, "Act", e.Act);
    e.ActionText = unescapeActionText(ini.ReadString(s, "AT", {}));
    e.FirstFileOn = ini.ReadBool(s, "FS", e.FirstFileOn);
    e.FirstFileName = ini.ReadString(s, "FSN", e.FirstFileName);
    e.SecondFileOn = ini.ReadBool(s, "FL", e.SecondFileOn);
    e.SecondFileName = ini.ReadString(s, "FLN", e.SecondFileName);
    e.LastFlag = ini.ReadBool(s, "COF", e.LastFlag);
    e.Enc = ini.ReadInteger(s, "Enc", e.Enc);
    e.Acc = ini.ReadString(s, "Acc", e.Acc);
    if (ini.status().ok()) // else the section could not be read
        add(e.N, e);
}

// Writes each entry to a section named by its index, since load stops at the first number missing.
// Any failure returns before commit, and target's destructor then removes the temporary file.
StoredFiles::Result EditFiltersClass::save(const QString &path) const
{
    FilterFile::SaveTarget target(path);
    if (!target.status().ok())
        return target.status();
    {
        // The block ends the life of file and ini before commit replaces the target with the
        // temporary file.
        TMyBigIni file(target.temporaryPath());
        FilterFile::ListWriter ini(file);
        for (int n = 0; n < count(); ++n) {
            const QByteArray s = QByteArray::number(n);
            const EditFilterInfo &e = entry(n);
            // The key is written here, not e.N, which a caller can change through entry() without
            // touching the key.
            ini.WriteString(s, "N", OneStoredLine(name(n)));
            ini.WriteBool(s, "En", e.En);
            ini.WriteString(s, "Pat", OneStoredLine(e.Pat));
            ini.WriteBool(s, "RgX", e.RgX);
            ini.WriteInteger(s, "Mdf", e.Mdf);
            ini.WriteBool(s, "Cont", e.Cont);
            ini.WriteInteger(s, "Area", e.Area);
            ini.WriteString(s, "KName", OneStoredLine(e.KName));
            ini.WriteBool(s, "KCase", e.KCase);
            ini.WriteBool(s, "KSub", e.KSub);
            ini.WriteBool(s, "KCont", e.KCont);
            ini.WriteBool(s, "Raw", e.Raw);
            ini.WriteInteger(s, "Act", e.Act);
            // Escaped, so the line breaks of the action text come back on load.
            ini.WriteString(s, "AT", escapeActionText(e.ActionText));
            ini.WriteBool(s, "FS", e.FirstFileOn);
            ini.WriteString(s, "FSN", OneStoredLine(e.FirstFileName));
            ini.WriteBool(s, "FL", e.SecondFileOn);
            ini.WriteString(s, "FLN", OneStoredLine(e.SecondFileName));
            ini.WriteBool(s, "COF", e.LastFlag);
            ini.WriteInteger(s, "Enc", e.Enc);
            // Left out for the default value, which readEntry restores when the key is missing.
            if (e.Acc != kAllAccounts)
                ini.WriteString(s, "Acc", OneStoredLine(e.Acc));
        }
        if (const StoredFiles::Result written = ini.UpdateFile(); !written.ok())
            return written;
    }
    const StoredFiles::Result committed = target.commit();
    // m_stored is mutable so that this const method can update it. After a failed commit it keeps
    // the old copy, and modified still reports the change.
    if (committed.ok())
        m_stored = CopyNamedEntries(m_entries);
    return committed;
}

bool EditFiltersClass::modified() const
{
    return !SameNamedEntries(m_entries, m_stored);
}

StoredFiles::Result EditFiltersClass::PropagateAccountRename(const QByteArray &oldName,
                                                             const QByteArray &newName,
                                                             const QString &path)
{
    RenameAccountInEntries(m_entries, &EditFilterInfo::Acc, oldName, newName);
    // The test covers the whole list, so edits made before the rename are saved along with it.
    // With an empty path the rename stays in memory and modified shows it as unsaved.
    if (path.isEmpty() || !modified())
        return StoredFiles::Result{StoredFiles::Outcome::Unchanged, {}};
    return save(path);
}

