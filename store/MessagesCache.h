// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The process-wide cache of message summaries, shared by every store and kept
// for the life of the process, so that a box is redrawn without reading files.
// Keyed by the message file's full path, letter case ignored. Used only under
// the store lock.
#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <optional>

struct MessFileInfo
{
    QByteArray From;
    QByteArray To; // every To and CC value, joined with "; "
    QByteArray Subject;
    qint32 Size = 0;
    QDateTime Received; // invalid: none
    bool SpamMark = false;
    QByteArray AuthChecks; // the last "X-Quorvel-Auth:" value; empty: none
    // The "X-Quorvel-Score:" line as stored, for SpamHeaders::scoreOf; empty
    // when the message was never scored.
    QByteArray ScoreLine;

    bool operator==(const MessFileInfo &) const = default;
};

class MESSAGES_CACHE_CLASS
{
public:
    std::optional<MessFileInfo> find(const QString &path) const;
    void insert(const QString &path, const MessFileInfo &info);
    void remove(const QString &path);
    qsizetype count() const { return m_entries.size(); }
    void clear() { m_entries.clear(); }

    static MESSAGES_CACHE_CLASS &instance();

private:
    static QString key(const QString &path) { return path.toCaseFolded(); }
    QHash<QString, MessFileInfo> m_entries;
};
