// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Read-all and write-all of Config.ini in their fixed order. The sections owned
// by later subsystems (filters, RBL zones, window placement) join through hooks.
#include "AppPaths.h"
#include "GlobalSettings.h"
#include "IniFile.h"

#include <functional>

class ExternalServersClass;

struct SettingsHooks
{
    std::function<void()> loadFilters;                         // before the accounts
    std::function<void(const QString &dbPath)> loadRblServers; // after the legacy move
    std::function<void(const QString &dbPath)> saveRblServers;
    std::function<void(const IniFile &)> readExtra; // windows: placement, tree
    std::function<void(IniFile &)> writeExtra;
};

class SettingsManager
{
public:
    SettingsManager(const AppPaths &paths, GlobalSettings &settings, ExternalServersClass &accounts)
        : m_paths(paths), m_settings(settings), m_accounts(accounts)
    {
    }

    SettingsHooks &hooks() { return m_hooks; }

    // Reads the settings file and loads the accounts; false when it exists but
    // cannot be read (the defaults stay in force).
    bool readAll();
    // Writes every section; does nothing before readAll or in a second instance.
    bool writeAll();

    void setSkipSettingsSave(bool skip) { m_skipSave = skip; }
    bool skipSettingsSave() const { return m_skipSave; }
    bool restored() const { return m_restored; }
    // The settings file as last read or written, for windows made after the read.
    const IniFile &file() const { return m_ini; }

    // [Language] Language of the home directory's Config.ini; empty when the
    // file cannot be read.
    static QByteArray readLanguage(const AppPaths &paths);
    // Stores the choice there at once (a switch of language); false when the
    // file could not be written.
    static bool writeLanguage(const AppPaths &paths, const QByteArray &fileName);

private:
    void moveLegacyRblServers();

    const AppPaths &m_paths;
    GlobalSettings &m_settings;
    ExternalServersClass &m_accounts;
    SettingsHooks m_hooks;
    IniFile m_ini;
    bool m_restored = false;
    bool m_skipSave = false;
};
