// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConfigurationBinding.h"

#include "ConfigEntryEditors.h"
#include "GlobalSettings.h"
#include "HeaderText.h"
#include "IniFile.h"
#include "LanguageBinding.h"
#include "LanguageFile.h"
#include "LogWindowBinding.h"
#include "Logs.h"
#include "Runtime.h"
#include "SettingsManager.h"
#include "SettingsTable.h"
#include "TFormConfig.h"
#include "TFormLog.h"
#include "TFormMain.h"
#include "TLangChanger.h"
#include "TVPlugin.h"
#include "Translation.h"
#include "UserPrompt.h"

#include <QAction>
#include <QTimer>

#include <algorithm>

// Creates the one configuration dialog, which is kept and reused, and wires it to the runtime. The
// window is the parent of both this object and the dialog. Passing null for editors makes the
// binding create and own a set; otherwise the caller's editors are used and stay the caller's.
ConfigurationBinding::ConfigurationBinding(Runtime &runtime, TFormMain &window,
                                           ConfigEditors *editors)
    : QObject(&window), m_runtime(runtime), m_window(window)
{
    setObjectName(QStringLiteral("ConfigurationBinding"));
    m_dialog = new TFormConfig(&window);
    if (!editors) {
        // The "&CIDR" tick is the windows' own setting: stored at once, not on OK.
        m_ownEditors = std::make_unique<ConfigEntryEditors>(runtime.engine().settings());
        editors = m_ownEditors.get();
    }
    m_dialog->setEditors(editors);
    // These callbacks ask the runtime at the moment they are called, so the dialog does not hold
    // on to a classifier obtained at start-up.
    m_dialog->setRescan([&runtime] { return runtime.rescanSystemDns(); });
    m_dialog->setClassifier([&runtime] { return &runtime.engine().classifier(); });
    QAction *command = window.command(MainCommand::Configuration);
    connect(command, &QAction::triggered, this, &ConfigurationBinding::open);
    window.showCommand(MainCommand::Configuration);

    // The toolbar's button stays down while the dialog is open.
    connect(m_dialog, &QDialog::finished, this, [command] {
        command->setChecked(false);
        command->setCheckable(false);
    });
    connect(m_dialog, &QDialog::accepted, this, &ConfigurationBinding::apply);
    // The dialog has told the user about the restart English needs; a file is
    // switched to at once, like from the Language menu.
    connect(m_dialog, &TFormConfig::languageChosen, this, [this](const QString &file) {
        // An empty name stands for the built-in English, which is only written down for the next
        // start. A file name does nothing if the window has no translator.
        if (file.isEmpty())
            writeInternalLanguage();
        else if (TLangChanger *changer = WindowTranslator(m_window))
            changer->switchLanguage(file);
    });
    connect(m_dialog, &TFormConfig::pluginAboutRequested, this,
            [this](int index) { m_runtime.plugins().AboutPlugin(index); });
    connect(m_dialog, &TFormConfig::pluginConfigRequested, this, [this](int index) {
        TVPlugin &plugins = m_runtime.plugins();
        // Uses the account shown at the time of the request, not the one shown when the dialog was
        // opened.
        plugins.ConfigPlugin(index, m_window.shown().account, plugins.pluginsIni());
    });
}

// The body runs before the members are destroyed, so m_ownEditors is still alive while the dialog
// goes. Deleting the dialog here also takes it off the window's list of children, so it is not
// deleted twice.
ConfigurationBinding::~ConfigurationBinding()
{
    // The dialog must not outlive the editors it points to.
    delete m_dialog;
}

TFormConfig *ConfigurationBinding::dialog() const
{
    return m_dialog;
}

void ConfigurationBinding::open()
{
    // A second trigger while the dialog is up must not refill it and wipe out what the user has
    // typed.
    if (!m_dialog || m_dialog->isVisible())
        return;
    const TLangChanger *changer = WindowTranslator(m_window);
    m_dialog->setLanguages(changer ? changer->languageChoices() : QList<LanguageChoice>(),
                           LanguageState::instance().fileName());
    // Filled anew at each opening, because the dialog object is reused: edits left over from a
    // Cancel are replaced by the settings in force.
    m_dialog->fill(m_runtime.engine().settings(), m_runtime.configurationLists(),
                   m_runtime.pluginLines());
    m_dialog->open();
    QPointer<QAction> command = m_window.command(MainCommand::Configuration);
    // A dialog closed within the 10 ms has already released the button through finished, so it is
    // pressed only if the dialog is still visible.
    QTimer::singleShot(10, m_dialog, [this, command] {
        if (command && m_dialog->isVisible()) {
            command->setCheckable(true);
            command->setChecked(true);
        }
    });
}

