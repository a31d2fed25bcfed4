// SPDX-License-Identifier: GPL-3.0-or-later
#include "NewsDownload.h"

#include "StoredFiles.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

// Downloads one file into memory and writes it to the target once the reply has ended with status
// 200. start() checks and sends the request, received() gathers the data, and replyFinished()
// judges the reply and stores it. Once a request is running, each outcome passes through end(),
// which emits finished(); abort() stops without a signal. m_reply marks a running download: end()
// and abort() clear it, and the handlers do nothing when it is null.
NewsDownload::NewsDownload(QObject *parent)
    : QObject(parent), m_net(new QNetworkAccessManager(this)), m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this,
            [this] { fail(QStringLiteral("no complete reply in time")); });
}

NewsDownload::~NewsDownload()
{
    // abort() and not end(), so that no finished() is emitted from an object being destroyed.
    abort();
}

void NewsDownload::start(const QUrl &url, const QString &target)
{
    // A download still running is dropped without its own finished(); only the new one reports.
    abort();
    m_received = 0;
    if (url.scheme() != QLatin1String("https")) {
        // Reported from the event loop, as every other outcome is.
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT finished(false, QStringLiteral("not an https address")); },
            Qt::QueuedConnection);
        return;
    }
    // A target that may not be replaced is known before anything is fetched.
    QString reason;
    if (!StoredFiles::mayReplace(target, &reason)) {
        QMetaObject::invokeMethod(
            this, [this, reason] { Q_EMIT finished(false, reason); }, Qt::QueuedConnection);
        return;
    }
    m_target = target;
    m_bytes.clear();
    QNetworkRequest request(url);
    request.setSslConfiguration(m_ssl);
    // Redirects may move within the site, never away from it or down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
    request.setMaximumRedirectsAllowed(3);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    m_reply = m_net->get(request);
    // A declared length over the limit ends the download early. The header may be missing, so
    // received() counts the bytes as well.
    connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] {
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > m_limit)
            fail(QStringLiteral("reply larger than %1 bytes").arg(m_limit));
    });
    connect(m_reply, &QNetworkReply::readyRead, this, &NewsDownload::received);
    connect(m_reply, &QNetworkReply::finished, this, &NewsDownload::replyFinished);
    m_timer->start(m_timeoutMs);
}

void NewsDownload::received()
{
    if (!m_reply)
        return;
    const QByteArray data = m_reply->readAll();
    m_received += data.size();
    // Tested before appending, so m_bytes never grows beyond the limit; a reply of exactly m_limit
    // bytes is accepted.
    if (m_received > m_limit) {
        fail(QStringLiteral("reply larger than %1 bytes").arg(m_limit));
        return;
    }
    m_bytes += data;
}

void NewsDownload::replyFinished()
{
    if (!m_reply)
        return;
    // Collects what is still unread in the reply. This can go over the limit, and fail() then
    // clears m_reply, hence the second test.
    received();
    if (!m_reply)
        return; // failed while reading the rest
    if (m_reply->error() != QNetworkReply::NoError) {
        end(false, m_reply->errorString());
        return;
    }
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Replies such as 204 or 206 raise no network error but do not bring the whole file. Without a
    // status the value is 0, which fails too.
    if (status != 200) {
        end(false, QStringLiteral("HTTP status %1").arg(status));
        return;
    }
    StoredFiles::WriteOptions options;
    options.permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    options.reporting = StoredFiles::Reporting::ByCaller; // the window logs the reason
    // Has to come before end(), which clears m_bytes.
    const StoredFiles::WriteResult written = StoredFiles::replace(m_target, m_bytes, options);
    end(written.ok(), written.why);
}

void NewsDownload::fail(const QString &reason)
{
    // Once the download has ended, a late call finds no reply and causes no second finished().
    if (m_reply)
        end(false, reason);
}

void NewsDownload::end(bool ok, const QString &reason)
{
    m_timer->stop();
    m_bytes.clear();
    if (QNetworkReply *r = m_reply) {
        m_reply = nullptr;
        // Disconnected first: the abort's own signals must not come back here.
        r->disconnect(this);
        if (!r->isFinished())
            r->abort();
        // Deleted later and not at once, because end() may be running inside one of this reply's
        // own signals.
        r->deleteLater();
    }
    // Emitted last, when the timer, buffer and reply are already reset, so a slot may call start()
    // again straight away.
    Q_EMIT finished(ok, reason);
}

void NewsDownload::abort()
{
    m_timer->stop();
    m_bytes.clear(); // nothing was written: the target stays
    if (QNetworkReply *r = m_reply) {
        m_reply = nullptr;
        r->disconnect(this);
        r->abort();
        r->deleteLater();
    }
}
