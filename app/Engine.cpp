// SPDX-License-Identifier: GPL-3.0-or-later
#include "Engine.h"

#include "AppPaths.h"
#include "Classifier.h"
#include "DNSCacheClass.h"
#include "ExternalServersClass.h"
#include "FiltersClass.h"
#include "GlobalSettings.h"
#include "Logs.h"
#include "ProcessState.h"
#include "RBLServersClass.h"
#include "UserPrompt.h"
#include "WhiteBlackLists.h"

Engine::Engine() = default;
Engine::~Engine() = default;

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

Classifier &Engine::classifier() const
{
    std::call_once(m_classifierMade, [this] {
        Classifier::Options o;
        o.folder = AppPaths::instance().dbDir();
        o.log = [this](const QByteArray &line) { logs().write(LogKind::Connector, line); };
        m_classifier = std::make_unique<Classifier>(std::move(o));
    });
    return *m_classifier;
}

ProcessingShared Engine::processing() const
{
    return ProcessingShared{lists(), logs(), settings().Stats, state(), &classifier()};
}

LocalServerShared Engine::localServer() const
{
    return LocalServerShared{settings(), logs(), settings().Stats, state()};
}

ConnectorShared Engine::connector() const
{
    return ConnectorShared{settings(), logs(), settings().Stats, state()};
}
