// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Fetches the news file from the web site into its place on disk. Over https
// only, within a size limit and a time-out; the file is replaced only by a
// complete download (kept in memory, within the limit, then written whole), so
// any failure keeps the copy already there.
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrl>

class QNetworkAccessManager;
class QTimer;

class NewsDownload : public QObject
{
    Q_OBJECT
public:
    // The news are a page of short lines; a reply beyond this is not news.
    static constexpr qint64 kMaxBytes = 256 * 1024;
    // For the whole download, from connecting to the last byte; a slow server
    // must not keep the window's button waiting.
    static constexpr int kTimeoutMs = 30'000;

    explicit NewsDownload(QObject *parent = nullptr);
    ~NewsDownload() override;

    // The certificates to trust instead of the system's (tests).
    void setSslConfiguration(const QSslConfiguration &config) { m_ssl = config; }
    void setTimeout(int ms) { m_timeoutMs = ms; }
    void setSizeLimit(qint64 bytes) { m_limit = bytes; }

    // Starts downloading url into target; finished() follows in every case.
    void start(const QUrl &url, const QString &target);
    // Stops a running download without a finished() signal; the target stays.
    void abort();
    bool isRunning() const { return m_reply != nullptr; }

Q_SIGNALS:
    // ok: the target now holds the new file. reason: why not, for the log.
    void finished(bool ok, const QString &reason);

private:
    void received();
    void replyFinished();
    void fail(const QString &reason);
    void end(bool ok, const QString &reason);

    QNetworkAccessManager *m_net;
    QTimer *m_timer;
    QPointer<QNetworkReply> m_reply;
    QString m_target;
    QByteArray m_bytes;
    QSslConfiguration m_ssl = QSslConfiguration::defaultConfiguration();
    int m_timeoutMs = kTimeoutMs;
    qint64 m_limit = kMaxBytes;
    qint64 m_received = 0;
};
