// SPDX-License-Identifier: GPL-3.0-or-later
#include "DovecotFixture.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Another program may take the port between our probe and Dovecot's bind.
constexpr int StartAttempts = 3;
// Dovecot usually listens within a fraction of a second; a loaded CI box is slower.
constexpr int StartTimeoutMs = 20000;
// Used for up to three waits in stop(): the master after SIGTERM, the master after SIGKILL, then
// its leftover children together. At worst that is 3 x 10 s.
constexpr int StopTimeoutMs = 10000;

// Who owns the mail files. uid and gid go into chown and the static userdb; name and group are
// written to the configuration only in a rootless run.
struct MailAccount
{
    uid_t uid = 0;
    gid_t gid = 0;
    QByteArray name;  // the running user when rootless
    QByteArray group; // and its group
};

// The effective uid counts, since it decides whether chown to another user and chroot are possible
// at all.
bool runningAsRoot()
{
    return geteuid() == 0;
}

// Dovecot refuses uid 0 for mail processes: as root they become nobody/nogroup.
MailAccount mailAccount()
{
    // group stays empty when running as root; writeConfig() reads it only in its rootless branch.
    MailAccount a;
    if (runningAsRoot()) {
        const passwd *pw = getpwnam("nobody");
        a.uid = pw ? pw->pw_uid : 65534;
        const group *gr = getgrnam("nogroup");
        // Systems differ in what they call this group: some have nogroup, others a group nobody.
        // 65534 is the last resort when neither is known.
        if (!gr)
            gr = getgrnam("nobody");
        a.gid = gr ? gr->gr_gid : 65534;
        a.name = QByteArrayLiteral("nobody");
    } else {
        a.uid = geteuid();
        a.gid = getegid();
        const passwd *pw = getpwuid(a.uid);
        // A uid without a passwd entry, as in some containers, is written as its number, so 1234
        // becomes "1234".
        a.name = pw ? QByteArray(pw->pw_name) : QByteArray::number(a.uid);
        const group *gr = getgrgid(a.gid);
        a.group = gr ? QByteArray(gr->gr_name) : QByteArray::number(a.gid);
    }
    return a;
}

// Port 0 lets the system pick. The probe closes on return, so the port is free at that moment but
// not reserved. 0 means that none could be had.
quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// Fields after "pid (comm) " of /proc/<pid>/stat: comm may hold spaces, so cut at ')'.
QList<QByteArray> statFields(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.readAll();
    // Skips the ")" and the space after it. "42 (a b) S 1 ..." becomes "S", "1", ..., so the state
    // is field 0 and the parent's pid field 1, whatever the process calls itself.
    return line.mid(line.lastIndexOf(')') + 2).split(' ');
}

// Direct children of pid: Dovecot's services, which must not outlive the test.
QList<pid_t> childrenOf(qint64 pid)
{
    QList<pid_t> result;
    // Among the folders of /proc only those with a numeric name are processes; toInt() sorts out
    // the rest.
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &e : entries) {
        bool ok = false;
        const pid_t p = e.toInt(&ok);
        if (!ok)
            continue;
        const QList<QByteArray> fields = statFields(p); // state, ppid, ...
        if (fields.size() > 1 && fields.at(1).toLongLong() == pid)
            result.append(p);
    }
    return result;
}

// A zombie counts as gone: whoever inherited it may never reap it.
bool processExists(pid_t pid)
{
    // No stat file means no such process, which gives an empty list. Z is a zombie, X a dead
    // process.
    const QList<QByteArray> fields = statFields(pid);
    return !fields.isEmpty() && fields.at(0) != "Z" && fields.at(0) != "X";
}

} // namespace

DovecotFixture::DovecotFixture() : m_dir(QDir::tempPath() + QStringLiteral("/qv-dovecot-XXXXXX")) {}

// The body runs before any member is destroyed, so the server and its services are gone before
// m_dir goes away.
DovecotFixture::~DovecotFixture()
{
    stop();
}

