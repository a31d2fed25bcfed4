// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A private Dovecot POP3 server for tests: its own configuration, sockets, state,
// log and maildirs inside a temporary folder, listening on a free port of
// 127.0.0.1 only. To use it from another test folder, list
// ../common/DovecotFixture.cpp in that test's SOURCES (tests/common is already on
// the include path) and link Qt6::Network.
//
//   DovecotFixture dovecot;
//   if (!DovecotFixture::isInstalled())
//       QSKIP(qPrintable(DovecotFixture::notInstalledReason()));
//   dovecot.addUser("alice", "secret");
//   QString error;
//   QVERIFY2(dovecot.start(&error), qPrintable(error));
//   dovecot.deliver("alice", rawMessage);
//
// Users authenticate with USER/PASS or APOP (the greeting carries the APOP
// timestamp). Message files are served as Dovecot does: a bare LF becomes CR LF
// (a CR LF stays as it is, a lone CR is passed through), sizes in STAT/LIST count
// those CR LF, lines starting with "." are dot-stuffed, 8-bit bytes are untouched,
// and a last line without a line end gets a CR LF before the terminating ".".
//
// As root (as in CI) the mail processes run as nobody/nogroup; as another user
// Dovecot runs rootless as that user.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class DovecotFixture
{
public:
    DovecotFixture();
    ~DovecotFixture();
    DovecotFixture(const DovecotFixture &) = delete;
    DovecotFixture &operator=(const DovecotFixture &) = delete;

    static QString binaryPath(); // /usr/sbin/dovecot
    static bool isInstalled();
    static QString notInstalledReason();

    // Before start(). Names and passwords must not contain ':' or line ends.
    void addUser(const QString &name, const QString &password);
    // Before start(): TLS on, with these PEM files: STLS on port(), implicit TLS
    // on pop3sPort(). Without it Dovecot runs with "ssl = no".
    void setTls(const QString &certPath, const QString &keyPath);
    // Before start(): XOAUTH2 and OAUTHBEARER on, their tokens checked by
    // RFC 7662 introspection at this URL (a POST with the token).
    void setOAuth2(const QString &introspectionUrl);
    // Starts dovecot and waits until it accepts connections.
    bool start(QString *error);
    // Stops dovecot and every process it started; also done by the destructor.
    void stop();
    bool isRunning() const;

    quint16 port() const { return m_port; }
    quint16 pop3sPort() const { return m_pop3sPort; } // 0 without setTls()
    QString host() const { return QStringLiteral("127.0.0.1"); }
    QString rootPath() const { return m_dir.path(); }
    QString maildir(const QString &user) const;
    QString logText() const; // Dovecot's log, for failure messages

    // Writes rawMessage byte for byte into the user's maildir new/ under a fresh
    // unique name (through tmp/, as maildir delivery does). The name is stored in
    // *fileName when given. Works before and after start().
    bool deliver(const QString &user, const QByteArray &rawMessage, QString *fileName = nullptr);
    // Files in cur/ and new/ of the user's maildir.
    int messageCount(const QString &user) const;

private:
    bool prepareFolders(QString *error);
    bool writeConfig(quint16 port, QString *error) const;
    bool ensureMaildir(const QString &user) const;
    void handOver(const QString &path) const; // to the mail user when running as root
    bool waitUntilListening(QString *error);

    QTemporaryDir m_dir;
    QList<QPair<QString, QString>> m_users;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    quint16 m_pop3sPort = 0;
    QString m_tlsCert;
    QString m_tlsKey;
    QString m_introspectionUrl;
    int m_delivered = 0;
};
