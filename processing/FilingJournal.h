#pragma once
// Closes the window between filing a message into the Inbox and removing it
// from Processing: before the Inbox copy is written, the Processing message's
// unique id and the MD5 digest of the text to be filed are appended here and
// flushed to disk. The Inbox names its files after that digest, so after a
// crash a Processing message found here whose digest names an Inbox message
// was filed already and is only removed. Cleared when Processing is empty and
// both boxes are durable.
#include <QByteArray>
#include <QHash>
#include <QString>

class MessInfoClass;

class FilingJournal
{
public:
    explicit FilingJournal(const QString &path);

    // True when the journal says processingId was filed as a text that the
    // Inbox now holds.
    bool alreadyFiled(const QByteArray &processingId, const MessInfoClass &inbox);
    // Durable before it returns; false when the journal cannot be written
    // (filing goes on: only the crash window stays open).
    bool record(const QByteArray &processingId, const QByteArray &filedText);
    void clear();

    static QByteArray digest(QByteArrayView text);
    static constexpr char kFileName[] = "ProcessingJournal.log";

private:
    void loadOnce();

    QString m_path;
    bool m_loaded = false;
    QHash<QByteArray, QByteArray> m_entries; // processing id -> digest
};
