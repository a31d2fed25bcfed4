// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The test's own OAuth2 provider (tests/common/oauth_server.py) on loopback:
// the authorization and token endpoints of the code flow and the token
// introspection Dovecot's oauth2 passdb asks. Needs QUORVEL_OAUTH_SERVER (the
// script's path) defined for the test and Qt6::Network.
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>

class OAuthServer
{
public:
    OAuthServer()
    {
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (python.isEmpty()) {
            m_error = QStringLiteral("python3 is needed (./test.sh installs it)");
            return;
        }
        m_process.start(python, {QStringLiteral(QUORVEL_OAUTH_SERVER)});
        while (m_process.state() != QProcess::NotRunning && !m_process.canReadLine())
            m_process.waitForReadyRead(10000);
        bool ok = false;
        m_port = m_process.readLine().trimmed().toInt(&ok);
        if (!ok || m_port <= 0)
            m_error = QStringLiteral("the OAuth2 server did not start: ") +
                      QString::fromLocal8Bit(m_process.readAllStandardError());
    }
    ~OAuthServer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    OAuthServer(const OAuthServer &) = delete;
    OAuthServer &operator=(const OAuthServer &) = delete;

    QString error() const { return m_error; } // empty when it runs
    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
    }

    // A token the introspection answers for (active or not).
    bool addToken(const QByteArray &token, const QByteArray &user, bool active = true)
    {
        return post(QStringLiteral("/admin/token"),
                    {{QStringLiteral("token"), token},
                     {QStringLiteral("username"), user},
                     {QStringLiteral("active"), active ? "1" : "0"}});
    }
    // A refresh token the token endpoint accepts.
    bool addRefreshToken(const QByteArray &token, const QByteArray &user)
    {
        return post(QStringLiteral("/admin/token"), {{QStringLiteral("token"), token},
                                                     {QStringLiteral("username"), user},
                                                     {QStringLiteral("kind"), "refresh"}});
    }
    // client_id, user (who signs in at the authorization page), expires_in,
    // refuse_refresh.
    bool configure(const QString &key, const QByteArray &value)
    {
        return post(QStringLiteral("/admin/config"), {{key, value}});
    }
    // How often each endpoint was used: authorize, code, refresh, introspect,
    // secret_seen.
    int count(const QString &what)
    {
        QNetworkAccessManager nam;
        QNetworkReply *r = nam.get(QNetworkRequest(url(QStringLiteral("/admin/stats"))));
        wait(r);
        const int n = QJsonDocument::fromJson(r->readAll()).object().value(what).toInt(-1);
        r->deleteLater();
        return n;
    }

private:
    static void wait(QNetworkReply *r)
    {
        QEventLoop loop;
        QObject::connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (!r->isFinished())
            loop.exec();
    }
    bool post(const QString &path, const QList<QPair<QString, QByteArray>> &fields)
    {
        QUrlQuery q;
        for (const auto &f : fields)
            q.addQueryItem(f.first, QString::fromUtf8(f.second));
        QNetworkAccessManager nam;
        QNetworkRequest req(url(path));
        req.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
        QNetworkReply *r = nam.post(req, q.toString(QUrl::FullyEncoded).toUtf8());
        wait(r);
        const bool ok = r->error() == QNetworkReply::NoError;
        r->deleteLater();
        return ok;
    }

    QProcess m_process;
    int m_port = 0;
    QString m_error;
};
