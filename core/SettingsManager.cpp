// SPDX-License-Identifier: GPL-3.0-or-later
#include "SettingsManager.h"

#include "ExternalServersClass.h"
#include "SettingsIO.h"
#include "StoredFiles.h"
#include "TextLines.h"

#include <QFile>

using namespace SettingsIO;

bool SettingsManager::readAll()
{
    // A new install looks up the provider's relay alone; a settings file from
    // before the choice keeps looking up every relay.
    if (!QFile::exists(m_paths.settingsFile))
        m_settings.RBLRelays = GlobalSettings::ProviderRelay;
    const bool readable = m_ini.load(m_paths.settingsFile);
    if (m_hooks.loadFilters)
        m_hooks.loadFilters();
    readDoNotSaveVersion(m_ini, m_settings);
    m_accounts.LoadFromSettings(m_ini);
    readConfiguration(m_ini, m_settings);
    readMessageList(m_ini, m_settings);
    readRblSettings(m_ini, m_settings);
    readConnector(m_ini, m_settings);
    readMainGridColumns(m_ini, m_settings);
    readRegExp(m_ini, m_settings);
    moveLegacyRblServers();
    if (m_hooks.loadRblServers)
        m_hooks.loadRblServers(m_paths.dbFile(QStringLiteral("RBLServers.db")));
    readStatistics(m_ini, m_settings);
    readViewed(m_ini, m_settings, m_accounts.Count());
    readTree(m_ini, m_settings, m_accounts.Count());
    readLogWindow(m_ini, m_settings);
    readLaterSections(m_ini, m_settings);
    if (m_hooks.readExtra)
        m_hooks.readExtra(m_ini);
    m_restored = true;
    return readable;
}

void SettingsManager::moveLegacyRblServers()
{
    if (!m_ini.hasSection("RBLServers"))
        return;
    QList<QByteArray> lines{QByteArrayLiteral("[RBLServers]")};
    for (const auto &[key, value] : m_ini.sectionValues("RBLServers"))
        lines.append(key + '=' + value);
    const StoredFiles::Outcome outcome = StoredFiles::write(
        m_paths.dbFile(QStringLiteral("RBLServers.db")), TextLines::joinCrLf(lines));
    // Only once the zones are safely in their own file do they leave Config.ini.
    if (outcome != StoredFiles::Outcome::Written && outcome != StoredFiles::Outcome::Unchanged)
        return;
    m_ini.eraseSection("RBLServers");
    m_ini.save(m_paths.settingsFile);
}

bool SettingsManager::writeAll()
{
    if (m_skipSave || !m_restored)
        return false;
    // Start from the file as it is now so that keys written by others survive.
    IniFile ini(m_paths.settingsFile);
    m_accounts.WriteToSettings(ini, m_settings.ViewedBox, m_settings.ViewedPart);
    writeConfiguration(ini, m_settings);
    writeMessageList(ini, m_settings);
    writeRblSettings(ini, m_settings);
    writeConnector(ini, m_settings);
    writeMainGridColumns(ini, m_settings);
    writeRegExp(ini, m_settings);
    if (m_hooks.saveRblServers)
        m_hooks.saveRblServers(m_paths.dbFile(QStringLiteral("RBLServers.db")));
    writeStatistics(ini, m_settings);
    writeTree(ini, m_settings, m_accounts.Count());
    writeLogWindow(ini, m_settings);
    writeLaterSections(ini, m_settings);
    if (m_hooks.writeExtra)
        m_hooks.writeExtra(ini);
    // The language choice always lives in the home directory's Config.ini.
    if (m_paths.settingsFile == m_paths.homeConfig() && !ini.hasSection("Language"))
        ini.writeString("Language", "Language", QByteArray());
    m_ini = ini;
    return ini.save(m_paths.settingsFile);
}

QByteArray SettingsManager::readLanguage(const AppPaths &paths)
{
    // Read before the settings are, and quietly: an unreadable file is
    // reported once, by the settings' own read.
    const StoredFiles::Loaded file = StoredFiles::load(paths.homeConfig(), kSettingsFileLimit);
    IniFile ini;
    ini.parse(file.bytes);
    return ini.readString("Language", "Language");
}

bool SettingsManager::writeLanguage(const AppPaths &paths, const QByteArray &fileName)
{
    IniFile ini(paths.homeConfig());
    ini.writeString("Language", "Language", fileName);
    return ini.save(paths.homeConfig());
}
