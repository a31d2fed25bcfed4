// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A connector's and a processing's parts over the same settings, logs, lists
// and state, as an engine hands them to both: for benchmarks that fetch and
// process in one run.
#include "ConnectorEnvironment.h"
#include "ProcessingParts.h"

struct SharedParts : LocalProcessingParts
{
    ConnectorShared connector() { return ConnectorShared{settings, logs, settings.Stats, state}; }
};
