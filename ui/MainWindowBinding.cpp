/*
 * Joins the runtime and the main window by signals. Activation, status figures and the end of
 * start-up go to the window, and a request for mail client help goes to the runtime for its text.
 * Each connection has one of the two as sender and the other as context, so it ends with either
 * and the captured references are not used after that.
 */
#include "MainWindowBinding.h"

#include "GlobalSettings.h"
#include "ProcessState.h"
#include "Runtime.h"
#include "TFormMain.h"

void BindMainWindow(Runtime &runtime, TFormMain &window)
{
    QObject::connect(&runtime, &Runtime::activationRequested, &window, [&window] {
        window.showNormal();
        window.raise();
        window.activateWindow();
    });
    // The status bar: "Online"/"Offline", "DNS" while questions run, the summary.
    QObject::connect(
        &runtime, &Runtime::statusRefreshed, &window, [&window](const StatusFigures &f) {
            window.setStatusPanels(ProcessState::instance().Online ? QStringLiteral("Online")
                                                                   : QStringLiteral("Offline"),
                                   f.dns ? QStringLiteral("DNS") : QString(),
                                   QString::fromLatin1(f.summary()));
        });
    // An empty error is read as success; the port comes from the settings when the signal arrives,
    // not when the connection is made.
    QObject::connect(&runtime, &Runtime::startupDone, &window, [&runtime, &window] {
        const QString &error = runtime.localServerError();
        if (error.isEmpty()) {
            window.setLocalServerStatus(
                QStringLiteral("Mail clients: localhost, port %1")
                    .arg(GlobalSettings::instance().LocalPort),
                QStringLiteral("Help, \"How to connect your mail client\" tells the rest"));
        } else {
            window.setLocalServerStatus(error, error);
        }
    });
    QObject::connect(&window, &TFormMain::mailClientHelpRequested, &runtime,
                     [&runtime, &window] { window.showMailClientHelp(runtime.mailClientHelp()); });
}
