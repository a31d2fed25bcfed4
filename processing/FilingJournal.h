#pragma once
// Closes the window between filing a message into the Inbox and removing it
// from Processing: before the Inbox copies of a pass are written, each
// Processing message's unique id and the MD5 digest of the text to be filed
// are appended here and flushed to disk together. The Inbox names its files after that digest, so
// after a crash a Processing message found here whose digest names an Inbox message was filed
// already and is only removed. Cleared when Processing is empty and both boxes are durable.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

class MessInfoClass;

class FilingJournal
{
public:
    explicit FilingJournal(const QString &path);

    // True when the journal says processingId was filed as a text that the
    // Inbox now holds; inboxId then names that Inbox message.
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
    void clear();

    static QByteArray digest(QByteArrayView text);
    static constexpr char kFileName[] = "ProcessingJournal.log";

private:
    void loadOnce();

    QString m_path;
    bool m_loaded = false;
    QHash<QByteArray, QByteArray> m_entries; // processing id -> digest
};
