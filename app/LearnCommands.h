// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// quorvel --learn-spam, --learn-ham and --score: the messages of the files
// named are read by the command itself (its folder, its standard input) and
// trained or scored by the running copy when one runs, so that its filter
// learns at once, else directly on the store in the home directory's DB
// folder, without windows or checks.
#include "Classifier.h"
#include "CommandLine.h"
#include "SingleInstance.h"

#include <QByteArrayList>
#include <QIODevice>
#include <QString>

#include <cstdio>

namespace LearnCommands {

// Exit codes beyond the program's others (1: the running copy did not answer).
// Some file or message could not be read or trained; the rest were.
constexpr int kExitSomeFailed = 6;
// The learning filter's store cannot be used (damaged, read-only, missing
// folder): nothing was trained.
constexpr int kExitStoreUnavailable = 7;

// Whether a handed-over command line is one of these commands' batches.
bool isBatch(const QByteArrayList &arguments);

// The running copy's side: trains or scores the texts of a batch
// ({"--learn-spam" | "--learn-ham" | "--score", text...}).
HandOverReply answer(Classifier &classifier, const Thresholds &thresholds,
                     const QByteArrayList &arguments);

// The command itself: prints a line for each message that failed (and each
// score) and the summary, and returns the exit code.
int run(const CommandLine &line, const QString &executableDir, QIODevice &standardInput, FILE *out,
        FILE *err);

} // namespace LearnCommands
