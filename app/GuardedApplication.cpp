// SPDX-License-Identifier: GPL-3.0-or-later
#include "GuardedApplication.h"

#include "Charset.h"
#include "Logs.h"
#include "Translation.h"
#include "UserPrompt.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <cstdio>

namespace EventGuard {

namespace {
std::atomic<Logs *> g_log{nullptr};
} // namespace

void setLog(Logs *logs)
{
    g_log.store(logs);
}

void report(const char *what)
{
    const QByteArray detail = what ? QByteArray(what) : TrDataModule("not a standard exception");
    const QByteArray line = TrDataModule("Unhandled exception: ") + detail;
    // Outside a running runtime there is no log to keep it: standard error.
    if (Logs *logs = g_log.load())
        logs->write(LogKind::Connector, line);
    else
        std::fprintf(stderr, "quorvel: %s\n", line.constData());
    // Boxes only on the main thread; one at a time, so that a fault that
    // repeats while a box is open is logged instead of stacking boxes.
    static bool showing = false;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread() || showing)
        return;
    showing = true;
    UserPrompt::error(Tr("FormMain", "Error"), Charset::fromWin1251(line));
    showing = false;
}

} // namespace EventGuard