QString DovecotFixture::binaryPath()
{
    return QStringLiteral("/usr/sbin/dovecot");
}

bool DovecotFixture::isInstalled()
{
    return QFileInfo(binaryPath()).isExecutable();
}

QString DovecotFixture::notInstalledReason()
{
    return QStringLiteral("dovecot is not installed (%1 missing): "
                          "run ./scripts/deps.sh test")
        .arg(binaryPath());
}

// A non-empty certificate path is the one switch for TLS: it turns on ssl in writeConfig() and
// makes start() pick a pop3s port. Both paths are written into the configuration, which is made
// only at start, hence the assert.
void DovecotFixture::setTls(const QString &certPath, const QString &keyPath)
{
    Q_ASSERT(!isRunning());
    m_tlsCert = certPath;
    m_tlsKey = keyPath;
}

// The name becomes both a field in the colon-separated users file and a folder under mail/, so it
// must hold neither a colon nor a slash. Users are written out by prepareFolders(), so they have
// to be added before start().
void DovecotFixture::addUser(const QString &name, const QString &password)
{
    Q_ASSERT(!isRunning());
    m_users.append({name, password});
}

// Looks at the master process only. m_process is null before the first start and again after
// stop().
bool DovecotFixture::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

// Must match mail_location and the userdb home in writeConfig(), where Dovecot puts the login name
// in place of %u.
QString DovecotFixture::maildir(const QString &user) const
{
    return m_dir.filePath(QStringLiteral("mail/") + user);
}

// Dovecot's own log comes first, then what it printed to stdout and stderr, where errors from
// before the log is opened end up. A file that does not exist yet adds nothing. start() searches
// this text, by way of *error, for a port clash.
QString DovecotFixture::logText() const
{
    QString text;
    for (const char *name : {"dovecot.log", "dovecot.out"}) {
        QFile f(m_dir.filePath(QLatin1String(name)));
        if (f.open(QIODevice::ReadOnly))
            text += QString::fromLocal8Bit(f.readAll());
    }
    return text;
}

// Changes the owner of this one path, not of what lies below it, so callers hand over each folder
// and file they create. Rootless, the files already belong to the right user.
void DovecotFixture::handOver(const QString &path) const
{
    if (!runningAsRoot())
        return;
    const MailAccount a = mailAccount();
    if (::chown(QFile::encodeName(path).constData(), a.uid, a.gid) != 0)
        qWarning("DovecotFixture: cannot hand %s to the mail user", qPrintable(path));
}

bool DovecotFixture::ensureMaildir(const QString &user) const
{
    const QString root = maildir(user);
    // The empty entry comes first so that the maildir itself gets its mode and owner;
    // mkpath("/cur") alone would create it on the way without either. Folders that exist are left
    // alone, which keeps mail delivered before a start.
    for (const char *sub : {"", "/cur", "/new", "/tmp"}) {
        const QString path = root + QLatin1String(sub);
        if (QFileInfo::exists(path))
            continue;
        if (!QDir().mkpath(path))
            return false;
        ::chmod(QFile::encodeName(path).constData(), 0700);
        handOver(path);
    }
    return true;
}

// A non-empty URL adds the two token mechanisms, their passdb and the zero failure delay to the
// configuration; an empty one leaves them out. It takes effect at the next start().
void DovecotFixture::setOAuth2(const QString &introspectionUrl)
{
    m_introspectionUrl = introspectionUrl;
}

