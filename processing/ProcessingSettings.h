// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the processing of an account's messages reads of the settings, copied
// on the main thread (the only writer of the settings and the account record)
// and handed to the processing thread, which never reads either directly.
#include "Classifier.h"
#include "RelayChoice.h"

#include <QByteArray>
#include <QList>
#include <QString>

struct GlobalSettings;
class ServerInfo;

struct ProcessingSettings
{
    QByteArray accountName;
    QString directory;
    bool rblCheck = true;
    bool xSizeHeaders = false;
    bool xSizeMessage = false;
    bool xSizeFull = false;
    bool doNotSaveVersion = false;
    bool saveLastEnabled = false;
    int saveLastNum = 0;
    // The learning filter's stage.
    bool learningEnabled = true;
    Thresholds learningThresholds;
    bool learningAutoTrain = false;
    bool learningSpamHeaders = true;
    // Every relay, or the provider's relay alone (GlobalSettings::RelayChoice).
    bool providerRelayOnly = false;
    ProviderHosts provider;
    // The provider's authentication service ids; none: no line is trusted.
    QList<QByteArray> authServIds;
    bool dmarcPolicySpam = true;

    // On the main thread.
    static ProcessingSettings take(const ServerInfo &account, const GlobalSettings &g);
};
