// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Closes the window between filing a message into the Inbox and removing it
// from Processing: before the Inbox copies of a pass are written, each
// Processing message's unique id and the MD5 digest of the text to be filed
// are appended here and flushed to disk together; once the copies are on
// disk, a "filed" line for each follows before Processing lets go of them.
// After a crash, a Processing message marked filed was filed, whatever the
// Inbox holds now (the mail client may have collected it); one only noted is
// filed when an Inbox message bears its digest (the Inbox names its files
// after it). Cleared when Processing is empty and both boxes are durable.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

class Logs;
class MessInfoClass;
class ServerInfo;

class FilingJournal
{
public:
    explicit FilingJournal(const QString &path);

    // True when the journal says processingId was filed: marked so, or noted
    // with a text that the Inbox now holds; inboxId then names that Inbox
    // message (empty when the mark alone says it).
    bool alreadyFiled(const QByteArray &processingId, const MessInfoClass &inbox,
                      QByteArray *inboxId = nullptr);
    struct Entry
    {
        QByteArray processingId;
        QByteArray digest; // digest() of the text to be filed
    };
    // Appends the entries with one flush; durable before it returns. False
    // when the journal cannot be written: then nothing of them may be filed,
    // or a crash could file it twice.
    bool recordAll(const QList<Entry> &entries);
    bool record(const QByteArray &processingId, const QByteArray &filedText)
    {
        return recordAll({Entry{processingId, digest(filedText)}});
    }
    // The Inbox copies of these Processing messages are on disk: marks them
    // filed, durably. False when that cannot be written.
    bool markFiled(const QList<QByteArray> &processingIds);
    // Nothing noted at all (no file, or an empty one).
    bool isEmpty();
    void clear();

    static QByteArray digest(QByteArrayView text);
    static constexpr char kFileName[] = "ProcessingJournal.log";
    static constexpr char kFiledMark[] = "filed";

private:
    void loadOnce();
    bool append(const QByteArray &lines);

    QString m_path;
    bool m_loaded = false;
    QHash<QByteArray, QByteArray> m_entries; // processing id -> digest
    QSet<QByteArray> m_filed;                // processing ids marked filed
};

// What an interrupted processing left in the account's Processing box is
// settled against the journal: the messages it says were filed are removed
// from Processing (their found Inbox copies made durable first). Runs when
// the account's stores are loaded, before any client can collect from the
// Inbox, so that no copy filed before a crash is collected and then filed
// again. The number of messages removed; failures go to the Connector log.
int SettleFilingLeftovers(ServerInfo &account, Logs &logs);