bool DovecotFixture::prepareFolders(QString *error)
{
    if (!m_dir.isValid()) {
        *error = QStringLiteral("cannot create a temporary folder: ") + m_dir.errorString();
        return false;
    }
    // Dovecot's configuration and its passdb arguments split on white space.
    if (m_dir.path().contains(QRegularExpression(QStringLiteral("[\\s\"'#]")))) {
        *error = QStringLiteral("temporary folder path unusable for dovecot: ") + m_dir.path();
        return false;
    }
    // The login, auth and mail processes run as other users and need to get in.
    ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
    const QString mail = m_dir.filePath(QStringLiteral("mail"));
    if (!QDir().mkpath(mail)) {
        *error = QStringLiteral("cannot create ") + mail;
        return false;
    }
    // Dovecot's mail processes work below this folder under the mail account's uid, so it must not
    // stay root's.
    handOver(mail);
    for (const auto &u : std::as_const(m_users)) {
        if (!ensureMaildir(u.first)) {
            *error = QStringLiteral("cannot create the maildir of ") + u.first;
            return false;
        }
    }
    QFile users(m_dir.filePath(QStringLiteral("users")));
    if (!users.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = QStringLiteral("cannot write ") + users.fileName();
        return false;
    }
    // {PLAIN} keeps the clear password, which APOP needs to check its digest.
    for (const auto &u : std::as_const(m_users))
        users.write(u.first.toUtf8() + ":{PLAIN}" + u.second.toUtf8() + '\n');
    users.close();
    // The auth service does not run under the uid that wrote the file, so others need read access.
    users.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                         QFile::ReadOther);
    return true;
}

// Takes the pop3 port as an argument but the pop3s port from m_pop3sPort, so start() has to choose
// both before calling this.
bool DovecotFixture::writeConfig(quint16 port, QString *error) const
{
    const MailAccount a = mailAccount();
    const QByteArray dir = QFile::encodeName(m_dir.path());
    QByteArray c;
    c += "# Private test instance: nothing here touches the system's Dovecot.\n";
    c += "base_dir = " + dir + "/run\n";
    c += "state_dir = " + dir + "/state\n";
    c += "log_path = " + dir + "/dovecot.log\n";
    c += "instance_name = qv-dovecot-" + QByteArray::number(port) + "\n";
    c += "listen = 127.0.0.1\n";
    c += "protocols = pop3\n";
    if (m_tlsCert.isEmpty()) {
        c += "ssl = no\n";
    } else {
        c += "ssl = yes\n";
        // The "<" makes Dovecot take the value from the file's contents instead of using the path
        // as the value.
        c += "ssl_cert = <" + QFile::encodeName(m_tlsCert) + "\n";
        c += "ssl_key = <" + QFile::encodeName(m_tlsKey) + "\n";
    }
    c += "disable_plaintext_auth = no\n";
    // APOP in the mechanism list is what makes pop3-login put a timestamp in its greeting.
    c += "auth_mechanisms = plain apop";
    // Ends the mechanisms line begun above, so one of the two strings must always follow it.
    c += m_introspectionUrl.isEmpty() ? "\n" : " xoauth2 oauthbearer\n";
    c += "auth_verbose = yes\n";
    c += "login_greeting = Dovecot ready.\n";
    c += "mail_location = maildir:" + dir + "/mail/%u\n";
    // Lowers Dovecot's smallest accepted mail uid, so that a run under a low system uid is not
    // refused.
    c += "first_valid_uid = 1\n";
    if (!m_introspectionUrl.isEmpty()) {
        // A refused token is answered at once: the tests retry with a new one.
        c += "auth_failure_delay = 0\n";
        c += "passdb {\n  driver = oauth2\n  mechanisms = xoauth2 oauthbearer\n  args = " + dir +
             "/oauth2.conf.ext\n}\n";
    }
    c += "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " + dir + "/users\n}\n";
    c += "userdb {\n  driver = static\n  args = uid=" + QByteArray::number(a.uid) +
         " gid=" + QByteArray::number(a.gid) + " home=" + dir + "/mail/%u\n}\n";
    c += "service pop3-login {\n";
    c += "  inet_listener pop3 {\n    address = 127.0.0.1\n    port = " + QByteArray::number(port) +
         "\n  }\n";
    // Port 0 switches the listener off. Without this block Dovecot would try its default pop3s
    // port, which a rootless run may not bind and the system's own server may hold.
    if (m_tlsCert.isEmpty())
        c += "  inet_listener pop3s {\n    port = 0\n  }\n";
    else
        c += "  inet_listener pop3s {\n    address = 127.0.0.1\n    port = " +
             QByteArray::number(m_pop3sPort) + "\n  }\n";
    if (!runningAsRoot())
        c += "  chroot =\n";
    c += "}\n";
    if (!runningAsRoot()) {
        // Rootless: every service runs as the current user, no chroot.
        c += "default_internal_user = " + a.name + "\n";
        c += "default_login_user = " + a.name + "\n";
        c += "default_internal_group = " + a.group + "\n";
        c += "service anvil {\n  chroot =\n}\n";
    }
    if (!m_introspectionUrl.isEmpty()) {
        // The token is posted to the URL. It counts only if the reply's "active" is "true", and
        // the user it stands for is the reply's "username".
        const QByteArray o =
            "introspection_mode = post\nintrospection_url = " + m_introspectionUrl.toUtf8() +
            "\nusername_attribute = username\nactive_attribute = active\n"
            "active_value = true\n";
        // The name has to match the args of the oauth2 passdb above.
        QFile oauth(m_dir.filePath(QStringLiteral("oauth2.conf.ext")));
        if (!oauth.open(QIODevice::WriteOnly | QIODevice::Truncate) || oauth.write(o) != o.size()) {
            *error = QStringLiteral("cannot write ") + oauth.fileName();
            return false;
        }
        oauth.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                             QFile::ReadOther);
    }
    QFile f(m_dir.filePath(QStringLiteral("dovecot.conf")));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(c) != c.size()) {
        *error = QStringLiteral("cannot write ") + f.fileName();
        return false;
    }
    return true;
}

