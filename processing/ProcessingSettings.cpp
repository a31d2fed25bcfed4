// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProcessingSettings.h"

#include "AccountConfig.h"
#include "GlobalSettings.h"
#include "ServerInfo.h"

// Builds the value a processing thread works from, mostly by plain copying, with the relay and
// authentication fields derived. A setting changed afterwards takes effect only once a new copy is
// taken and handed over.
ProcessingSettings ProcessingSettings::take(const ServerInfo &account, const GlobalSettings &g)
{
    ProcessingSettings s;
    s.accountName = account.Settings.Name;
    s.directory = account.Settings.Directory;
    s.rblCheck = g.RBLCheckEnable;
    s.xSizeHeaders = g.XSizeHeaders;
    s.xSizeMessage = g.XSizeMessage;
    s.xSizeFull = g.XSizeFull;
    s.doNotSaveVersion = g.DoNotSaveVersion;
    s.saveLastEnabled = g.SaveLastEnabled;
    s.saveLastNum = g.SaveLastNum;
    s.learningEnabled = g.LearningEnabled;
    s.learningThresholds = Thresholds{g.LearningUnsure, g.LearningSpam};
    s.learningAutoTrain = g.LearningAutoTrain;
    s.learningSpamHeaders = g.LearningSpamHeaders;
    // Any other value of RBLRelays gives false, which stands for every relay.
    s.providerRelayOnly = g.RBLRelays == GlobalSettings::ProviderRelay;
    s.provider = ProviderHosts::from(account.Settings.Server, g.RBLTrustedHosts);
    // An empty list is valid here: then no authentication line is trusted.
    s.authServIds = AuthServIds(account.Settings);
    s.dmarcPolicySpam = g.DmarcPolicySpam;
    return s;
}
