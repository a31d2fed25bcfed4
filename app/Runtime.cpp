#include "Runtime.h"

#include "ExternalServersClass.h"
#include "GlobalSettings.h"
#include "Logs.h"
#include "SingleInstance.h"
#include "UserPrompt.h"

#include <QFile>

Runtime::Runtime(Options options, QObject *parent) : QObject(parent), m_options(std::move(options))
{
}

Runtime::~Runtime()
{
    shutdown();
}

bool Runtime::start()
{
    Logs &logs = Logs::instance();
    logs.setEchoToStderr(m_options.headless);

    m_instance = new SingleInstance(this);
    if (!m_instance->claim(m_options.arguments)) {
        m_secondInstance = true;
        return false;
    }
    connect(m_instance, &SingleInstance::argumentsReceived, this, &Runtime::activationRequested);

    m_paths.homeDir = AppPaths::findHomeDirectory(m_options.executableDir);
    makePrivateDir(m_paths.homeDir);
    makePrivateDir(m_paths.pluginsDir());
    logs.setWriteThroughDir(m_paths.homeDir);
    logs.write(LogKind::Connector, "Start in Offline mode");

    const SettingsChoice choice =
        AppPaths::chooseSettingsFile(m_paths.homeDir, m_options.settingsArgument);
    if (!choice.missingFile.isEmpty()) {
        UserPrompt::error(QStringLiteral("Error open config file"),
                          QStringLiteral("File %1 not found!\nUsing default configuration.")
                              .arg(choice.missingFile));
    }
    m_paths.settingsFile = choice.settingsFile;
    m_paths.dataDir = choice.dataDir;
    if (!m_paths.createDirectories()) {
        logs.write(LogKind::Connector,
                   "Can't create the data folders in " + QFile::encodeName(m_paths.dataDir));
    }
    AppPaths::instance() = m_paths;

    GlobalSettings &settings = GlobalSettings::instance();
    m_settings =
        std::make_unique<SettingsManager>(m_paths, settings, ExternalServersClass::instance());
    if (!m_settings->readAll()) {
        logs.write(LogKind::Connector, "Can't read " + QFile::encodeName(m_paths.settingsFile) +
                                           ", using default configuration");
    }
    logs.setLimit(settings.logLimit());
    logs.setWriteThrough(settings.AutoSaveLogs);
    return true;
}

void Runtime::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    if (m_secondInstance || !m_settings)
        return;
    if (!m_settings->writeAll()) {
        Logs::instance().write(LogKind::Connector,
                               "Can't write " + QFile::encodeName(m_paths.settingsFile));
    }
}