// The built-in English from the next start: an empty Language in the home
// directory's Config.ini; the texts stay as they are until then.
void ConfigurationBinding::writeInternalLanguage()
{
    IniFile ini(m_runtime.paths().homeConfig());
    ini.writeString("Language", "Language", QByteArray());
    if (!ini.save(m_runtime.paths().homeConfig())) {
        UserPrompt::error(
            Tr("FormMain", "Error"),
            FillPlaceholders(Tr("FormMain", "The language choice could not be written to %1."),
                             {m_runtime.paths().homeConfig()}));
    }
}

namespace {

bool anyOf(const QByteArrayList &changed, std::initializer_list<const char *> names)
{
    return std::any_of(names.begin(), names.end(),
                       [&](const char *name) { return changed.contains(name); });
}

} // namespace

// Puts an accepted dialog into force. The new values are first stored in a copy and compared with
// the running settings; the list of changed keys then decides which parts of the window and
// runtime are refreshed. The lists and zones follow, and the settings are written last. A list
// file that fails to write is reported but does not stop the rest.
void ConfigurationBinding::apply()
{
    GlobalSettings &s = m_runtime.engine().settings();
    // Starting from the current settings means that whatever the dialog does not store keeps its
    // value.
    GlobalSettings next = s;
    m_dialog->store(next);
    // Must come before the copy below: once s has the new values, there is no difference left to
    // find.
    const QByteArrayList changed = SettingsTable::changed(s, next);
    // True just for a switch from on to off; turning the cache on, or leaving it off, asks nothing
    // later.
    const bool cacheTurnedOff = changed.contains("RBL_Settings/DNSCacheUse") && !next.DNSCacheUse;
    // The server keeps its port until the next start; every other value is in
    // force from here on.
    SettingsTable::copy(next, s);
    m_runtime.engine().logs().setDebugMode(s.DebugMode);

    m_dialog->applyLanguage();
    if (changed.contains("Configuration/ShowFolderIcons"))
        m_window.refreshCaptions();
    const bool lastChanged = changed.contains("Configuration/SaveLastEnabled");
    if (lastChanged)
        m_window.rebuildTree();
    // Every OK, changed or not.
    m_runtime.trimLastBoxes();
    // Keys have the form section/name, and a change to one of these five is enough.
    if (anyOf(changed, {"RegExp/I", "RegExp/R", "RegExp/S", "RegExp/G", "RegExp/M"}))
        m_runtime.applyRegExpDefaults();
    if (changed.contains("MessageList/TableEncoding")) {
        SetTableEncoding(s.TableEncoding);
        m_window.showTableEncoding(s.TableEncoding);
    }
    if (changed.contains("Configuration/AlwaysOnTop")) {
        m_window.applyAlwaysOnTop();
        // The log window belongs to another binding, found among the window's children by its
        // object name. Either it or its window may not exist, and then there is nothing to update.
        auto *logs = m_window.findChild<LogWindowBinding *>(QStringLiteral("LogWindowBinding"));
        if (TFormLog *log = logs ? logs->logWindow() : nullptr)
            log->applyAlwaysOnTop();
    }
    if (cacheTurnedOff) {
        PromptRequest r;
        r.caption = Tr("FormMain", "DNS Cache");
        r.text = Tr("FormMain", "Do you want to clear DNS cache now?");
        r.icon = PromptIcon::Question;
        r.buttons = PromptButtons::YesNo;
        r.preselected = PromptAnswer::No;
        r.safeDefault = PromptAnswer::No;
        // Anything but a Yes leaves the cache as it is. The setting itself is already in force,
        // whatever the answer.
        if (UserPrompt::question(r) == PromptAnswer::Yes)
            m_runtime.clearDnsCache();
    }

    // The dialog is closed by now but not deleted, so its lists can still be read. One copy serves
    // both replaceLists and replaceZones.
    const ConfigurationLists lists = m_dialog->lists();
    QString failed;
    if (!m_runtime.replaceLists(lists, &failed)) {
        UserPrompt::error(
            Tr("FormMain", "Error"),
            FillPlaceholders(Tr("FormMain", "These files could not be written:\n%1"), {failed}));
    }
    m_runtime.replaceZones(lists.zones);
    m_runtime.settingsManager().writeAll();
    // When SaveLastEnabled changed, rebuildTree has run above and this refresh is left out.
    if (!lastChanged)
        m_window.refreshMessageList();
    m_runtime.refreshStatus();
}

void BindConfiguration(Runtime &runtime, TFormMain &window, ConfigEditors *editors)
{
    // Not a leak: the constructor makes the window the parent, and the window deletes the binding
    // with its other children.
    new ConfigurationBinding(runtime, window, editors);
}
