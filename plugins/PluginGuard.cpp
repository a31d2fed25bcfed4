// SPDX-License-Identifier: GPL-3.0-or-later
#include "PluginGuard.h"

#include <array>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

constexpr std::array<int, 4> kSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

struct Previous
{
    struct sigaction action;
    bool valid = false;
};
std::array<Previous, kSignals.size()> g_previous;

// The innermost guarded call of this thread; null outside one.
thread_local sigjmp_buf *t_jump = nullptr;

// A stack of its own for the fault handler: a plug-in that overflows the
// thread's stack leaves none for the handler to run on. Made once per thread
// that calls plug-ins, unless the thread has one already (a sanitizer's).
constexpr size_t kAltStackSize = 64 * 1024;

class AltStack
{
public:
    AltStack()
    {
        stack_t current;
        if (sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE))
            return;
        m_memory = std::make_unique<char[]>(kAltStackSize);
        stack_t ours = {};
        ours.ss_sp = m_memory.get();
        ours.ss_size = kAltStackSize;
        if (sigaltstack(&ours, nullptr) != 0)
            m_memory.reset();
    }
    ~AltStack()
    {
        if (!m_memory)
            return;
        stack_t off = {};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
    }
    AltStack(const AltStack &) = delete;
    AltStack &operator=(const AltStack &) = delete;
    void ensure() const {}

private:
    std::unique_ptr<char[]> m_memory;
};

int slotOf(int sig)
{
    for (size_t i = 0; i < kSignals.size(); ++i) {
        if (kSignals[i] == sig)
            return int(i);
    }
    return -1;
}

void onFault(int sig, siginfo_t *info, void *ucontext)
{
    if (sigjmp_buf *jump = t_jump) {
        t_jump = nullptr;
        siglongjmp(*jump, sig);
    }
    // Not ours: hand over to whoever handled the signal before us.
    const int slot = slotOf(sig);
    if (slot >= 0 && g_previous[size_t(slot)].valid) {
        const struct sigaction &prev = g_previous[size_t(slot)].action;
        if (prev.sa_flags & SA_SIGINFO) {
            if (prev.sa_sigaction) {
                prev.sa_sigaction(sig, info, ucontext);
                return;
            }
        } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
            prev.sa_handler(sig);
            return;
        }
    }
    // Default action: ends the process with the usual signal (a raised one
    // is not re-raised by returning, so raise it again).
    signal(sig, SIG_DFL);
    raise(sig);
}

std::mutex g_installMutex;

const char *nameOf(int sig)
{
    switch (sig) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    default:
        return "signal";
    }
}

} // namespace

namespace PluginGuard {

void install()
{
    std::lock_guard lock(g_installMutex);
    for (size_t i = 0; i < kSignals.size(); ++i) {
        struct sigaction current;
        if (sigaction(kSignals[i], nullptr, &current) != 0)
            continue;
        if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == onFault)
            continue; // ours already on top
        struct sigaction ours;
        std::memset(&ours, 0, sizeof ours);
        ours.sa_sigaction = onFault;
        sigemptyset(&ours.sa_mask);
        // SA_NODEFER: a second fault while the first is being handled still
        // reaches us; siglongjmp restores the saved mask anyway.
        ours.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
        struct sigaction prev;
        if (sigaction(kSignals[i], &ours, &prev) == 0) {
            g_previous[i].action = prev;
            g_previous[i].valid = true;
        }
    }
}

bool run(void (*fn)(void *), void *context, const char **what)
{
    static std::once_flag once;
    std::call_once(once, install);
    thread_local const AltStack altStack;
    altStack.ensure();
    sigjmp_buf jump;
    sigjmp_buf *const outer = t_jump;
    // Only volatile or untouched locals may be read after siglongjmp.
    const int sig = sigsetjmp(jump, 1);
    if (sig != 0) {
        t_jump = outer;
        if (what)
            *what = nameOf(sig);
        return false;
    }
    t_jump = &jump;
    try {
        fn(context);
    } catch (...) {
        t_jump = outer;
        if (what)
            *what = "exception";
        return false;
    }
    t_jump = outer;
    return true;
}

} // namespace PluginGuard
