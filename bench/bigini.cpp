// SPDX-License-Identifier: GPL-3.0-or-later
// Builds a sectioned data file of a given size, indexes it, reads a section,
// rewrites sections, and prints the time of each step and the peak resident
// memory. The goal: the peak stays under 64 MiB whatever the file size.
//
//   bench_bigini [size in MiB, default 1024] [folder, default the temporary folder]
#include "TMyBigIni.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Lines of ~64 bytes, 1000 to a section: about 64 KiB per section.
constexpr int LinesPerSection = 1000;

// Padding to 8 digits keeps the names equally long: 42 gives "Filter 00000042".
QByteArray sectionName(qint64 i)
{
    return QByteArrayLiteral("Filter ") + QByteArray::number(i).rightJustified(8, '0');
}

// The same body serves every section. A line is 59 bytes with its CRLF, so a body is 59,000 bytes,
// and only the section names differ.
QByteArray sectionBody()
{
    QByteArray b;
    for (int j = 0; j < LinesPerSection; ++j) {
        b += QByteArrayLiteral("Line") + QByteArray::number(j).rightJustified(4, '0') +
             QByteArrayLiteral("=\x87 all \x87 From: *@spam.example.com rule text ") +
             QByteArray::number(j * 7919 % 100000).rightJustified(5, '0') +
             QByteArrayLiteral("\r\n");
    }
    return b;
}

// The "kB" figure of one line of /proc/self/status, in MiB.
double statusMiB(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // The colon makes the whole field name match. A line "VmHWM:   20480 kB" leaves "20480" after
    // the cut, trim and split, which gives 20.0.
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// Prints the time since the timer's last start beside two memory figures. VmHWM is the high-water
// mark of the whole process, so a step's own use shows only when it raises the peak; VmRSS is the
// present figure.
void report(const char *step, const QElapsedTimer &timer, const QString &extra = QString())
{
    std::printf("%-44s %9.3f s   peak %7.1f MiB   now %7.1f MiB  %s\n", step,
                double(timer.nsecsElapsed()) / 1e9, statusMiB("VmHWM"), statusMiB("VmRSS"),
                qPrintable(extra));
    // Output to a pipe or file is buffered: flushing shows each step as it ends and keeps the
    // lines in order with those on stderr.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Text that is no number converts to 0 and so ends in the usage message below.
    const qint64 sizeMiB = args.size() > 1 ? args.at(1).toLongLong() : 1024;
    if (sizeMiB <= 0) {
        std::fprintf(stderr, "usage: bench_bigini [size in MiB] [folder]\n");
        return 2;
    }
    // The XXXXXX part is replaced by a unique ending. The folder and the large file in it are
    // removed when dir is destroyed, also on the early returns below.
    QTemporaryDir dir(args.size() > 2 ? args.at(2) + QStringLiteral("/bigini-XXXXXX")
                                      : QDir::tempPath() + QStringLiteral("/bigini-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "can't create a temporary folder\n");
        return 1;
    }
    const QString path = dir.filePath(QStringLiteral("Filters.db"));
    std::printf("file %s, %lld MiB\n", qPrintable(path), sizeMiB);
    QElapsedTimer t;
    t.start();
    report("start", t);

    t.restart();
    const QByteArray body = sectionBody();
    qint64 sections = 0;
    {
        // The inner block closes the file, which writes out what is still buffered, before
        // TMyBigIni opens it by path.
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        // Whole sections only, so the file passes the wanted size by less than one section. A
        // section with its header is 59,019 bytes: 1 MiB takes 18 of them.
        for (qint64 written = 0; written < sizeMiB * 1024 * 1024; ++sections) {
            const QByteArray s = '[' + sectionName(sections) + "]\r\n" + body;
            if (f.write(s) != s.size())
                return 1;
            written += s.size();
        }
    }
    report("build the file (plain writes)", t,
           QStringLiteral("%1 sections of %2 lines").arg(sections).arg(LinesPerSection));

    {
        // Any failure ends the run: the figures would mean nothing.
        const auto failed = [](const StoredFiles::Result &r) {
            if (!r.ok())
                std::fprintf(stderr, "%s\n", qPrintable(r.why));
            return !r.ok();
        };
        t.restart();
        TMyBigIni ini(path);
        if (failed(ini.status()))
            return 1;
        report("construct: open and index", t,
               QStringLiteral("%1 sections indexed").arg(ini.index().size()));

        const QByteArray middle = sectionName(sections / 2);
        t.restart();
        const QByteArrayList lines = ini.ReadSectionValues(middle);
        report("ReadSectionValues of a middle section", t,
               QStringLiteral("%1 lines").arg(lines.size()));

        t.restart();
        // Kept for the check at the end, where an empty value counts as a failed lookup.
        const QByteArray value = ini.ReadString(middle, "Line0999", QByteArray());
        report("ReadString (loads the section)", t);
        t.restart();
        for (int i = 0; i < 10000; ++i)
            ini.ReadString(middle, "Line0500", QByteArray());
        report("10000 ReadString from the cache", t);

        t.restart();
        // The || stops at the first failure, so UpdateFile runs only after WriteString has
        // succeeded.
        if (failed(ini.WriteString(middle, "Line0000", "changed")) || failed(ini.UpdateFile()))
            return 1;
        report("change one key: rewrite + append", t);

        // A different section from the one changed above: with 18 sections this is number 6 and
        // the middle one is number 9.
        const QByteArray other = sectionName(sections / 3);
        // Read before the erase, as these lines are both the source for writing the section again
        // and the reference for the final comparison.
        const QByteArrayList otherLines = ini.ReadSectionValues(other);
        t.restart();
        if (failed(ini.EraseSection(other)))
            return 1;
        report("EraseSection of another section", t);
        t.restart();
        for (const QByteArray &line : otherLines) {
            // Splits at the first '=', so any later one would stay in the value.
            const qsizetype eq = line.indexOf('=');
            if (failed(ini.WriteString(other, line.left(eq), line.mid(eq + 1))))
                return 1;
        }
        if (failed(ini.UpdateFile()))
            return 1;
        report("write it again: 1000 WriteString + UpdateFile", t);

        t.restart();
        // Done before the comparison, so that the final check reads through a rebuilt index and
        // not the one carried along through the changes.
        if (failed(ini.BuildIndex()))
            return 1;
        report("BuildIndex again", t, QStringLiteral("%1 sections").arg(ini.index().size()));
        // The lists are compared whole, so a missing, altered or reordered line fails the run.
        if (ini.ReadSectionValues(other) != otherLines || value.isEmpty() || failed(ini.status())) {
            std::fprintf(stderr, "wrong content after the rewrite\n");
            return 1;
        }
    }
    std::printf("peak resident memory (VmHWM): %.1f MiB\n", statusMiB("VmHWM"));
    return 0;
}
