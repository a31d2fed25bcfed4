// SPDX-License-Identifier: GPL-3.0-or-later
// The user's stored files through a whole run: a file that could not be read is
// never written over, an unchanged file is never rewritten, a file the user
// made read-only is never replaced (and the refusal is logged). File modes mean
// nothing to root, so every run here is made as user nobody: a child copy of
// this test runs the runtime's save points (--save-points), or the real program
// runs headless.
#include "AccountConfig.h"
#include "AppPaths.h"
#include "DNSCacheClass.h"
#include "DnsRuntime.h"
#include "DnsServers.h"
#include "EditFiltersClass.h"
#include "ExternalServersClass.h"
#include "FilterLists.h"
#include "FiltersClass.h"
#include "GlobalSettings.h"
#include "IPList.h"
#include "IniFile.h"
#include "OnlineWatch.h"
#include "RBLServersClass.h"
#include "Runtime.h"
#include "TestFiles.h"
#include "WhiteBlackLists.h"

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct OfflineWatch : OnlineWatch
{
    bool isOnline() override { return false; }
};

// The child: one run of the runtime with every save point the files have.
// "change" alters what each file holds before its save point; "same" runs the
// same save points with nothing changed.
int runSavePoints(int argc, char **argv, const QByteArray &mode)
{
    QCoreApplication app(argc, argv);
    const bool change = mode == "change";
    OfflineWatch watch;
    Runtime::Options options;
    options.headless = true;
    options.onlineWatch = &watch;
    options.startupDelayMs = 0;
    Runtime runtime(options);
    if (!runtime.start())
        return 2;
    QEventLoop loop;
    QObject::connect(&runtime, &Runtime::startupDone, &loop, &QEventLoop::quit);
    loop.exec();
    const AppPaths &paths = runtime.paths();

    // The filter editor closes, then an account is changed (Account.cfg, and
    // its new name follows into both filter files).
    FiltersClass &filters = runtime.engine().filters();
    if (change) {
        filters.add("added in the editor");
        if (filters.count() > 1)
            filters.filter(0).Enabled = !filters.filter(0).Enabled;
        // No window edits these; an entry stands for whatever changed them.
        runtime.engine().editFilters().add("added");
    }
    SaveFilters(filters, paths);
    ExternalServersClass &accounts = runtime.engine().accounts();
    if (accounts.Count() > 0) {
        AccountSettings s = accounts.At(0).Settings;
        const QByteArray oldName = s.Name;
        if (change)
            s.Name += "-renamed";
        accounts.UpdateAccount(0, s);
        SaveAccountConfig(accounts.At(0).Settings);
        accounts.PropagateAccountRename(oldName, s.Name);
    }

    // The configuration dialog closes with OK: the four lists and the DNS lists.
    WhiteBlackLists &lists = runtime.engine().lists();
    DnsServerLists &dns = runtime.engine().dnsServers();
    DnsRuntime::rescanSystemServers(runtime.engine().dns(), paths,
                                    paths.homeDir + QStringLiteral("/resolv.conf"));
    if (change) {
        const ListsSnapshot now = lists.snapshot();
        IPList white = *now.whiteIP, black = *now.blackIP;
        white.append("192.0.2.0/255.255.255.0", "added");
        black.append("198.51.100.7/255.255.255.255", "added");
        lists.setWhiteIP(white);
        lists.setBlackIP(black);
        EMailList whiteMail = *now.whiteEMail, blackMail = *now.blackEMail;
        whiteMail.append(EMailInfo{"new@friend.test", "added", EMailInfo::From});
        blackMail.append(EMailInfo{"new@spam.test", "added", EMailInfo::From});
        lists.setWhiteEMail(whiteMail);
        lists.setBlackEMail(blackMail);
        dns.setUserServers(dns.userServers() << DnsServerEntry{"127.0.0.9", true});
        dns.setSystemServers(dns.systemServers() << DnsServerEntry{"127.0.0.10", false});
        QList<RBLServerInfo> zones = runtime.engine().zones().zones();
        RBLServerInfo zone;
        zone.name = "added";
        zone.server = "added.zone.test";
        zones.append(zone);
        runtime.engine().zones().replace(zones);
        GlobalSettings &settings = runtime.engine().settings();
        settings.HideOnStartup = !settings.HideOnStartup;
        runtime.engine().dnsCache().add("9.9.9.9.bl.zone.test", "1");
    }
    lists.save(paths.dbDir());
    dns.saveUserServers(paths.dbFile(QStringLiteral("UserDNS.db")));
    dns.saveSystemFlags(paths.dbFile(QStringLiteral("WinDNS.db")));

    // The program ends: settings (with the RBL zones) and the DNS cache.
    runtime.shutdown();
    return 0;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

struct FileStamp
{
    ino_t inode = 0;
    qint64 mtimeNs = -1;
};

FileStamp stamp(const QString &path)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {st.st_ino, qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

bool run(const QString &program, const QStringList &arguments)
{
    return QProcess::execute(program, arguments) == 0;
}

int freePort()
{
    QTcpServer s;
    return s.listen(QHostAddress::LocalHost) ? s.serverPort() : 0;
}

enum Kind
{
    Unreadable, // chmod 0000: its load fails
    Unchanged,  // a run that changes nothing
    ReadOnly,   // chmod 0444 in a writable folder, and a run that changes it
    Changed,    // writable, and a run that changes it: the save points do reach it
    Fifo,       // a FIFO in its place: its load must not wait for a writer
    Oversized,  // one byte above its loader's limit: refused, not read
    WideModes   // 0644 in a 0755 folder, as older versions left them
};

// Each loader's limit, as its file's size in the oversized case.
qint64 limitOf(const QString &file)
{
    if (file.endsWith(QLatin1String("Config.ini")) || file.endsWith(QLatin1String("Account.cfg")))
        return kSettingsFileLimit.bytes;
    if (file.endsWith(QLatin1String("EditFilters.db")))
        return kEditFiltersFileLimit.bytes;
    if (file.endsWith(QLatin1String("Filters.db")))
        return kFiltersFileLimit.bytes;
    if (file.endsWith(QLatin1String("RBLServers.db")))
        return kRblServersFileLimit.bytes;
    if (file.endsWith(QLatin1String("DNSCache.db")))
        return kDnsCacheFileLimit.bytes;
    if (file.endsWith(QLatin1String("DNS.db")))
        return kDnsListFileLimit.bytes;
    return kListFileLimit.bytes;
}

// The permission bits of group and others under root that are set; empty when none.
QStringList openToOthers(const QString &root)
{
    QStringList open;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    QStringList paths{root};
    while (it.hasNext())
        paths.append(it.next());
    for (const QString &path : paths) {
        struct stat st
        {
        };
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISLNK(st.st_mode) &&
            (st.st_mode & 0077) != 0)
            open.append(path + QStringLiteral(" %1").arg(st.st_mode & 0777, 0, 8));
    }
    return open;
}

} // namespace

