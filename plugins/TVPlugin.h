// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The plug-in manager: finds the modules under the Plugins folder, checks
// their interface version, initialises them and wraps every call into them so
// that a missing entry point, an exception or a crash inside a plug-in is
// logged and answered with a neutral result. A plug-in is named by its index
// in the module list sorted by full path, letter case ignored.
#include "PluginClass.h"
#include "ProcessingStages.h"
#include "quorvel_plugin.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QRecursiveMutex>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class ExternalServersClass;
class Logs;

class TVPlugin
{
public:
    using Sink = std::function<void(const QByteArray &text)>;
    using MessageSink = std::function<void(int account, const QByteArray &text)>;

    static constexpr int32_t kApiVersion = QV_PLUGIN_API_VERSION;
    static constexpr int32_t kStage0Answer = QV_INIT_STAGE0_ANSWER;
    static constexpr int32_t kStage1Answer = QV_INIT_STAGE1_ANSWER;
    // An interface version shown as "%d.%02d" (261 gives "1.05").
    static QByteArray versionText(int32_t version);

    // Diagnostics go to the Plugin Manager log of logs, plug-in messages to
    // its RBL log, "%ProgramDir%" is programDir (the home directory), until
    // replaced.
    TVPlugin(Logs &logs, const QString &programDir);
    // Waits for a running plug-in call, then unloads every library.
    ~TVPlugin();
    TVPlugin(const TVPlugin &) = delete;
    TVPlugin &operator=(const TVPlugin &) = delete;

    void setDiagnostics(bool on) { m_diagnostics = on; }
    void setDiagnosticsSink(Sink sink) { m_diagSink = std::move(sink); }
    void setMessageSink(MessageSink sink) { m_messageSink = std::move(sink); }
    // Passes "Plugin:" through the language table.
    void setProgramDir(const QString &dir) { m_programDir = dir; }
    QString programDir() const { return m_programDir; }
    // Account names for the prefixes of plug-in messages (set by broadcastAccounts).
    void setAccountNames(const QList<QByteArray> &names);

    // Startup: scan, load every module, hand out accounts and back interface.
    bool ScanDirectory(const QString &directory);
    bool LoadPlugin(int index);
    // LoadPlugin for every index; the number of initialised plug-ins.
    int loadAll();

    int count() const { return int(m_modules.size()); }
    QString modulePath(int index) const;
    bool isInitialised(int index) const;
    // Plugins/Plugins.ini under the home directory, handed to _Config.
    QString pluginsIni() const;

    QByteArray GetPluginCaption(int index);
    // Icons are image files beside the module: their paths, empty for none.
    QString GetPluginIcon(int index, int iconIndex);
    QString GetPluginIconResID(int index, const QByteArray &name);
    int32_t GetPluginClass(int index);

    void SetAccounts(int index, int32_t count, const char *const *names,
                     const char *const *directories);
    void BeginCheck(int index, int account);
    void EndCheck(int index, int account);
    int Filtering(int index, int account, const QByteArray &header, qint64 size);
    bool OnFilterEvent(int index, int account, int source, const QByteArray &header, qint64 size,
                       int decision, const QByteArray &uidl);
    PluginVerdict ProcessMessage(int index, int account, const QByteArray &text,
                                 const QByteArray &infoLines);
    // Whether ProcessMessage of the plug-in would reach it (it is loaded,
    // enabled and for processing messages); from any thread.
    bool TakesMessages(int index) const;
    void AboutPlugin(int index);
    void ConfigPlugin(int index, int account, const QString &iniPath);
    void SetBackInterface(int index, qv_back_interface back);
    void SystemEvent(int index, bool online);

    // Broadcasts to every index in order.
    void broadcastAccounts(const QList<QByteArray> &names, const QList<QString> &directories);
    void broadcastAccounts(const ExternalServersClass &accounts);
    void broadcastBeginCheck(int account);
    void broadcastEndCheck(int account);
    void broadcastSystemEvent(bool online);
    void broadcastBackInterface(qv_back_interface back);

    // Writes to the Plugin Manager log (when diagnostics are on); used by the
    // back interface too.
    void log(const QByteArray &text) const;
    // Hands a text a plug-in stored in its message slot to the message sink.
    void deliverMessage(int account, const char *text) const;
    // The image file called name beside the module, or empty.
    QString iconBesideModule(int index, const QByteArray &name) const;

    struct Operation; // name, entry point and log texts of one operation

private:
    struct Module
    {
        QString path;
        std::unique_ptr<PluginClass> record;
    };
    class CallLock;

    void recurseSearch(const QString &dir, QStringList &found, QStringList &visited);
    void addModule(const QString &path);
    bool initialiseStage(int index, PluginClass &rec, int32_t stage);
    // The common entry step; call(entry, slot) runs the plug-in under the guard.
    template <class Call> bool enter(const Operation &op, int index, int account, Call &&call);
    QByteArray defaultCaption(int index) const;
    // Notes a fault the guard caught (what it caught, as the guard names it).
    void noteFault(PluginClass &rec, PluginEntry entry, const char *what);

    std::vector<Module> m_modules;
    bool m_diagnostics = true;
    Sink m_diagSink;
    MessageSink m_messageSink;
    QString m_programDir;
    mutable QMutex m_namesMutex;
    QList<QByteArray> m_accountNames;
    // The in-progress mark: no two threads inside plug-ins at a time.
    mutable QRecursiveMutex m_callMutex;
};

// The processing thread's plug-in stage over the manager.
class PluginProcessingStage : public PluginCallInterface
{
public:
    explicit PluginProcessingStage(TVPlugin &plugins) : m_plugins(plugins) {}
    int count() const override { return m_plugins.count(); }
    bool takesText(int plugin) const override { return m_plugins.TakesMessages(plugin); }
    PluginVerdict processMessage(int plugin, int account, const QByteArray &text,
                                 const QByteArray &addedLines) override
    {
        return m_plugins.ProcessMessage(plugin, account, text, addedLines);
    }

private:
    TVPlugin &m_plugins;
};
