// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The shared parts processing is handed. ProgramProcessingParts: over the
// program's own objects, for tests that drive the processing alongside a
// connector or the windows, which read the same logs, lists and counters.
// LocalProcessingParts: a test's own settings, logs, lists and state, which
// nothing but the processing under test reads.
#include "GlobalSettings.h"
#include "Logs.h"
#include "MessageProcessor.h"
#include "ProcessState.h"
#include "WhiteBlackLists.h"

inline ProcessingShared ProgramProcessingParts()
{
    GlobalSettings &settings = GlobalSettings::instance();
    return ProcessingShared{settings, WhiteBlackLists::instance(), Logs::instance(), settings.Stats,
                            ProcessState::instance()};
}

struct LocalProcessingParts
{
    GlobalSettings settings;
    Logs logs;
    WhiteBlackLists lists;
    ProcessState state;

    ProcessingShared shared(Classifier *classifier = nullptr)
    {
        return ProcessingShared{settings, lists, logs, settings.Stats, state, classifier};
    }
};
