// SPDX-License-Identifier: GPL-3.0-or-later
// Peak memory of each stored file's loader for a large file: the file just
// under the loader's size limit, in two shapes: lines as the program writes
// them, and the smallest lines the format has (what multiplies memory most).
// Each case runs in a child process of its own, so that no case inherits the
// heap of another. Prints the file's size, the peak above the child's start and
// their ratio, and whether a file one byte over the limit is refused.
//
//   bench_loaders [folder, default the temporary folder]
#include "BenchMemory.h"
#include "DNSCacheClass.h"
#include "DnsServers.h"
#include "EMailList.h"
#include "EditFiltersClass.h"
#include "FiltersClass.h"
#include "IPList.h"
#include "IniFile.h"
#include "Logs.h"
#include "RBLServersClass.h"
#include "StoredFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Case
{
    const char *file;
    StoredFiles::SizeLimit limit;
    // The bytes of line i of the file (CR LF included); a header first when given.
    QByteArray header;
    std::function<QByteArray(qint64)> typical, smallest;
    // Loads the file; the count of what it loaded (-1: refused).
    std::function<qint64(const QString &)> load;
};

// Where the DNS files' loaders report what they could not read.
Logs &loaderLogs()
{
    static Logs logs;
    return logs;
}

QByteArray num(qint64 i)
{
    return QByteArray::number(i);
}

QByteArray filterSection(qint64 i)
{
    QByteArray s = "[Filter" + num(i) + "]\r\nName=filter " + num(i) +
                   "\r\nEnabled=1\r\nAction=0\r\nRegExp=0\r\nCaseSensitive=1\r\n";
    for (int k = 0; k < 50; ++k)
        s += "Set0_" + num(k) + "=spam" + num(i * 50 + k) + ".example.com\x87" + "3\x87" + "1\r\n";
    return s;
}

QList<Case> cases()
{
    return {
        {"Config.ini", kSettingsFileLimit, "[Configuration]\r\n",
         [](qint64 i) { return "Key" + num(i) + "=value of setting " + num(i) + "\r\n"; },
         [](qint64 i) { return i % 2 ? QByteArray("a=b\r\n") : QByteArray("[s]\r\n"); },
         [](const QString &p) {
             IniFile ini;
             return ini.load(p) ? qint64(ini.sectionValues("Configuration").size()) : -1;
         }},
        {"Filters.db",
         kFiltersFileLimit,
         {},
         filterSection,
         [](qint64 i) { return "[Filter" + num(i) + "]\r\n"; },
         [](const QString &p) {
             FiltersClass f;
             return f.load(p).ok() ? qint64(f.count()) : qint64(-1);
         }},
        {"EditFilters.db",
         kEditFiltersFileLimit,
         {},
         [](qint64 i) {
             return "[" + num(i) + "]\r\nN=edit " + num(i) +
                    "\r\nEn=1\r\nPat=Subject: .*offer\r\nRgX=1\r\nAct=2\r\nAT=X-Mark: " + num(i) +
                    "\r\n";
         },
         [](qint64 i) { return "[" + num(i) + "]\r\n"; },
         [](const QString &p) {
             EditFiltersClass f;
             return f.load(p).ok() ? qint64(f.count()) : qint64(-1);
         }},
        {"WhiteList.db",
         kListFileLimit,
         {},
         [](qint64 i) {
             return num(i >> 16 & 255) + '.' + num(i >> 8 & 255) + '.' + num(i & 255) +
                    ".0/255.255.255.0 network " + num(i) + "\r\n";
         },
         [](qint64) { return QByteArray("1\r\n"); },
         [](const QString &p) {
             StoredFiles::reset();
             const IPList l = LoadIPList(p);
             return StoredFiles::isUnreadable(p) ? -1 : qint64(l.count());
         }},
        {"EMailBlackList.db",
         kListFileLimit,
         {},
         [](qint64 i) {
             return "sender" + num(i) + "@spam" + num(i % 9973) + ".example\x87spammer\x87" +
                    "0\r\n";
         },
         [](qint64 i) {
             // Short and all different: the most states the matcher can get.
             return num(i) + "\r\n";
         },
         [](const QString &p) {
             StoredFiles::reset();
             EMailList l = LoadEMailList(p);
             if (StoredFiles::isUnreadable(p))
                 return qint64(-1);
             l.buildIndex(); // as the lists do when they are taken into use
             return qint64(l.count());
         }},
        {"RBLServers.db", kRblServersFileLimit, "[RBLServers]\r\n",
         [](qint64 i) {
             return num(i) + "=Zone " + num(i) + "\x87zone" + num(i) + ".example.org\x87" + "1\r\n";
         },
         [](qint64 i) { return num(i) + "=\r\n"; },
         [](const QString &p) {
             RBLServersClass z(loaderLogs());
             return z.load(p) ? qint64(z.zones().size()) : -1;
         }},
        {"UserDNS.db",
         kDnsListFileLimit,
         {},
         [](qint64 i) { return "127.0.0." + num(i % 255) + ":53\x87" + "1\r\n"; },
         [](qint64) { return QByteArray("1\r\n"); },
         [](const QString &p) {
             DnsServerLists l(loaderLogs());
             return l.loadUserServers(p) ? qint64(l.userServers().size()) : -1;
         }},
        {"DNSCache.db",
         kDnsCacheFileLimit,
         {},
         [](qint64 i) {
             return num(i & 255) + '.' + num(i >> 8 & 255) + ".0.127.zen.example.org 01.01.2030 " +
                    (i % 3 ? QByteArray("1") : QByteArray("0127.0.0.2 listed")) + "\r\n";
         },
         [](qint64 i) { return "n" + num(i) + " 01.01.2030 1\r\n"; },
         [](const QString &p) {
             DNSCacheClass c(loaderLogs());
             return c.load(p) ? qint64(c.count()) : -1;
         }},
    };
}