// Needs m_process started and both ports set. Success means that every configured port accepted a
// connection. On failure *error carries the whole log, which start() reads to decide on another
// attempt.
bool DovecotFixture::waitUntilListening(QString *error)
{
    QDeadlineTimer deadline(StartTimeoutMs);
    while (!deadline.hasExpired()) {
        if (m_process->state() == QProcess::NotRunning) {
            *error = QStringLiteral("dovecot exited at start:\n") + logText();
            return false;
        }
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, m_port);
        if (probe.waitForConnected(200)) {
            probe.abort();
            // 0 stands for no TLS, so the pop3 port alone is enough.
            if (m_pop3sPort == 0)
                return true;
            probe.connectToHost(QHostAddress::LocalHost, m_pop3sPort);
            if (probe.waitForConnected(200)) {
                // If pop3s is not up yet, the loop begins again with the pop3 port until the
                // deadline.
                probe.abort();
                return true;
            }
        }
        m_process->waitForFinished(50); // also notices an early exit
    }
    *error = QStringLiteral("dovecot did not listen on port %1:\n").arg(m_port) + logText();
    return false;
}

bool DovecotFixture::start(QString *error)
{
    Q_ASSERT(error);
    if (isRunning())
        return true;
    if (!isInstalled()) {
        *error = notInstalledReason();
        return false;
    }
    if (!prepareFolders(error))
        return false;
    // Only a port clash leads to another round; any other failure ends the start at once. Each
    // round picks new ports and so writes the configuration again, while the folders and users
    // from prepareFolders() stay.
    for (int attempt = 1; attempt <= StartAttempts; ++attempt) {
        QTcpServer held; // keeps the two ports apart
        m_port = 0;
        if (held.listen(QHostAddress::LocalHost, 0))
            m_port = held.serverPort();
        // Chosen while "held" still occupies the first port, so the system cannot hand out the
        // same number twice. Both are released before Dovecot starts.
        m_pop3sPort = m_tlsCert.isEmpty() ? 0 : freeLoopbackPort();
        held.close();
        if (m_port == 0 || (!m_tlsCert.isEmpty() && m_pop3sPort == 0)) {
            *error = QStringLiteral("no free port on 127.0.0.1");
            return false;
        }
        if (!writeConfig(m_port, error))
            return false;
        // An old "Address already in use" left in the log would make a later, different failure
        // look like another port clash.
        QFile::remove(m_dir.filePath(QStringLiteral("dovecot.log")));
        m_process = std::make_unique<QProcess>();
        m_process->setProgram(binaryPath());
        m_process->setArguments({QStringLiteral("-F"), QStringLiteral("-c"),
                                 m_dir.filePath(QStringLiteral("dovecot.conf"))});
        // A file, not a pipe: nobody reads a pipe while the test runs.
        m_process->setStandardOutputFile(m_dir.filePath(QStringLiteral("dovecot.out")));
        // Stdout opens the file anew and stderr appends to it, so neither overwrites what the
        // other wrote.
        m_process->setStandardErrorFile(m_dir.filePath(QStringLiteral("dovecot.out")),
                                        QIODevice::Append);
        m_process->start();
        if (!m_process->waitForStarted()) {
            *error = QStringLiteral("cannot run ") + binaryPath() + QStringLiteral(": ") +
                     m_process->errorString();
            m_process.reset();
            return false;
        }
        if (waitUntilListening(error))
            return true;
        // Also clears away a master that runs but never listened, so the next round starts with no
        // process.
        stop();
        if (!error->contains(QLatin1String("Address already in use")))
            return false;
    }
    // Reached when every attempt lost its port; *error still holds the last attempt's message.
    return false;
}

