// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the filter list and the edit filter list do alike to their records:
// account renames and the texts written to their files.
#include "ExternalServersClass.h"
#include "ListFormat.h"
#include "NamedEntries.h"

// Each record's account list (its member `accounts`) after an account rename;
// the "all accounts" marker stays as it is.
template <class T>
void RenameAccountInEntries(NamedEntries<T> &entries, QByteArray T::*accounts,
                            const QByteArray &oldName, const QByteArray &newName)
{
    for (auto &entry : entries) {
        QByteArray &list = (*entry.second).*accounts;
        if (list != kAllAccounts)
            list = RenameInAccountList(list, oldName, newName);
    }
}

// A stored text cannot hold a line end (CR LF): its two bytes become blanks
// rather than break the file. Lone CR and LF bytes read back as they are, so
// they stay.
inline QByteArray OneStoredLine(QByteArray text)
{
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '\r' && text[i + 1] == '\n')
            text[i] = text[i + 1] = ' ';
    }
    return text;
}
