// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The e-mail white and black lists: ordered entries, each an address (matched
// as a substring, any letter case) looked for in the sender or the recipients.
#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

#include "ListFormat.h"

struct EMailInfo
{
    enum Position : int
    {
        From = 0, // the sender text
        To = 1,   // the recipients text (To and CC)
    };
    QByteArray Address;
    QByteArray Comment;
    int Position = From;

    bool operator==(const EMailInfo &) const = default;
};

class EMailList
{
public:
    void append(const EMailInfo &entry);
    qsizetype count() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    const QList<EMailInfo> &entries() const { return m_entries; }

    // The first entry whose address occurs in the sender (position From) or
    // recipients (position To) text, letter case ignored; null when none.
    const EMailInfo *find(QByteArrayView sender, QByteArrayView recipients) const;
    // Makes find look for all addresses in one pass over each text instead of
    // one address after the other: for a list that is then only read (every
    // message of every account walks it). append() drops the index.
    void buildIndex();

private:
    struct Index;

    QList<EMailInfo> m_entries;
    QList<QByteArray> m_lowered; // the addresses in lower case, for find
    std::shared_ptr<const Index> m_index;
};

// Lines "address 0x87 comment 0x87 position"; a missing file is an empty list.
EMailList LoadEMailList(const QString &path);
bool SaveEMailList(const QString &path, const EMailList &list, QString *error = nullptr);
