// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The shared parts processing is handed, over the program's own objects: for
// tests that drive the processing alongside a connector or the windows, which
// read the same logs, lists and counters.
#include "GlobalSettings.h"
#include "Logs.h"
#include "MessageProcessor.h"
#include "ProcessState.h"
#include "WhiteBlackLists.h"

inline ProcessingShared ProgramProcessingParts()
{
    return ProcessingShared{WhiteBlackLists::instance(), Logs::instance(),
                            GlobalSettings::instance().Stats, ProcessState::instance()};
}