class TestStoredFiles : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    QString m_home, m_template, m_run;

    // Stored files by their path in the home folder.
    static QStringList storedFiles()
    {
        return {QStringLiteral("Config.ini"),           QStringLiteral("MailData/acc/Account.cfg"),
                QStringLiteral("DB/Filters.db"),        QStringLiteral("DB/EditFilters.db"),
                QStringLiteral("DB/RBLServers.db"),     QStringLiteral("DB/WhiteList.db"),
                QStringLiteral("DB/BlackList.db"),      QStringLiteral("DB/EMailWhiteList.db"),
                QStringLiteral("DB/EMailBlackList.db"), QStringLiteral("DB/UserDNS.db"),
                QStringLiteral("DB/WinDNS.db"),         QStringLiteral("DB/DNSCache.db")};
    }

    static QString skipReason()
    {
        if (::geteuid() != 0)
            return QStringLiteral("needs root, to run the program as user nobody");
        if (QStandardPaths::findExecutable(QStringLiteral("runuser")).isEmpty() &&
            !QFile::exists(QStringLiteral("/usr/sbin/runuser")))
            return QStringLiteral("needs runuser, to run the program as user nobody");
        return {};
    }

    static QString runuser()
    {
        const QString found = QStandardPaths::findExecutable(QStringLiteral("runuser"));
        return found.isEmpty() ? QStringLiteral("/usr/sbin/runuser") : found;
    }

    // Starts program with arguments as user nobody with this test's folders.
    void startAsNobody(QProcess &p, const QString &program, const QStringList &arguments)
    {
        p.setProgram(runuser());
        p.setArguments(QStringList{QStringLiteral("-u"), QStringLiteral("nobody"),
                                   QStringLiteral("--"), QStringLiteral("env"),
                                   QStringLiteral("QUORVEL_HOME=") + m_home,
                                   QStringLiteral("XDG_RUNTIME_DIR=") + m_run, program} +
                       arguments);
        p.start();
    }

    // One run of the save points as nobody; its log (stderr) in *log.
    bool runSavePointsAsNobody(const char *mode, QByteArray *log)
    {
        QProcess p;
        startAsNobody(p, QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--save-points"), QLatin1String(mode)});
        const bool ended = p.waitForFinished(120000);
        *log = p.readAllStandardError();
        return ended && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    static uid_t nobodyUid()
    {
        const struct passwd *pw = ::getpwnam("nobody");
        return pw ? pw->pw_uid : uid_t(65534);
    }

    bool giveToNobody(const QString &path)
    {
        return run(QStringLiteral("chown"),
                   {QStringLiteral("-R"), QStringLiteral("nobody:"), path});
    }

    // A home folder with every stored file, written as a user would.
    void writeFixtures(int port)
    {
        const QByteArray today =
            QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")).toLatin1();
        writeFile(m_home + QStringLiteral("/Config.ini"),
                  "[Configuration]\r\nLocalPort=" + QByteArray::number(port) +
                      "\r\n[Accounts]\r\n0=" + QFile::encodeName(m_home) +
                      "/MailData/acc\r\n[RBL_Settings]\r\nDNSCacheUse=1\r\n");
        writeFile(m_home + QStringLiteral("/MailData/acc/Account.cfg"),
                  "[Global]\r\nName=acc\r\n[Server]\r\nServer=127.0.0.1\r\nPort=1\r\n");
        // Keys and sections the loaders skip mark files that must keep their bytes.
        writeFile(m_home + QStringLiteral("/DB/Filters.db"),
                  "[Filter0]\r\nName=spam\r\nEnabled=1\r\nAction=0\r\nAccounts=acc\r\n"
                  "Set0_0=viagra\x87"
                  "3\x87"
                  "1\r\nNote=kept by hand\r\n[Filter1]\r\nName=other\r\nEnabled=0\r\n");
        writeFile(m_home + QStringLiteral("/DB/EditFilters.db"),
                  "[0]\r\nN=edit one\r\nAcc=acc\r\nNote=kept by hand\r\n");
        writeFile(m_home + QStringLiteral("/DB/RBLServers.db"),
                  "[RBLServers]\r\n0=Spam list\x87"
                  "bl.zone.test\x87"
                  "1\r\n[DNS]\r\n[Notes]\r\nkept=by hand\r\n");
        writeFile(m_home + QStringLiteral("/DB/WhiteList.db"), "10.0.0.0/255.0.0.0 lan\r\n");
        writeFile(m_home + QStringLiteral("/DB/BlackList.db"), "1.2.3.4/255.255.255.255 bad\r\n");
        writeFile(m_home + QStringLiteral("/DB/EMailWhiteList.db"), "friend@x\x87pal\x87"
                                                                    "0\r\n");
        writeFile(m_home + QStringLiteral("/DB/EMailBlackList.db"), "spam@y\x87\x87"
                                                                    "1\r\n");
        writeFile(m_home + QStringLiteral("/DB/UserDNS.db"), "127.0.0.1:5353\x87"
                                                             "1\r\n");
        writeFile(m_home + QStringLiteral("/DB/WinDNS.db"), "[List]\r\n127.0.0.53=1\r\n");
        writeFile(m_home + QStringLiteral("/resolv.conf"), "nameserver 127.0.0.53\n");
        writeFile(m_home + QStringLiteral("/DB/DNSCache.db"),
                  "4.3.2.1.bl.zone.test " + today + " 1\r\n");
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString why = skipReason();
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        QVERIFY(m_tmp.isValid());
        m_home = m_tmp.filePath(QStringLiteral("home"));
        m_template = m_tmp.filePath(QStringLiteral("template"));
        m_run = m_tmp.filePath(QStringLiteral("run"));
        QVERIFY(QDir().mkpath(m_run));
        // Owner-only, as a runtime folder must be: else Qt falls back to the
        // shared /tmp/runtime-nobody, where other runs as nobody meet this one.
        QVERIFY(
            QFile::setPermissions(m_run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        writeFixtures(freePort());
        QVERIFY(QFile::setPermissions(m_tmp.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                        QFile::ExeOwner | QFile::ReadOther |
                                                        QFile::ExeOther));
        QVERIFY(giveToNobody(m_home));
        QVERIFY(giveToNobody(m_run));
        // A first run settles what the program itself adds (the settings it
        // writes at exit); later runs start from the files it leaves.
        QByteArray log;
        QVERIFY2(runSavePointsAsNobody("same", &log), log.constData());
        QVERIFY(run(QStringLiteral("cp"), {QStringLiteral("-a"), m_home, m_template}));
    }

    void storedFile_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("kind");
        const std::pair<Kind, const char *> kinds[] = {
            {Unreadable, "unreadable"}, {Unchanged, "unchanged"}, {ReadOnly, "read-only"},
            {Changed, "changed"},       {Fifo, "FIFO"},           {Oversized, "oversized"},
            {WideModes, "wide modes"}};
        for (const QString &file : storedFiles()) {
            for (const auto &[kind, name] : kinds)
                QTest::addRow("%s, %s", qPrintable(file), name) << file << int(kind);
        }
    }

    void storedFile()
    {
        QFETCH(QString, file);
        QFETCH(int, kind);
        QVERIFY(QDir(m_home).removeRecursively());
        QVERIFY(run(QStringLiteral("cp"), {QStringLiteral("-a"), m_template, m_home}));
        const QString path = m_home + QLatin1Char('/') + file;
        const QByteArray before = readAll(path);
        QVERIFY(!before.isEmpty());
        if (kind == Unreadable)
            QVERIFY(QFile::setPermissions(path, {}));
        if (kind == ReadOnly)
            QVERIFY(QFile::setPermissions(path,
                                          QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        const QByteArray name = QFile::encodeName(path);
        if (kind == Fifo) {
            QVERIFY(QFile::remove(path));
            QCOMPARE(::mkfifo(name.constData(), 0600), 0);
            QCOMPARE(::chown(name.constData(), nobodyUid(), gid_t(-1)), 0);
        }
        if (kind == Oversized)
            QVERIFY(QFile(path).resize(limitOf(file) + 1));
        if (kind == WideModes) {
            QVERIFY(run(QStringLiteral("chmod"),
                        {QStringLiteral("-R"), QStringLiteral("go+rX"), m_home}));
            QVERIFY(!openToOthers(m_home).isEmpty());
        }
        const QByteArray grown = kind == Oversized ? readAll(path) : before;
        const FileStamp was = stamp(path);

        QByteArray log;
        QVERIFY2(runSavePointsAsNobody(kind == Unchanged ? "same" : "change", &log),
                 log.constData());

        if (kind == WideModes) {
            // Closed at start, with one line saying so, and the run's saves
            // went on as usual.
            QCOMPARE(openToOthers(m_home), QStringList());
            QCOMPARE(log.count("files and folders under " + QFile::encodeName(m_home) +
                               " to other users"),
                     1);
            QVERIFY2(readAll(path) != before, log.constData());
            return;
        }
        if (kind == Fifo || kind == Oversized) {
            struct stat st
            {
            };
            QCOMPARE(::lstat(name.constData(), &st), 0);
            QCOMPARE(S_ISFIFO(st.st_mode), kind == Fifo);
            if (kind == Oversized) {
                QCOMPARE(readAll(path), grown);
                QCOMPARE(stamp(path).mtimeNs, was.mtimeNs);
            }
            QCOMPARE(log.count("Can't read " + name + ": "), 1);
            QVERIFY2(
                log.contains(kind == Fifo ? "not a regular file" : "the most this file may hold"),
                log.constData());
            QVERIFY2(!log.contains("Can't write " + name), log.constData());
            return;
        }
        if (kind == Changed) {
            QVERIFY2(readAll(path) != before, log.constData());
            return;
        }
        QCOMPARE(readAll(path), before);
        if (kind == Unchanged) {
            QCOMPARE(stamp(path).inode, was.inode);
            QCOMPARE(stamp(path).mtimeNs, was.mtimeNs);
        }
        if (kind == Unreadable) {
            // Reported once, however many save points pass it by.
            const QByteArray report = "Can't read " + name + ": ";
            QCOMPARE(log.count(report), 1);
            QVERIFY(log.contains("left as it is until the next start"));
            QVERIFY2(!log.contains("Can't write " + name), log.constData());
        }
        if (kind == ReadOnly)
            QVERIFY2(log.contains("Can't write " + name + ": "), log.constData());
    }

    // The real program as user nobody, with its filters in a read-only file:
    // they load, and a start and a stop leave the file as it was.
    void readOnlyFiltersSurviveTheProgram()
    {
        QVERIFY(QDir(m_home).removeRecursively());
        const QByteArray filters = "[Filter0]\r\nName=first\r\nEnabled=1\r\nAction=0\r\n"
                                   "Set0_0=viagra\x87"
                                   "3\x87"
                                   "1\r\n[Filter1]\r\nName=second\r\nEnabled=1\r\n"
                                   "Action=1\r\nSet0_0=casino\x87"
                                   "3\x87"
                                   "1\r\n";
        const QString path = m_home + QStringLiteral("/DB/Filters.db");
        writeFile(path, filters);
        writeFile(m_home + QStringLiteral("/Config.ini"),
                  "[Configuration]\r\nLocalPort=" + QByteArray::number(freePort()) + "\r\n");
        QVERIFY(giveToNobody(m_home));
        QVERIFY(
            QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));

        QProcess p;
        startAsNobody(p, QStringLiteral(QUORVEL_BINARY_DIR "/bin/quorvel"),
                      {QStringLiteral("--headless")});
        QVERIFY(p.waitForStarted());
        QByteArray log;
        // Up to a minute for the start-up step's last line.
        for (int i = 0; i < 600 && !log.contains("Local server is active on port"); ++i) {
            if (!p.waitForReadyRead(100) && p.state() != QProcess::Running)
                break;
            log += p.readAllStandardError();
        }
        QVERIFY2(log.contains("Local server is active on port"), log.constData());
        // The program is runuser's child; runuser itself would die of the signal.
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(p.processId()));
        QVERIFY(children.open(QIODevice::ReadOnly));
        bool numeric = false;
        const pid_t program = children.readAll().trimmed().toInt(&numeric);
        QVERIFY(numeric);
        QCOMPARE(::kill(program, SIGTERM), 0);
        QVERIFY(p.waitForFinished(60000));
        log += p.readAllStandardError();
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY2(p.exitCode() == 0, log.constData());
        QVERIFY2(!log.contains("Can't open/create file"), log.constData());
        QCOMPARE(readAll(path), filters);
        QVERIFY(QFile::exists(m_home + QStringLiteral("/Config.ini")));
    }
};

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--save-points") == 0)
        return runSavePoints(argc, argv, argv[2]);
    QCoreApplication app(argc, argv);
    TestStoredFiles test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_storedfiles.moc"
