// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window's commands and menus. Each has an object name the language
// files address ("FormMain.MainMenuGetMail.Caption=...") and the tests find;
// the names are written here once, and code names a command by its
// enumerator, so a misspelt command does not compile.
#include <array>
#include <cstddef>

enum class MainCommand
{
    GetMail,
    GetMailAll,
    BreakCurrentSession,
    Break,
    Configuration,
    Filters,
    Hide,
    Exit,
    AccountsNew,
    AccountsDelete,
    AccountsChangeIndex,
    AccountSettings,
    LogShow,
    Statistics,
    About,
    PluginAPIVersion,
    SendMail,
    WebPage,
    CheckNew,
    MarkSpam,
    MarkHam,
};
inline constexpr std::size_t kMainCommandCount = std::size_t(MainCommand::MarkHam) + 1;

enum class MainMenu
{
    Mail,
    Accounts,
    Log,
    PluginsActions,
    Help
};
inline constexpr std::size_t kMainMenuCount = std::size_t(MainMenu::Help) + 1;

// The object name and the English caption (the language files translate it).
template <typename Id> struct MainWindowPart
{
    Id id;
    const char *objectName;
    const char *text;
};

inline constexpr std::array<MainWindowPart<MainCommand>, kMainCommandCount> kMainCommands = {{
    {MainCommand::GetMail, "MainMenuGetMail", "&Get mail"},
    {MainCommand::GetMailAll, "MainMenuGetMailAll", "Get mail for &all accounts"},
    {MainCommand::BreakCurrentSession, "MainMenuBreakCurrentSession",
     "B&reak current POP3 session"},
    {MainCommand::Break, "MainMenuBreak", "&Break all POP3 sessions"},
    {MainCommand::Configuration, "MainMenuConfiguration", "&Configuration"},
    {MainCommand::Filters, "MainMenuFilters", "Selective download &filters"},
    {MainCommand::Hide, "MainMenuHide", "&Hide monitor"},
    {MainCommand::Exit, "MainMenuExit", "E&xit program"},
    {MainCommand::AccountsNew, "MainMenuAccountsNew", "&New"},
    {MainCommand::AccountsDelete, "MainMenuAccountsDelete", "&Delete"},
    {MainCommand::AccountsChangeIndex, "MainMenuAccountsChangeIndex", "&Change index"},
    {MainCommand::AccountSettings, "MainMenuAccountSettings", "&Settings"},
    {MainCommand::LogShow, "MainMenuLogShow", "&Show log window"},
    {MainCommand::Statistics, "MainMenuStatistics", "Statistics"},
    {MainCommand::About, "MainMenuAbout", "&About"},
    {MainCommand::PluginAPIVersion, "MainMenuPluginAPIVersion", "PluginAPI Version"},
    {MainCommand::SendMail, "MainMenuSendMail", "&Send comments to author"},
    {MainCommand::WebPage, "MainMenuWebPage", "Quorvel on the &Web"},
    {MainCommand::CheckNew, "MainMenuCheckNew", "&Check for news"},
    {MainCommand::MarkSpam, "MainMenuMarkSpam", "Mark as &spam"},
    {MainCommand::MarkHam, "MainMenuMarkHam", "Mark as &not spam"},
}};

inline constexpr std::array<MainWindowPart<MainMenu>, kMainMenuCount> kMainMenus = {{
    {MainMenu::Mail, "MainMenuMail", "&Mail"},
    {MainMenu::Accounts, "MainMenuAccounts", "&Account"},
    {MainMenu::Log, "MainMenuLog", "&Logs"},
    {MainMenu::PluginsActions, "MainMenuPluginsActions", "Plugins Actions"},
    {MainMenu::Help, "MainMenuHelp", "&Help"},
}};

// Each row sits at its enumerator's index, so a look-up is an index.
template <typename Table> constexpr bool InEnumeratorOrder(const Table &table)
{
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (std::size_t(table[i].id) != i)
            return false;
    }
    return true;
}
static_assert(InEnumeratorOrder(kMainCommands), "kMainCommands out of MainCommand's order");
static_assert(InEnumeratorOrder(kMainMenus), "kMainMenus out of MainMenu's order");

constexpr const char *ObjectName(MainCommand c)
{
    return kMainCommands[std::size_t(c)].objectName;
}
constexpr const char *ObjectName(MainMenu m)
{
    return kMainMenus[std::size_t(m)].objectName;
}
