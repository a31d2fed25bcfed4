#pragma once
// The connector of all accounts: one session per account with its socket and
// time-out timer, started by StartCheck and ended by the server, a time-out,
// an error or the user's break. Main thread only.
#include <QByteArray>
#include <QObject>
#include <functional>
#include <map>
#include <memory>

class ExternalServersClass;
class QUEUE_CLASS;
class ServerInfo;
class ConnectorSession;
class ConnectorLink;
class TVPlugin;

// What the connector asks of the parts that come after it. Empty hooks are the
// normal cases: no filter matched, no plug-ins, no processing thread.
struct ConnectorHooks
{
    std::function<int(int account, const QByteArray &header, qint64 size)> evaluateFilters;
    std::function<void(int account)> startProcessingThread;
    std::function<bool(int account)> processingThreadRunning;
    std::function<void(int account)> requestProcessingStop;
    std::function<void(int account)> setProcessingRunsEndAction;
    std::function<void()> refreshDnsServers;
};

class Connector : public QObject
{
    Q_OBJECT
public:
    Connector(ExternalServersClass &accounts, QUEUE_CLASS &queue, QObject *parent = nullptr);
    ~Connector() override;

    void setHooks(ConnectorHooks hooks) { m_hooks = std::move(hooks); }
    const ConnectorHooks &hooks() const { return m_hooks; }
    // The loaded plug-ins the sessions ask and notify; none when null.
    void setPlugins(TVPlugin *plugins) { m_plugins = plugins; }
    TVPlugin *plugins() const { return m_plugins; }

    bool StartCheck(int account);
    // Asks how to break a session after login (Yes now, No gracefully, Cancel).
    void BreakSession(int account);
    void BreakAllSessions();
    bool BreakRequested(int account) const;
    // Ends a running session without QUIT and forgets the account's socket;
    // for an account that goes away and at program end.
    void ReleaseAccount(const ServerInfo &account);
    // The end-of-check action, for the processing thread to run last.
    void RunEndOfCheckAction(int account);
    ConnectorSession *Session(int account) const;

    ExternalServersClass &accounts() { return m_accounts; }
    QUEUE_CLASS &queue() { return m_queue; }
    int indexOf(const ServerInfo &account) const;

Q_SIGNALS:
    void progressChanged(int account);
    void boxChanged(int account, int box);
    void queueChanged();
    void statusChanged();

private:
    ConnectorLink &link(int account);

    ExternalServersClass &m_accounts;
    QUEUE_CLASS &m_queue;
    ConnectorHooks m_hooks;
    TVPlugin *m_plugins = nullptr;
    std::map<const ServerInfo *, std::unique_ptr<ConnectorLink>> m_links;
};
