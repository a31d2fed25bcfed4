// SPDX-License-Identifier: GPL-3.0-or-later
#include "GuardedApplication.h"

#include "Charset.h"
#include "Logs.h"
#include "Translation.h"
#include "UserPrompt.h"

#include <QCoreApplication>
#include <QThread>

namespace EventGuard {

void report(const char *what)
{
    const QByteArray detail = what ? QByteArray(what) : TrDataModule("not a standard exception");
    const QByteArray line = TrDataModule("Unhandled exception: ") + detail;
    Logs::instance().write(LogKind::Connector, line);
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
