// SPDX-License-Identifier: GPL-3.0-or-later
#include "HelpBinding.h"

#include "IniFile.h"
#include "ProductSite.h"
#include "Runtime.h"
#include "SettingsManager.h"
#include "TFormAbout.h"
#include "TFormCheckNews.h"
#include "TFormMain.h"

#include <QAction>
#include <QPointer>

namespace {

// The about and news windows are made the first time a command needs them and
// kept, as children of the main window.
TFormAbout &aboutWindow(TFormMain &window)
{
    if (auto *about = window.findChild<TFormAbout *>(QString(), Qt::FindDirectChildrenOnly))
        return *about;
    return *new TFormAbout(&window);
}

// The stored placement is read once, as the window is made; later calls return the same window,
// wherever the user has moved it since.
TFormCheckNews &newsWindow(Runtime &runtime, TFormMain &window)
{
    if (auto *news = window.findChild<TFormCheckNews *>(QString(), Qt::FindDirectChildrenOnly))
        return *news;
    auto *news = new TFormCheckNews(runtime.paths().homeDir, &window);
    news->restorePlacement(runtime.settingsManager().file());
    return *news;
}

} // namespace

void BindHelpCommands(Runtime &runtime, TFormMain &window)
{
    for (MainCommand c :
         {MainCommand::About, MainCommand::SendMail, MainCommand::WebPage, MainCommand::CheckNew})
        window.showCommand(c);
    QObject::connect(window.command(MainCommand::About), &QAction::triggered, &window,
                     [&window] { aboutWindow(window).exec(); });
    // Sending comments goes through the about window too, so this command may be the one that
    // makes it.
    QObject::connect(window.command(MainCommand::SendMail), &QAction::triggered, &window,
                     [&window] { aboutWindow(window).sendComments(); });
    QObject::connect(window.command(MainCommand::WebPage), &QAction::triggered, &window,
                     [] { openUrl(webPageLink(QStringLiteral("Menu"))); });
    QObject::connect(window.command(MainCommand::CheckNew), &QAction::triggered, &window,
                     [&runtime, &window] { newsWindow(runtime, window).exec(); });

    // The news window's placement joins the settings file once the window exists.
    QPointer<TFormMain> guarded(&window);
    SettingsHooks &hooks = runtime.settingsManager().hooks();
    // The capture takes the earlier hook before the assignment replaces it, so hooks set by other
    // bindings still run, and run first. Without it their keys would drop out of the settings
    // file.
    hooks.writeExtra = [guarded, before = hooks.writeExtra](IniFile &ini) {
        if (before)
            before(ini);
        // The hook belongs to the settings manager and can be called after the main window is
        // gone; the guarded pointer is null then.
        if (!guarded)
            return;
        // Looks the window up instead of calling newsWindow, as writing the settings must not
        // create it. If it was never opened, this hook adds nothing.
        if (auto *news =
                guarded->findChild<TFormCheckNews *>(QString(), Qt::FindDirectChildrenOnly))
            news->savePlacement(ini);
    };
}
