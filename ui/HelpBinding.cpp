#include "HelpBinding.h"

#include "ProductSite.h"
#include "Runtime.h"
#include "TFormAbout.h"
#include "TFormMain.h"

#include <QAction>

namespace {

// The about window is made the first time a command needs it and kept,
// as a child of the main window.
TFormAbout &aboutWindow(TFormMain &window)
{
    if (auto *about = window.findChild<TFormAbout *>(QString(), Qt::FindDirectChildrenOnly))
        return *about;
    return *new TFormAbout(&window);
}

} // namespace

void BindHelpCommands(Runtime &, TFormMain &window)
{
    for (const char *name : {"MainMenuAbout", "MainMenuSendMail", "MainMenuWebPage"})
        window.showCommand(name);
    QObject::connect(window.command("MainMenuAbout"), &QAction::triggered, &window,
                     [&window] { aboutWindow(window).exec(); });
    QObject::connect(window.command("MainMenuSendMail"), &QAction::triggered, &window,
                     [&window] { aboutWindow(window).sendComments(); });
    QObject::connect(window.command("MainMenuWebPage"), &QAction::triggered, &window,
                     [] { openUrl(webPageLink(QStringLiteral("Menu"))); });
}
