// SPDX-License-Identifier: GPL-3.0-or-later
#include "Engine.h"

#include "DNSCacheClass.h"
#include "ExternalServersClass.h"
#include "FiltersClass.h"
#include "GlobalSettings.h"
#include "Logs.h"
#include "ProcessState.h"
#include "RBLServersClass.h"
#include "UserPrompt.h"
#include "WhiteBlackLists.h"

Engine::Engine()
    : settings(GlobalSettings::instance()), logs(Logs::instance()),
      lists(WhiteBlackLists::instance()), filters(FiltersClass::instance()),
      dnsCache(DNSCacheClass::instance()), zones(RBLServersClass::instance()),
      accounts(ExternalServersClass::instance()), state(ProcessState::instance())
{
}

UserPrompt &Engine::prompt() const
{
    return UserPrompt::instance();
}

ProcessingShared Engine::processing() const
{
    return ProcessingShared{lists, logs, settings.Stats, state};
}
