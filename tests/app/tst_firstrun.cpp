// SPDX-License-Identifier: GPL-3.0-or-later
// The program as a new desktop user runs it, without root: the local server on
// the unprivileged default port, a LocalPort from the settings file kept as it
// is, the mail client settings the README gives, and --get-mail for an account
// that does not exist.
#include "AccountConfig.h"
#include "AccountStores.h"
#include "Charset.h"
#include "IniFile.h"
#include "MessInfoClass.h"
#include "ServerInfo.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <pwd.h>
#include <unistd.h>

namespace {

constexpr int kWaitMs = 30000; // a bound for a stuck program, not a speed check
constexpr int kDefaultPort = 1110;

// Stored in transfer form, with one dot-stuffed line.
const QByteArray kStored =
    "From: a@example.org\r\nSubject: first run\r\n\r\nhello\r\n..dotted\r\n.\r\n";
// What every client hands on, with LF line ends.
const QByteArray kDelivered = "Subject: first run\n\nhello\n.dotted\n";
// Saved with each account and given again by each client, so both sides agree.
const QByteArray kPassword = "Secret7";

// With folders given, findExecutable() looks only there and not in PATH, which often lacks the
// sbin folders. The result is empty when runuser is missing, and init() then skips.
QString runuser()
{
    return QStandardPaths::findExecutable(
        QStringLiteral("runuser"),
        {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin")});
}

// Listening without naming a port lets the system pick one. The probe closes on return, so the
// number can serve as the program's LocalPort or as a server port where nobody answers. It is 0 if
// listening fails.
quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
}

// Linux lets every user bind ports from this one up (1024 unless lowered).
int firstUnprivilegedPort()
{
    QFile f(QStringLiteral("/proc/sys/net/ipv4/ip_unprivileged_port_start"));
    // The file holds a number and a line end, hence trimmed(). If it can't be opened, the usual
    // limit of 1024 applies.
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toInt() : 1024;
}

// Binds the wildcard address, so a listener on a single interface is enough to make the port count
// as taken. The probe gives the port back on return.
bool portIsFree(quint16 port)
{
    QTcpServer probe;
    return probe.listen(QHostAddress::Any, port);
}

// Clients differ in whether they keep CR LF; dropping every CR lets one expected text serve them
// all.
QByteArray withoutCr(QByteArray text)
{
    return text.replace('\r', QByteArray());
}

// A home folder with its accounts, reachable and writable by the user the
// program runs as.
class Home
{
public:
    // Deletes the whole tree when Home goes away, so a Program using it has to be declared after
    // it and thus ended first.
    QTemporaryDir tmp;

    QString home() const { return tmp.filePath(QStringLiteral("home")); }
    QString run() const { return tmp.filePath(QStringLiteral("run")); }
    QString config() const { return home() + QStringLiteral("/Config.ini"); }

    Home()
    {
        QDir().mkpath(home());
        QDir().mkpath(run());
        // This folder becomes XDG_RUNTIME_DIR, which has to be open to its owner alone (0700).
        QFile::setPermissions(run(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // An account whose Inbox holds kStored. Its external server is a closed
    // loopback port: a check never leaves the machine.
    bool addAccount(const QByteArray &name, const QByteArray &user)
    {
        AccountSettings a;
        a.Name = name;
        a.Server = "127.0.0.1";
        a.Port = freePort();
        a.User = user;
        a.Password = kPassword;
        a.Directory = home() + QStringLiteral("/MailData/") + QString::fromLatin1(name);
        QDir().mkpath(a.Directory);
        if (!SaveAccountConfig(a))
            return false;
        // The message goes in through the program's own store classes: BindAccountStores() has to
        // come before Inbox is used, and the count at the end confirms that the message was
        // stored.
        ServerInfo account(a);
        BindAccountStores(account);
        account.Inbox->AddMessage(kStored);
        // Collects the lines for writeConfig(), so accounts have to be added before it is called.
        // The first gives "0=<folder>", the second "1=<folder>"; the leading line break sets each
        // one off from the section header or the line before.
        m_accounts += "\r\n" + QByteArray::number(m_count++) + '=' + QFile::encodeName(a.Directory);
        return account.Inbox->Count() == 1;
    }

    // Config.ini with the accounts and the given [Configuration] lines.
    bool writeConfig(const QByteArray &configuration)
    {
        // Opening for writing truncates, so a second call replaces the file. With one account and
        // a port the text reads [Accounts], 0=<folder>, [Configuration], LocalPort=<port>, each on
        // a line of its own.
        QFile f(config());
        QByteArray text = "[Accounts]" + m_accounts + "\r\n";
        if (!configuration.isEmpty())
            text += "[Configuration]\r\n" + configuration + "\r\n";
        return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
    }

    // Everything under the home and runtime folders goes to the user; the
    // temporary folder itself (0700) becomes passable.
    bool giveTo(const passwd &user) const
    {
        // Group and others get only the execute bit (0711): the user can pass through to the
        // folders below but can't list this one.
        QFile::setPermissions(tmp.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                              QFile::ExeGroup | QFile::ExeOther);
        for (const QString &top : {home(), run()}) {
            // Changing owners needs root, and it reaches only what exists now. Call giveTo() after
            // the accounts and Config.ini are written, or later files stay with root.
            if (::chown(QFile::encodeName(top).constData(), user.pw_uid, user.pw_gid) != 0)
                return false;
            // Hidden brings in dot files too; NoDotAndDotDot keeps the walk from touching the
            // parent folder.
            QDirIterator it(top, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                if (::chown(QFile::encodeName(it.next()).constData(), user.pw_uid, user.pw_gid) !=
                    0)
                    return false;
            }
        }
        return true;
    }

private:
    QByteArray m_accounts;
    int m_count = 0;
};

// quorvel --headless, as the current user or through runuser as another.
class Program
{
public:
    QProcess process;
    // Everything read from standard error since the start. It is never cleared, so waitFor() also
    // finds text that arrived during an earlier wait.
    QByteArray err;

    void start(const Home &h, const char *asUser)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Added to a copy of the tests' own environment. Both folders point into Home, so the run
        // leaves the real user's settings alone.
        env.insert(QStringLiteral("QUORVEL_HOME"), h.home());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), h.run());
        process.setProcessEnvironment(env);
        const QString program = QStringLiteral(QUORVEL_BINARY_DIR "/bin/quorvel");
        // The "--" ends runuser's own options; without it runuser would try to read --headless
        // itself.
        if (asUser) {
            process.start(runuser(), {QStringLiteral("-u"), QString::fromLatin1(asUser),
                                      QStringLiteral("--"), program, QStringLiteral("--headless")});
        } else {
            process.start(program, {QStringLiteral("--headless")});
        }
        process.waitForStarted();
    }

    // Returns true as soon as the text has been seen, and false once the time is up or the process
    // has ended without it.
    bool waitFor(const QByteArray &text)
    {
        QDeadlineTimer deadline(kWaitMs);
        while (!err.contains(text) && !deadline.hasExpired() &&
               process.state() == QProcess::Running) {
            // The wait watches standard output, the default read channel, while the text comes on
            // standard error. Short slices make sure that it is looked at every 100 ms.
            process.waitForReadyRead(100);
            err += process.readAllStandardError();
        }
        // Picks up what was written just before the process ended, when the loop has already
        // stopped.
        err += process.readAllStandardError();
        return err.contains(text);
    }

    // The program itself: runuser forks it.
    pid_t programPid() const
    {
        // Under runuser the list of children names the program, e.g. "4321 " gives 4321. Started
        // directly, without children, the list is empty and the process itself is the program; the
        // same number is used if the list can't be read.
        const pid_t pid = pid_t(process.processId());
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
        if (children.open(QIODevice::ReadOnly)) {
            const QByteArray first = children.readAll().trimmed().split(' ').value(0);
            if (!first.isEmpty())
                return pid_t(first.toInt());
        }
        return pid;
    }

    // SIGTERM to the program itself: runuser would kill it two seconds after
    // passing the signal on, before it may have written its settings.
    bool stop()
    {
        ::kill(programPid(), SIGTERM);
        const bool ended = process.waitForFinished(kWaitMs);
        err += process.readAllStandardError();
        // True only for an orderly end with exit code 0 within the time limit; death by a signal
        // counts as failure.
        return ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    // Cleans up after a check that returned early. The program is killed first, while runuser
    // still lists it as a child; with runuser gone it could no longer be found and would run on.
    ~Program()
    {
        if (process.state() != QProcess::NotRunning) {
            ::kill(programPid(), SIGKILL);
            process.kill();
            process.waitForFinished();
        }
    }
};

struct Finished
{
    // Also the result for a client that crashed or had to be killed, so it can't be mistaken for
    // success.
    int exitCode = -1;
    QByteArray out, err;
};

Finished runClient(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.start(program, arguments);
    Finished r;
    // A client that hangs is killed after the time limit; the second wait collects it, and its
    // output so far is still returned for the failure message.
    if (!p.waitForFinished(kWaitMs))
        p.kill();
    p.waitForFinished();
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// The line keeps its CR LF, as the comparisons expect. On a timeout or a closed connection it
// returns what is there, perhaps nothing, so the caller's check fails instead of hanging.
QByteArray readLine(QTcpSocket &s)
{
    QDeadlineTimer deadline(kWaitMs);
    while (!s.canReadLine() && !deadline.hasExpired() && s.state() == QTcpSocket::ConnectedState)
        s.waitForReadyRead(100);
    return s.readLine();
}

} // namespace

// Most tests follow one path: build a Home, hand it to the user nobody, start a Program, wait for
// its line on standard error, talk to it and stop it. What the program saves is read only after
// stop(). The two tests that init() lets through early run the program as the current user.
class TestFirstRun : public QObject
{
    Q_OBJECT

    const passwd *m_nobody = nullptr;

private Q_SLOTS:
    // The entry belongs to the C library and must not be freed; it is null when there is no such
    // user, which init() checks before a test uses it.
    void initTestCase() { m_nobody = ::getpwnam("nobody"); }

    // Runs before each test and each of its data rows; a QSKIP here skips that one run.
    void init()
    {
        // Matched by name, so renaming one of these two tests means changing this line too.
        const QByteArray test(QTest::currentTestFunction());
        if (test == "getMailUnknownAccount" || test == "shippedLanguageFromTheBuild")
            return; // runs as whoever runs the tests
        if (::getuid() != 0)
            QSKIP("needs root to start the program as the unprivileged user nobody");
        if (runuser().isEmpty())
            QSKIP("runuser (util-linux) is not installed");
        if (!m_nobody)
            QSKIP("there is no user nobody");
    }

    // Started from the build folder (as ./run.sh does), the program finds the
    // language files shipped with it: a home that chose Russian gets Russian.
    void shippedLanguageFromTheBuild()
    {
        Home h;
        // Makes sure that the home has no language file of its own; the Russian text can then only
        // come from elsewhere.
        QVERIFY(!QFile::exists(h.home() + QStringLiteral("/Russian.lng")));
        QVERIFY(h.writeConfig("LocalPort=" + QByteArray::number(freePort())));
        QFile config(h.config());
        // writeConfig() writes no section after [Configuration], so [Language] is appended.
        // Closing flushes it before the program starts to read.
        QVERIFY(config.open(QIODevice::Append));
        config.write("[Language]\r\nLanguage=Russian.lng\r\n");
        config.close();
        Program p;
        p.start(h, nullptr);
        // The program's output is compared as bytes, and this line is expected in Windows-1251,
        // not in UTF-8.
        const QByteArray russian = Charset::toWin1251(QStringLiteral("Запуск в автономном режиме"));
        QVERIFY2(p.waitFor(russian), p.err.constData());
        QVERIFY(p.stop());
    }

    void localPortAsNewUser_data()
    {
        QTest::addColumn<bool>("withAccount");
        QTest::addColumn<QByteArray>("configuration"); // [Configuration] lines
        QTest::addColumn<int>("port");                 // in the file after the run
        QTest::addColumn<bool>("listens");
        // Without an account no Config.ini is written beforehand, yet the file must exist after
        // the run and name port 1110.
        QTest::newRow("no settings file") << false << QByteArray() << kDefaultPort << true;
        QTest::newRow("account, no LocalPort")
            << true << QByteArray("ServerTimeout=60") << kDefaultPort << true;
        QTest::newRow("LocalPort=110 kept") << true << QByteArray("LocalPort=110") << 110 << false;
    }

    void localPortAsNewUser()
    {
        QFETCH(bool, withAccount);
        QFETCH(QByteArray, configuration);
        QFETCH(int, port);
        QFETCH(bool, listens);
        if (listens && !portIsFree(quint16(port)))
            QSKIP("port 1110 is in use on this machine");
        // The refusal can only be seen if nobody may not bind the port: a limit of 1024 is above
        // 110 and the test runs, a limit of 80 would let the bind succeed.
        if (!listens && firstUnprivilegedPort() <= port)
            QSKIP("this machine lets every user bind ports below 1024");
        Home h;
        if (withAccount) {
            QVERIFY(h.addAccount("home", "me"));
            QVERIFY(h.writeConfig(configuration));
        }
        QVERIFY(h.giveTo(*m_nobody));

        Program p;
        p.start(h, "nobody");
        const QByteArray portText = QByteArray::number(port);
        if (listens) {
            QVERIFY2(p.waitFor("Local server is active on port " + portText), p.err.constData());
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, quint16(port));
            QVERIFY(s.waitForConnected(kWaitMs));
            QVERIFY(readLine(s).startsWith("+OK Quorvel "));
            if (withAccount) {
                // The three commands go out in one write, so the server has to answer them one by
                // one and in order. The login is the account's user and server joined by "@".
                s.write("USER me@127.0.0.1\r\nPASS " + kPassword + "\r\nSTAT\r\n");
                QCOMPARE(readLine(s), QByteArray("+OK User name accepted, password please\r\n"));
                QCOMPARE(readLine(s), QByteArray("+OK Mailbox open, 1 messages\r\n"));
                // STAT gives the size as stored: kStored has 63 bytes with the doubled dot and the
                // closing dot line, so the reply is "+OK 1 63".
                QCOMPARE(readLine(s), "+OK 1 " + QByteArray::number(kStored.size()) + "\r\n");
            }
            s.write("QUIT\r\n");
            QCOMPARE(readLine(s), QByteArray("+OK Sayonara\r\n"));
        } else {
            // A port that can't be bound does not end the program: it reports the reason and keeps
            // running, as the orderly stop() below requires.
            QVERIFY2(p.waitFor("Can't start the local server on port " + portText + ": "),
                     p.err.constData());
            QVERIFY2(p.err.contains("ports below 1024 need root or the CAP_NET_BIND_SERVICE"),
                     p.err.constData());
            QVERIFY(p.err.contains("change LocalPort"));
            // The same text is put to the user once; without windows it is logged.
            QVERIFY2(p.waitFor("(answered OK without asking)"), p.err.constData());
            // The "Local server: " in front marks the text put to the user, apart from the plain
            // line waited for above; it may appear exactly once.
            QCOMPARE(p.err.count("Local server: Can't start the local server on port " + portText),
                     1);
        }
        QVERIFY2(p.stop(), p.err.constData());
        const IniFile ini(h.config());
        // Holds in both cases: the default is written out, and 110 stays although it could not be
        // used.
        QCOMPARE(ini.readString("Configuration", "LocalPort"), portText);
    }

    void documentedClients_data()
    {
        QTest::addColumn<QString>("client");
        QTest::newRow("curl") << QStringLiteral("curl");
        QTest::newRow("poplib") << QStringLiteral("python3");
        QTest::newRow("fetchmail") << QStringLiteral("fetchmail");
        QTest::newRow("mpop") << QStringLiteral("mpop");
    }

    // Each client as the README sets it up, against the program on the port
    // its settings file names.
    void documentedClients()
    {
        QFETCH(QString, client);
        // The column holds the name of the executable, so the poplib row looks for python3.
        if (QStandardPaths::findExecutable(client).isEmpty())
            QSKIP(qPrintable(client + QStringLiteral(" is not installed")));
        Home h;
        QVERIFY(h.addAccount("home", "me"));
        const QByteArray port = QByteArray::number(freePort());
        QVERIFY(h.writeConfig("LocalPort=" + port));
        QVERIFY(h.giveTo(*m_nobody));
        Program p;
        p.start(h, "nobody");
        QVERIFY2(p.waitFor("Local server is active on port " + port), p.err.constData());

        const QByteArray user = "me@127.0.0.1";
        QTemporaryDir out;
        const QByteArray outDir = QFile::encodeName(out.path());
        Finished r;
        QByteArray delivered;
        if (client == QLatin1String("curl")) {
            // The "/1" fetches message 1, and -s keeps curl's progress display out of the error
            // text.
            r = runClient(client, {QStringLiteral("-s"), QStringLiteral("-u"),
                                   QString::fromLatin1(user + ':' + kPassword),
                                   QString::fromLatin1("pop3://localhost:" + port + "/1")});
            delivered = r.out;
        } else if (client == QLatin1String("python3")) {
            // poplib hands back the lines without their ends and with the dot stuffing undone, so
            // the script adds an LF to each. With -c the arguments after the script start at
            // sys.argv[1].
            const char *script = "import poplib, sys\n"
                                 "m = poplib.POP3('localhost', int(sys.argv[1]))\n"
                                 "m.user(sys.argv[2])\n"
                                 "m.pass_(sys.argv[3])\n"
                                 "count, size = m.stat()\n"
                                 "for i in range(1, count + 1):\n"
                                 "    for line in m.retr(i)[1]:\n"
                                 "        sys.stdout.buffer.write(line + b'\\n')\n"
                                 "    m.dele(i)\n"
                                 "m.quit()\n";
            r = runClient(client, {QStringLiteral("-c"), QString::fromLatin1(script),
                                   QString::fromLatin1(port), QString::fromLatin1(user),
                                   QString::fromLatin1(kPassword)});
            delivered = r.out;
        } else if (client == QLatin1String("fetchmail")) {
            // fetchmail passes the message to a shell command that appends it to the file "mail".
            // Its id and pid files are put in the temporary folder too, so no state is left in the
            // real home.
            const QString rc = out.filePath(QStringLiteral("fetchmailrc"));
            QFile f(rc);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("poll localhost protocol pop3 port " + port + "\n  user \"" + user +
                    "\" password \"" + kPassword +
                    "\"\n  sslproto ''\n  mda \"/bin/sh -c 'cat >> " + outDir + "/mail'\"\n");
            f.close();
            // fetchmail rejects a control file that others can access, and this one holds a
            // password.
            f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            r = runClient(client, {QStringLiteral("-f"), rc, QStringLiteral("-i"),
                                   out.filePath(QStringLiteral("ids")), QStringLiteral("--pidfile"),
                                   out.filePath(QStringLiteral("pid"))});
        } else {
            const QString rc = out.filePath(QStringLiteral("mpoprc"));
            QFile f(rc);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // "auth user" makes mpop log in with USER and PASS. The uidls file, where it remembers
            // fetched messages, stays in the temporary folder, so an earlier run can't make this
            // message look already seen.
            f.write("account quorvel\nhost localhost\nport " + port + "\nuser " + user +
                    "\npassword " + kPassword + "\ntls off\nauth user\nuidls_file " + outDir +
                    "/uidls\ndelivery mbox " + outDir + "/mail\n");
            f.close();
            f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            r = runClient(client, {QStringLiteral("-C"), rc, QStringLiteral("quorvel")});
        }
        QVERIFY2(r.exitCode == 0, (r.err + p.err).constData());
        // curl and poplib print the message; the other two leave it in "mail", so an empty result
        // means that the file has to be read.
        if (delivered.isEmpty()) {
            QFile mail(out.filePath(QStringLiteral("mail")));
            QVERIFY2(mail.open(QIODevice::ReadOnly), (r.out + r.err).constData());
            delivered = mail.readAll();
        }
        // A substring is enough, because a client may add lines of its own, such as the mbox
        // separator. "From:" is checked apart, so it need not stand directly before "Subject:".
        QVERIFY2(withoutCr(delivered).contains(kDelivered), delivered.constData());
        QVERIFY2(withoutCr(delivered).contains("From: a@example.org\n"), delivered.constData());
        QVERIFY2(p.stop(), p.err.constData());
    }

    void getMailUnknownAccount_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("message"); // on standard error
        QTest::newRow("unknown name")
            << QByteArray("nosuch") << 3
            << QByteArray("quorvel: no account named nosuch; known accounts: home, work\n");
        // Success here means that the name was accepted, not that mail arrived: the account's
        // server is a closed port.
        QTest::newRow("known name") << QByteArray("work") << 0 << QByteArray();
    }

    void getMailUnknownAccount()
    {
        QFETCH(QByteArray, name);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, message);
        Home h;
        QVERIFY(h.addAccount("home", "me"));
        QVERIFY(h.addAccount("work", "me2"));
        QVERIFY(h.writeConfig("LocalPort=" + QByteArray::number(freePort())));
        Program p;
        p.start(h, nullptr);
        QVERIFY2(p.waitFor("Local server is active on port "), p.err.constData());

        QProcess ask;
        // The same QUORVEL_HOME and XDG_RUNTIME_DIR as the running program, so both processes work
        // on the same home.
        ask.setProcessEnvironment(p.process.processEnvironment());
        ask.start(QStringLiteral(QUORVEL_BINARY_DIR "/bin/quorvel"),
                  {QStringLiteral("--get-mail"), QString::fromLatin1(name)});
        QVERIFY(ask.waitForFinished(kWaitMs));
        QCOMPARE(ask.exitCode(), exitCode);
        // The whole of standard error is compared, so a stray warning fails the test as well.
        QCOMPARE(ask.readAllStandardError(), message);
        if (exitCode != 0) {
            // The running program has to report the unknown name too, which shows that the request
            // reached it.
            QVERIFY2(p.waitFor("Get mail: no account named nosuch; known accounts: home, work"),
                     p.err.constData());
        }
        QVERIFY2(p.stop(), p.err.constData());
    }
};

// No event loop runs during the tests; processes and sockets move on only inside the waitFor...
// calls.
QTEST_GUILESS_MAIN(TestFirstRun)
#include "tst_firstrun.moc"
