// SPDX-License-Identifier: GPL-3.0-or-later
#include "RetrievalRig.h"

#include "AccountStores.h"
#include "ConnectorSession.h"
#include "MessInfoClass.h"

#include <QEventLoop>
#include <QTimer>

// Runs real mail retrieval for a test and gives back what was stored. Accounts are added with
// folders under a temporary directory, a check drives one account's session in an event loop until
// it closes, and the stored messages are then read from the box. The hooks are set here, before an
// account can be added.
RetrievalRig::RetrievalRig(const ConnectorShared &shared) : connector(accounts, queue, shared)
{
    accounts.addRegisterHook(BindAccountStores);
    accounts.addReleaseHook([this](ServerInfo &a) { connector.releaseAccount(a); });
}

RetrievalRig::~RetrievalRig()
{
    // The accounts go while the hooks are still set and the connector, which the release hook
    // calls, still exists.
    accounts.RemoveAll();
    accounts.clearHooks();
}

int RetrievalRig::addAccount(const QByteArray &user, const QByteArray &password, quint16 port,
                             AuthType authType, const QByteArray &host)
{
    AccountSettings s;
    s.Name = user + "-account";
    s.Server = host;
    s.Port = port;
    s.User = user;
    s.Password = password;
    s.AuthType = authType;
    s.Directory = dir.filePath(QString::fromLatin1(s.Name));
    ExternalServersClass::CreateAccountDirectories(s.Directory);
    return accounts.AddAccount(s);
}

bool RetrievalRig::check(int account, int timeoutMs)
{
    if (!connector.StartCheck(accounts.idOf(account)))
        return false;
    ConnectorSession *s = connector.session(accounts.idOf(account));
    // A real event loop: QTest::qWaitFor sleeps between rounds, which would
    // add its naps to every reply of the session.
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&connector, &Connector::queueChanged, &loop, [&] {
        if (!s->isOpen())
            loop.quit();
    });
    timeout.start(timeoutMs);
    // A session that is already closed here may signal nothing more, and the loop would then sit
    // out the whole timeout.
    if (s->isOpen())
        loop.exec();
    return !s->isOpen();
}

QList<QByteArray> RetrievalRig::box(int account, MailBox which)
{
    MessInfoClass *b = AccountBox(accounts.At(account), which);
    QList<QByteArray> out;
    // An account without that box gives an empty list.
    for (int i = 0; b && i < b->Count(); ++i)
        out.append(b->ReadMessage(i));
    return out;
}