// Does nothing when there is no process, so it may be called repeatedly, and start() may follow
// it.
void DovecotFixture::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        // Has to be read while the master lives: once it exits, its children get another parent
        // and can no longer be found by its pid.
        const QList<pid_t> children = childrenOf(m_process->processId());
        // SIGTERM makes the master stop its services and exit.
        m_process->terminate();
        if (!m_process->waitForFinished(StopTimeoutMs)) {
            m_process->kill();
            m_process->waitForFinished(StopTimeoutMs);
        }
        // A mail process still serving a client outlives the master until that client
        // leaves; end it the same way, so that no test leaves processes behind.
        for (pid_t child : children)
            if (processExists(child))
                ::kill(child, SIGTERM);
        // One deadline for all children together. Once it has passed, each one still there gets
        // SIGKILL without further waiting.
        QDeadlineTimer deadline(StopTimeoutMs);
        for (pid_t child : children) {
            while (processExists(child) && !deadline.hasExpired())
                QThread::msleep(20);
            if (processExists(child))
                ::kill(child, SIGKILL);
        }
    }
    m_process.reset();
}

// Writes the message under tmp/, gives it to the mail user and only then moves it to new/, so
// Dovecot finds it complete and readable. Works for a user without a maildir too, since it creates
// one. *fileName is set only on success.
bool DovecotFixture::deliver(const QString &user, const QByteArray &rawMessage, QString *fileName)
{
    if (!ensureMaildir(user))
        return false;
    // Maildir names: time, something unique on this host, host name.
    const QString name = QStringLiteral("%1.P%2Q%3.qvfixture")
                             .arg(QDateTime::currentSecsSinceEpoch())
                             .arg(QCoreApplication::applicationPid())
                             .arg(++m_delivered);
    const QString tmpPath = maildir(user) + QStringLiteral("/tmp/") + name;
    QFile f(tmpPath);
    // Writes are buffered, so a full disk may show only at flush(); checking the byte count alone
    // would miss it.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        f.write(rawMessage) != rawMessage.size() || !f.flush()) {
        f.remove();
        return false;
    }
    f.close();
    handOver(tmpPath);
    // Dovecot must never see a half-written message: move it in whole.
    if (!QFile::rename(tmpPath, maildir(user) + QStringLiteral("/new/") + name)) {
        QFile::remove(tmpPath);
        return false;
    }
    if (fileName)
        *fileName = name;
    return true;
}

// Counts both folders because Dovecot moves messages from new/ to cur/ once a session has seen
// them. tmp/ is left out, as nothing there is delivered yet. A missing maildir counts as 0.
int DovecotFixture::messageCount(const QString &user) const
{
    int n = 0;
    for (const char *sub : {"/cur", "/new"})
        n += int(QDir(maildir(user) + QLatin1String(sub)).entryList(QDir::Files).size());
    return n;
}
