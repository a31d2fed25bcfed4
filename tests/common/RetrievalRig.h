// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A connector with its own account list and queue, for tests that run real
// sessions over sockets (against Dovecot or the scripted server). Accounts get
// their boxes bound in a temporary folder. The connector reads the settings
// and writes the logs it is given (a test's own, or an engine's).
#include "AccountStores.h"
#include "Connector.h"
#include "ExternalServersClass.h"
#include "QUEUE_CLASS.h"
#include "ServerInfo.h"

#include <QTemporaryDir>

class RetrievalRig
{
public:
    explicit RetrievalRig(const ConnectorShared &shared);
    ~RetrievalRig();

    // Adds an account for user/password on host:port; returns its index.
    int addAccount(const QByteArray &user, const QByteArray &password, quint16 port,
                   AuthType authType = AuthType::UserPass, const QByteArray &host = "127.0.0.1");
    // Starts a check and runs the event loop until the session has ended (or
    // the time is up); false when it did not start or did not end in time.
    bool check(int account, int timeoutMs = 30000);
    // The stored messages of one of the account's boxes.
    QList<QByteArray> box(int account, MailBox which);

    ExternalServersClass accounts;
    QUEUE_CLASS queue{accounts};
    Connector connector;
    QTemporaryDir dir;
};
