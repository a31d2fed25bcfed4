// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Every window class of the program, made the simplest way it can be, for the
// tests that walk all windows (the language file's completeness). A window
// class missing here fails tst_language: add it when you add a window.
#include "Engine.h"
#include "ExternalServersClass.h"
#include "FilterEditing.h"
#include "GlobalSettings.h"
#include "Logs.h"
#include "TFormAbout.h"
#include "TFormAccountsIndex.h"
#include "TFormAddNewAccount.h"
#include "TFormCheckNews.h"
#include "TFormConfig.h"
#include "TFormDeleteAccount.h"
#include "TFormEMailWhiteList.h"
#include "TFormEditIP.h"
#include "TFormExternalServerInfo.h"
#include "TFormFilters.h"
#include "TFormLog.h"
#include "TFormMailListImport.h"
#include "TFormMain.h"
#include "TFormServerInfo.h"
#include "TFormStat.h"

#include <QDir>
#include <QList>
#include <QWidget>
#include <functional>
#include <memory>

struct WindowFactory
{
    const char *className;
    std::function<std::unique_ptr<QWidget>()> make;
    // Controls that show data (names, addresses, figures), not fixed text.
    QStringList dataControls = {};
};

inline QList<WindowFactory> AllWindows()
{
    const auto account = [] {
        AccountSettings a;
        a.Name = "home";
        a.Directory = QDir::tempPath() + QStringLiteral("/quorvel-registry-home");
        return a;
    };
    // The filter editor works on a copy that outlives each window made here.
    const auto filterEditing = []() -> FilterEditing & {
        static Engine engine;
        static const std::unique_ptr<FilterEditing> editing = FilterEditing::forProgram(engine);
        return *editing;
    };
    // What the windows are handed, outliving each window made here too.
    struct Parts
    {
        GlobalSettings settings;
        Logs logs;
        ExternalServersClass accounts;
    };
    const auto parts = []() -> Parts & {
        static Parts p;
        return p;
    };
    return {
        {"TFormMain",
         [parts] { return std::make_unique<TFormMain>(parts().settings, parts().logs); }},
        {"TFormAbout",
         [] { return std::make_unique<TFormAbout>(); },
         {QStringLiteral("LProductName"), QStringLiteral("LMail"), QStringLiteral("LWebPage")}},
        {"TFormAccountsIndex",
         [] { return std::make_unique<TFormAccountsIndex>(QStringList{QStringLiteral("home")}); }},
        {"TFormAddNewAccount",
         [parts] {
             return std::make_unique<TFormAddNewAccount>(parts().accounts, QDir::tempPath(),
                                                         QDir::tempPath(), parts().logs);
         },
         {QStringLiteral("LOAuthAuthorizeCommand")}},
        {"TFormCheckNews", [] { return std::make_unique<TFormCheckNews>(QDir::tempPath()); }},
        {"TFormDeleteAccount",
         [] {
             return std::make_unique<TFormDeleteAccount>(QStringLiteral("home"), QDir::tempPath(),
                                                         QString());
         },
         {QStringLiteral("LAccountName")}},
        {"TFormExternalServerInfo",
         [parts, account] {
             return std::make_unique<TFormExternalServerInfo>(parts().accounts, account(),
                                                              QDir::tempPath(), parts().logs);
         },
         {QStringLiteral("EAccountDirectory"), QStringLiteral("LOAuthAuthorizeCommand")}},
        {"TFormLog",
         [parts] {
             static const Engine engine;
             return std::make_unique<TFormLog>(parts().logs, parts().settings, engine.dns());
         }},
        {"TFormStat",
         [parts] { return std::make_unique<TFormStat>(parts().settings.Stats); },
         {QStringLiteral("LMessagesIn"), QStringLiteral("LBytesIn"),
          QStringLiteral("LMessagesFiltered"), QStringLiteral("LBytesFiltered"),
          QStringLiteral("LMessagesSpamMark"), QStringLiteral("LBytesSpamMark"),
          QStringLiteral("LConnectionsIn"), QStringLiteral("LConnectionsOut"),
          QStringLiteral("LLastReset"), QStringLiteral("LMessagesLearningMark")}},
        {"TFormConfig",
         [] { return std::make_unique<TFormConfig>(); },
         // The plug-in interface's version number.
         {QStringLiteral("LPluginAPI")}},
        {"TFormEditIP", [] { return std::make_unique<TFormEditIP>(); }},
        {"TFormEMailWhiteList", [] { return std::make_unique<TFormEMailWhiteList>(); }},
        {"TFormServerInfo",
         [] { return std::make_unique<TFormServerInfo>(); },
         {QStringLiteral("LRate")}},
        {"TFormMailListImport",
         [] { return std::make_unique<TFormMailListImport>(); },
         // The chosen list's name after its translated lead.
         {QStringLiteral("LTarget")}},
        {"TFormFilters",
         [filterEditing] { return std::make_unique<TFormFilters>(filterEditing()); }},
    };
}
