// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConfigurationBinding.h"

#include "ConfigEntryEditors.h"
#include "GlobalSettings.h"
#include "HeaderText.h"
#include "IniFile.h"
#include "LanguageFile.h"
#include "LogWindowBinding.h"
#include "Runtime.h"
#include "SettingsManager.h"
#include "TFormConfig.h"
#include "TFormLog.h"
#include "TFormMain.h"
#include "TLangChanger.h"
#include "TVPlugin.h"
#include "Translation.h"
#include "UserPrompt.h"

#include <QAction>
#include <QTimer>

ConfigurationBinding::ConfigurationBinding(Runtime &runtime, TFormMain &window,
                                           ConfigEditors *editors)
    : QObject(&window), m_runtime(runtime), m_window(window)
{
    setObjectName(QStringLiteral("ConfigurationBinding"));
    m_dialog = new TFormConfig(&window);
    if (!editors) {
        // The "&CIDR" tick is the windows' own setting: stored at once, not on OK.
        m_ownEditors = std::make_unique<ConfigEntryEditors>(GlobalSettings::instance());
        editors = m_ownEditors.get();
    }
    m_dialog->setEditors(editors);
    m_dialog->setRescan([&runtime] { return runtime.rescanSystemDns(); });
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
        if (file.isEmpty())
            writeInternalLanguage();
        else
            SwitchLanguage(file);
    });
    connect(m_dialog, &TFormConfig::pluginAboutRequested, this,
            [this](int index) { m_runtime.plugins().AboutPlugin(index); });
    connect(m_dialog, &TFormConfig::pluginConfigRequested, this, [this](int index) {
        TVPlugin &plugins = m_runtime.plugins();
        plugins.ConfigPlugin(index, m_window.shown().account, plugins.pluginsIni());
    });
}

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
    if (!m_dialog || m_dialog->isVisible())
        return;
    m_dialog->setLanguages(LanguageChoices(), LanguageState::instance().fileName());
    m_dialog->fill(GlobalSettings::instance(), m_runtime.configurationLists(),
                   m_runtime.pluginLines());
    m_dialog->open();
    QPointer<QAction> command = m_window.command(MainCommand::Configuration);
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

void ConfigurationBinding::apply()
{
    GlobalSettings &s = GlobalSettings::instance();
    GlobalSettings next = s;
    m_dialog->store(next);

    s.DebugMode = next.DebugMode;
    m_dialog->applyLanguage();
    s.ShowFolderIcons = next.ShowFolderIcons;
    m_window.refreshCaptions();
    s.XSizeHeaders = next.XSizeHeaders;
    s.XSizeFull = next.XSizeFull;
    s.XSizeMessage = next.XSizeMessage;
    s.MoveFocus = next.MoveFocus;

    const bool lastChanged = s.SaveLastEnabled != next.SaveLastEnabled;
    s.SaveLastEnabled = next.SaveLastEnabled;
    s.SaveLastNum = next.SaveLastNum;
    if (lastChanged)
        m_window.rebuildTree();
    // Every OK, changed or not.
    m_runtime.trimLastBoxes();

    s.HideDisabledRBL = next.HideDisabledRBL;
    s.RegExpI = next.RegExpI;
    s.RegExpR = next.RegExpR;
    s.RegExpS = next.RegExpS;
    s.RegExpG = next.RegExpG;
    s.RegExpM = next.RegExpM;
    m_runtime.applyRegExpDefaults();

    s.ConfClose = next.ConfClose;
    s.TableEncoding = next.TableEncoding;
    SetTableEncoding(s.TableEncoding);
    m_window.showTableEncoding(s.TableEncoding);

    s.Notify = next.Notify;
    s.NoLocked = next.NoLocked;
    s.ServerTimeout = next.ServerTimeout;
    s.ConnectorTimeout = next.ConnectorTimeout;
    s.DNSTimeout = next.DNSTimeout;
    s.DNSRetries = next.DNSRetries;
    s.DateFormatDefault = next.DateFormatDefault;
    s.DateFormatToday = next.DateFormatToday;
    s.DateFormatWeek = next.DateFormatWeek;
    s.UseDateFormatToday = next.UseDateFormatToday;
    s.UseDateFormatWeek = next.UseDateFormatWeek;
    s.AlwaysOnTop = next.AlwaysOnTop;
    s.HideOnStartup = next.HideOnStartup;
    m_window.applyAlwaysOnTop();
    if (auto *logs = m_window.findChild<LogWindowBinding *>(QStringLiteral("LogWindowBinding"))) {
        if (TFormLog *log = logs->logWindow())
            log->applyAlwaysOnTop();
    }
    // The server keeps its port until the next start.
    s.LocalPort = next.LocalPort;

    s.UseWinDNS = next.UseWinDNS;
    s.UseUserDNS = next.UseUserDNS;
    s.DNSOrder = next.DNSOrder;
    s.RBLCheckEnable = next.RBLCheckEnable;

    if (s.DNSCacheUse && !next.DNSCacheUse) {
        PromptRequest r;
        r.caption = Tr("FormMain", "DNS Cache");
        r.text = Tr("FormMain", "Do you want to clear DNS cache now?");
        r.icon = PromptIcon::Question;
        r.buttons = PromptButtons::YesNo;
        r.preselected = PromptAnswer::No;
        r.safeDefault = PromptAnswer::No;
        if (UserPrompt::question(r) == PromptAnswer::Yes)
            m_runtime.clearDnsCache();
    }
    s.DNSCacheUse = next.DNSCacheUse;
    s.DNSCacheTTL = next.DNSCacheTTL;

    s.UseSessionsLimits = next.UseSessionsLimits;
    s.UseLimitMessCount = next.UseLimitMessCount;
    s.UseLimitReceivedSize = next.UseLimitReceivedSize;
    s.UseLimitSessionTime = next.UseLimitSessionTime;
    s.LimitNumMess = next.LimitNumMess;
    s.LimitSize = next.LimitSize;
    s.LimitSizeUnit = next.LimitSizeUnit;
    s.LimitTime = next.LimitTime;

    const ConfigurationLists lists = m_dialog->lists();
    QString failed;
    if (!m_runtime.replaceLists(lists, &failed)) {
        UserPrompt::error(
            Tr("FormMain", "Error"),
            FillPlaceholders(Tr("FormMain", "These files could not be written:\n%1"), {failed}));
    }
    s.AccountsSessions = next.AccountsSessions;
    m_runtime.replaceZones(lists.zones);
    m_runtime.settingsManager().writeAll();
    if (!lastChanged)
        m_window.refreshMessageList();
    m_runtime.refreshStatus();
}

void BindConfiguration(Runtime &runtime, TFormMain &window, ConfigEditors *editors)
{
    new ConfigurationBinding(runtime, window, editors);
}
