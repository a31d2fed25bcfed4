// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs a function on the main thread and waits for it, for worker threads
// that hand their visible changes to the main thread.
//
// The call travels as an event of our own and the wait is a standard mutex and
// condition variable, not Qt's blocking connection: Qt's event queue and
// futex-based waits are invisible to ThreadSanitizer in the distribution's
// builds, so the hand-over marks what it guarantees (everything before the
// call happens before the function, the function before everything after).
#include <functional>

namespace ThreadHandOver {

// Creates the main thread's receiver; call on the main thread before any
// worker hands over (idempotent).
void install();
// From a worker thread: runs function on the main thread and returns when it
// has run. Never call it on the main thread.
void runAndWait(const std::function<void()> &function);
// On the main thread: runs the hand-overs waiting now, and nothing else (for a
// main thread that waits for a worker which may be handing over).
void serve();

} // namespace ThreadHandOver
