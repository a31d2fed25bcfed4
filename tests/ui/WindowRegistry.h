#pragma once
// Every window class of the program, made the simplest way it can be, for the
// tests that walk all windows (the language file's completeness). A window
// class missing here fails tst_language: add it when you add a window.
#include "ExternalServersClass.h"
#include "GlobalSettings.h"
#include "Logs.h"
#include "TFormAbout.h"
#include "TFormAccountsIndex.h"
#include "TFormAddNewAccount.h"
#include "TFormCheckNews.h"
#include "TFormDeleteAccount.h"
#include "TFormExternalServerInfo.h"
#include "TFormLog.h"
#include "TFormMain.h"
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
    return {
        {"TFormMain", [] { return std::make_unique<TFormMain>(); }},
        {"TFormAbout",
         [] { return std::make_unique<TFormAbout>(); },
         {QStringLiteral("LProductName"), QStringLiteral("LMail"), QStringLiteral("LWebPage")}},
        {"TFormAccountsIndex",
         [] { return std::make_unique<TFormAccountsIndex>(QStringList{QStringLiteral("home")}); }},
        {"TFormAddNewAccount",
         [] {
             return std::make_unique<TFormAddNewAccount>(ExternalServersClass::instance(),
                                                         QDir::tempPath());
         }},
        {"TFormCheckNews", [] { return std::make_unique<TFormCheckNews>(QDir::tempPath()); }},
        {"TFormDeleteAccount",
         [] {
             return std::make_unique<TFormDeleteAccount>(QStringLiteral("home"), QDir::tempPath(),
                                                         QString());
         },
         {QStringLiteral("LAccountName")}},
        {"TFormExternalServerInfo",
         [account] {
             return std::make_unique<TFormExternalServerInfo>(ExternalServersClass::instance(),
                                                              account());
         },
         {QStringLiteral("EAccountDirectory")}},
        {"TFormLog", [] { return std::make_unique<TFormLog>(Logs::instance()); }},
        {"TFormStat",
         [] { return std::make_unique<TFormStat>(GlobalSettings::instance().Stats); },
         {QStringLiteral("LMessagesIn"), QStringLiteral("LBytesIn"),
          QStringLiteral("LMessagesFiltered"), QStringLiteral("LBytesFiltered"),
          QStringLiteral("LMessagesSpamMark"), QStringLiteral("LBytesSpamMark"),
          QStringLiteral("LConnectionsIn"), QStringLiteral("LConnectionsOut"),
          QStringLiteral("LLastReset")}},
    };
}