void writeFile(const QString &path, const Case &c, const std::function<QByteArray(qint64)> &line,
               qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        std::exit(1);
    QByteArray chunk = c.header;
    for (qint64 i = 0, written = 0;; ++i) {
        const QByteArray l = line(i);
        if (written + chunk.size() + l.size() > size)
            break;
        chunk += l;
        if (chunk.size() > (1 << 20)) {
            f.write(chunk);
            written += chunk.size();
            chunk.clear();
        }
    }
    f.write(chunk);
}

// Runs the load in a child: its peak above the child's start in KiB, and the count.
std::pair<qint64, qint64> measure(const Case &c, const QString &path, double *seconds)
{
    int pipeFd[2];
    if (::pipe(pipeFd) != 0)
        std::exit(1);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFd[0]);
        resetPeak();
        const qint64 base = statusKb("VmHWM:");
        QElapsedTimer t;
        t.start();
        const qint64 count = c.load(path);
        const qint64 result[3] = {statusKb("VmHWM:") - base, count, t.nsecsElapsed()};
        if (::write(pipeFd[1], result, sizeof result) != sizeof result)
            ::_exit(1);
        ::_exit(0);
    }
    ::close(pipeFd[1]);
    qint64 result[3] = {-1, -1, 0};
    if (::read(pipeFd[0], result, sizeof result) != sizeof result)
        result[0] = -1;
    ::close(pipeFd[0]);
    ::waitpid(child, nullptr, 0);
    *seconds = double(result[2]) / 1e9;
    return {result[0], result[1]};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTemporaryDir dir((args.size() > 1 ? args.at(1) : QDir::tempPath()) +
                      QStringLiteral("/loaders-XXXXXX"));
    if (!dir.isValid())
        return 1;
    std::printf("%-18s %-9s %9s %9s %11s %7s %8s  %s\n", "file", "shape", "MiB", "limit",
                "peak MiB", "ratio", "s", "entries; one byte over the limit");
    for (const Case &c : cases()) {
        const QString path = dir.filePath(QLatin1String(c.file));
        const std::pair<const char *, const std::function<QByteArray(qint64)> *> shapes[] = {
            {"typical", &c.typical}, {"smallest", &c.smallest}};
        for (const auto &[shape, line] : shapes) {
            writeFile(path, c, *line, c.limit.bytes);
            const double mib = double(QFileInfo(path).size()) / (1 << 20);
            double seconds = 0;
            const auto [peakKb, count] = measure(c, path, &seconds);
            QString over;
            if (std::string_view(shape) == "smallest") {
                QFile f(path);
                f.resize(c.limit.bytes + 1);
                double s = 0;
                over = measure(c, path, &s).second < 0 ? QStringLiteral("refused")
                                                       : QStringLiteral("LOADED");
            }
            std::printf("%-18s %-9s %9.1f %9.1f %11.1f %7.1f %8.2f  %lld %s\n", c.file, shape, mib,
                        double(c.limit.bytes) / (1 << 20), double(peakKb) / 1024,
                        double(peakKb) / 1024 / mib, seconds, count, qPrintable(over));
            std::fflush(stdout);
        }
        QFile::remove(path);
    }
    return 0;
}
