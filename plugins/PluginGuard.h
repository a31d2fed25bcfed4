// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs a call into a plug-in so that a C++ exception or a hardware fault
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL) raised inside it returns false instead of
// ending the process. Faults outside a guarded call go to the handler that
// was installed before ours (the default one, or the sanitizer's).
#include <type_traits>

namespace PluginGuard {

// Installs the fault handlers; idempotent. Called again it re-installs them
// on top of anything installed since (a sanitizer started later).
void install();

// Calls fn(context) under the guard; false when it threw or faulted. The
// caught kind ("exception", "SIGSEGV", ...) goes to *what when given.
bool run(void (*fn)(void *), void *context, const char **what = nullptr);

template <class F> bool call(F &&f, const char **what = nullptr)
{
    return run([](void *p) { (*static_cast<std::remove_reference_t<F> *>(p))(); },
               const_cast<void *>(static_cast<const void *>(&f)), what);
}

} // namespace PluginGuard
