// SPDX-License-Identifier: GPL-3.0-or-later
// The bookkeeping of a first check that keeps everything it downloads: each
// download adds its line to LeftUIDL.log, against recording it as handled
// (the "Delete" choice). Prints the time per message at several
// mailbox sizes and the ratio between the two.
#include "UidlBookkeeping.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

namespace {

QByteArray listing(int n)
{
    QByteArray out;
    for (int i = 1; i <= n; ++i)
        out += QByteArray::number(i) + " 000000" + QByteArray::number(i) + "4f2a9c" + "\r\n";
    return out;
}

double run(int n, bool keep)
{
    QTemporaryDir dir;
    UidlBookkeeping book(dir.path(), {}, [](QByteArrayView, QByteArrayView) {});
    book.writeSessionUidl(listing(n));
    book.setHasUidl(true);
    book.setHasList(false);
    book.setRetention(keep ? UidlBookkeeping::Retention::Always
                           : UidlBookkeeping::Retention::Delete,
                      0, QDateTime::currentDateTime());
    book.Reconcile();
    QElapsedTimer t;
    t.start();
    for (int m = book.NextMessage(0); m > 0; m = book.NextMessage(m)) {
        if (keep) {
            if (!book.RecordRetained(m))
                return -1;
        } else {
            book.RecordHandled(m, true);
        }
    }
    return double(t.nsecsElapsed()) / 1e3 / n;
}

} // namespace

int main()
{
    std::printf("%8s %16s %16s %8s\n", "messages", "keep us/msg", "delete us/msg", "ratio");
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    for (int n : {100, 1000, 3000, 20000}) {
        const double keep = run(n, true);
        const double del = run(n, false);
        std::printf("%8d %16.1f %16.1f %8.1f\n", n, keep, del, del > 0 ? keep / del : 0.0);
    }
    return 0;
}
