// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A local HTTPS server for a test (tests/common/https_server.py): a
// certificate for 127.0.0.1 made with openssl for this run, trusted only by the
// configuration sslConfiguration() gives, and a folder of files it serves.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

// Runs a Python server process that offers a folder over TLS for as long as the object lives. The
// constructor does the whole start: it makes a key and certificate in the temporary folder,
// launches the script and blocks until a line with the port arrives. If a tool is missing, openssl
// fails or no valid port is read, m_error holds the reason, so callers check error() before they
// use url(). Files can be added with serve() while the server runs.
class HttpsServer
{
public:
    HttpsServer()
    {
        const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (openssl.isEmpty() || python.isEmpty()) {
            m_error = QStringLiteral("openssl and python3 are needed (./test.sh installs them)");
            return;
        }
        // The served folder is a subfolder of the temporary one, which keeps key.pem and cert.pem
        // outside it.
        QDir().mkpath(root());
        QProcess req;
        req.setProcessChannelMode(QProcess::MergedChannels);
        // The certificate is self-signed, so it can serve as its own CA in sslConfiguration().
        // Clients match the address in the URL against subjectAltName, and -nodes leaves the key
        // without a passphrase to ask for.
        req.start(openssl,
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                   QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                   QStringLiteral("-keyout"), path(QStringLiteral("key.pem")),
                   QStringLiteral("-out"), path(QStringLiteral("cert.pem"))});
        if (!req.waitForFinished(60000) || req.exitCode() != 0) {
            m_error =
                QStringLiteral("openssl req failed: ") + QString::fromLocal8Bit(req.readAll());
            return;
        }
        m_certificates = QSslCertificate::fromPath(path(QStringLiteral("cert.pem")));
        // Standard error stays apart so that its text cannot mix with the port line and can be
        // quoted in m_error.
        m_server.setProcessChannelMode(QProcess::SeparateChannels);
        m_server.start(python, {QStringLiteral(QUORVEL_HTTPS_SERVER), root(),
                                path(QStringLiteral("cert.pem")), path(QStringLiteral("key.pem"))});
        // The 10 seconds bound one wait, not the loop, which ends at the first complete line or
        // when the process stops.
        while (m_server.state() != QProcess::NotRunning && !m_server.canReadLine())
            m_server.waitForReadyRead(10000);
        bool ok = false;
        // If the process ended without output, the line is empty, ok becomes false and the port
        // stays 0.
        m_port = m_server.readLine().trimmed().toInt(&ok);
        if (!ok || m_port <= 0)
            m_error = QStringLiteral("the server did not start: ") +
                      QString::fromLocal8Bit(m_server.readAllStandardError());
    }

    ~HttpsServer()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.kill();
            m_server.waitForFinished(5000);
        }
    }

    // Empty when the server runs.
    QString error() const { return m_error; }
    int port() const { return m_port; }
    // https://127.0.0.1:<port> and the given path.
    QUrl url(const QString &path = QStringLiteral("/")) const
    {
        return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(m_port).arg(path));
    }
    // The files served: url("/x") is root() + "/x".
    QString root() const { return m_tmp.filePath(QStringLiteral("www")); }
    // relative may name subfolders, which are created: "a/b.txt" is then reached as
    // url("/a/b.txt"). Serving the same name again replaces the content.
    void serve(const QString &relative, const QByteArray &content) const
    {
        const QString file = root() + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile f(file);
        if (f.open(QIODevice::WriteOnly))
            f.write(content);
    }
    // Trusts this server's certificate and no other.
    QSslConfiguration sslConfiguration() const
    {
        QSslConfiguration c = QSslConfiguration::defaultConfiguration();
        c.setCaCertificates(m_certificates);
        return c;
    }

private:
    QString path(const QString &name) const { return m_tmp.filePath(name); }

    // Declared before m_server, so it is destroyed after it and the folder outlives the process
    // that reads from it.
    QTemporaryDir m_tmp;
    QProcess m_server;
    QList<QSslCertificate> m_certificates;
    QString m_error;
    int m_port = 0;
};
