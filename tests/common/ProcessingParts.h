// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The shared parts processing is handed: a test's own settings, logs, lists
// and state, which nothing but the processing under test reads. Tests that
// drive the processing alongside a connector or the windows give both an
// engine's parts (Engine::processing(), Engine::connector()).
#include "GlobalSettings.h"
#include "Logs.h"
#include "MessageProcessor.h"
#include "ProcessState.h"
#include "WhiteBlackLists.h"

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
