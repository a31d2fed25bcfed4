// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window's "&Configuration" command: fills the dialog from the
// running program, shows it (its toolbar button pressed meanwhile) and, on OK,
// applies what it hands back in the fixed order of the steps below.
#include <QObject>
#include <QPointer>

#include <memory>

class ConfigEditors;
class Runtime;
class TFormConfig;
class TFormMain;

class ConfigurationBinding : public QObject
{
    Q_OBJECT
public:
    // Without editors of the caller's, the real entry, zone and import windows.
    ConfigurationBinding(Runtime &runtime, TFormMain &window, ConfigEditors *editors);
    ~ConfigurationBinding() override;

    TFormConfig *dialog() const;
    // Fills the dialog and shows it.
    void open();

private:
    void apply();
    void writeInternalLanguage();

    Runtime &m_runtime;
    TFormMain &m_window;
    std::unique_ptr<ConfigEditors> m_ownEditors;
    QPointer<TFormConfig> m_dialog;
};

// Made once the settings are read; lives as long as the main window.
void BindConfiguration(Runtime &runtime, TFormMain &window, ConfigEditors *editors = nullptr);
