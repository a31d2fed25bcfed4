#pragma once
// One running copy per user. The first copy holds a lock file for its whole
// life and listens on a local socket; a second copy hands its command line over
// and ends without touching the settings. Both live in the user's runtime
// folder, so tests with their own XDG_RUNTIME_DIR run side by side.
#include <QByteArrayList>
#include <QLockFile>
#include <QObject>
#include <memory>

class QLocalServer;

class SingleInstance : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when this process is now the running copy. Otherwise the arguments
    // were handed to the running copy (when it could be reached).
    bool claim(const QByteArrayList &arguments);
    bool isPrimary() const { return m_primary; }
    // Hands the arguments to the running copy without becoming one; false when
    // no copy runs.
    static bool sendToRunning(const QByteArrayList &arguments);

    static QString runtimeDir();
    static QString baseName(); // "Quorvel" plus the user

Q_SIGNALS:
    void argumentsReceived(const QByteArrayList &arguments);

private:
    void acceptConnections();

    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
    bool m_primary = false;
};
