// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The e-mail white and black lists: ordered entries, each an address (matched
// as a substring, any letter case) looked for in the sender or the recipients.
#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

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
    qsizetype count() const { return qsizetype(m_positions.size()); }
    bool isEmpty() const { return m_positions.empty(); }
    EMailInfo entry(qsizetype i) const;
    QList<EMailInfo> entries() const;

    // The first entry whose address occurs in the sender (position From) or
    // recipients (position To) text, letter case ignored; none when none.
    std::optional<EMailInfo> find(QByteArrayView sender, QByteArrayView recipients) const;
    // Makes find look for all addresses in one pass over each text instead of
    // one address after the other: for a list that is then only read (every
    // message of every account walks it). append() drops the index.
    void buildIndex();

private:
    struct Index;

    QByteArrayView address(size_t i) const;
    // The address in lower case, for find: at the same place in m_lowered.
    QByteArrayView lowered(size_t i) const;

    // The addresses and comments one after the other, and where each ends
    // (address, comment, address...): objects of their own took 20 times
    // the list file.
    QByteArray m_text;
    QByteArray m_lowered; // m_text with the addresses in lower case
    std::vector<quint32> m_ends;
    std::vector<int> m_positions;
    std::shared_ptr<const Index> m_index;
};

// Lines "address 0x87 comment 0x87 position"; a missing file is an empty list.
EMailList LoadEMailList(const QString &path);
bool SaveEMailList(const QString &path, const EMailList &list, QString *error = nullptr);
