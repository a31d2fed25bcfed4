// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The settings, log, counters and state a connector is handed: a test's own,
// fresh for each test and shared with nothing else. Tests that watch a
// connector alongside the processing threads or windows give it an engine's
// (Engine::connector()).
#include "ConnectorEnvironment.h"
#include "GlobalSettings.h"
#include "Logs.h"
#include "ProcessState.h"

struct LocalConnectorParts
{
    GlobalSettings settings;
    Logs logs;
    ProcessState state;

    ConnectorShared shared() { return ConnectorShared{settings, logs, settings.Stats, state}; }
};
