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

GlobalSettings &Engine::settings() const
{
    return GlobalSettings::instance();
}

Logs &Engine::logs() const
{
    return Logs::instance();
}

WhiteBlackLists &Engine::lists() const
{
    return WhiteBlackLists::instance();
}

FiltersClass &Engine::filters() const
{
    return FiltersClass::instance();
}

DNSCacheClass &Engine::dnsCache() const
{
    return DNSCacheClass::instance();
}

RBLServersClass &Engine::zones() const
{
    return RBLServersClass::instance();
}

ExternalServersClass &Engine::accounts() const
{
    return ExternalServersClass::instance();
}

ProcessState &Engine::state() const
{
    return ProcessState::instance();
}

UserPrompt &Engine::prompt() const
{
    return UserPrompt::instance();
}

ProcessingShared Engine::processing() const
{
    return ProcessingShared{lists(), logs(), settings().Stats, state()};
}
