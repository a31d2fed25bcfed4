#pragma once
// The running process without its windows: chooses its folders and settings,
// loads the accounts, keeps the logs, and writes everything back at the end.
// The same runtime runs under windows and with --headless.
#include "AppPaths.h"
#include "SettingsManager.h"

#include <QObject>
#include <memory>

class SingleInstance;

class Runtime : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        bool headless = false;
        QString settingsArgument;
        QString executableDir;
        QByteArrayList arguments;
    };

    explicit Runtime(Options options, QObject *parent = nullptr);
    ~Runtime() override;

    // False when another copy is running: the arguments went to it and this
    // process ends without writing settings.
    bool start();
    // A normal close: settings written (unless a second instance). Idempotent.
    void shutdown();

    const AppPaths &paths() const { return m_paths; }
    SettingsManager &settingsManager() { return *m_settings; }
    bool isSecondInstance() const { return m_secondInstance; }

Q_SIGNALS:
    // The running copy was started again (the new copy's command line).
    void activationRequested(const QByteArrayList &arguments);

private:
    Options m_options;
    AppPaths m_paths;
    std::unique_ptr<SettingsManager> m_settings;
    SingleInstance *m_instance = nullptr;
    bool m_secondInstance = false;
    bool m_shutDown = false;
};
