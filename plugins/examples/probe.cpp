// SPDX-License-Identifier: MIT
// For the tests: a plug-in with every entry point that writes down each call
// and answers as the test configured it through probe_set().
#include "quorvel_plugin.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {
// Records calls in a journal and answers from a table of settings, so that a test can steer the
// plug-in and see what reached it. Tests fill the table with probe_set() and read back through
// probe_journal() and probe_overlaps(); probe_back() calls the host through the interface saved by
// _SetBackInterface. Calls may come from several threads, so the journal and settings are locked
// and the counters are atomic.
std::mutex g_mutex; // guards the journal and settings, not the calls
std::string g_journal;
std::map<std::string, int> g_settings;
// A copy of the journal for probe_journal(): the returned pointer survives later notes but not the
// next probe_journal() call.
std::string g_result;
qv_back_interface g_back = nullptr;
int32_t g_id = -1;
std::atomic<int> g_inside{0};
std::atomic<int> g_overlaps{0};

// A key that was never set gives 0, which the entry points treat as silent, no delay and leave
// alone. Takes g_mutex, which is not recursive, so it must not be called with that lock held.
int setting(const char *key)
{
    std::lock_guard lock(g_mutex);
    const auto it = g_settings.find(key);
    return it == g_settings.end() ? 0 : it->second;
}

void note(const std::string &line)
{
    std::lock_guard lock(g_mutex);
    g_journal += line + "\n";
}

// Marks one call as inside the plug-in while it lasts; counts overlaps.
struct Inside
{
    Inside()
    {
        // fetch_add returns the count before this call, so a second call arriving while one is
        // inside sees 1 and is counted as an overlap.
        if (g_inside.fetch_add(1) > 0)
            ++g_overlaps;
        // Stays inside for the given microseconds, which gives a call from another thread time to
        // collide if the host doesn't keep them apart.
        if (const int us = setting("dwell"))
            usleep(useconds_t(us));
    }
    ~Inside() { g_inside.fetch_sub(1); }
};

// The texts passed in are string literals, so the pointer stays valid after the entry point
// returns.
void say(qv_message_slot message, const char *text)
{
    if (setting("say"))
        *message = text;
}
} // namespace

// The C name and default visibility let a test look these functions up by name even in a build
// that hides symbols.
#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

PROBE_EXPORT void probe_set(const char *key, int value)
{
    std::lock_guard lock(g_mutex);
    g_settings[key] = value;
}

PROBE_EXPORT const char *probe_journal()
{
    std::lock_guard lock(g_mutex);
    g_result = g_journal;
    return g_result.c_str();
}

PROBE_EXPORT int probe_overlaps()
{
    return g_overlaps.load();
}

PROBE_EXPORT int probe_back(const char *command, void *args)
{
    // -1000 means that the host has not handed over its interface yet.
    return g_back ? g_back(g_id, command, args) : -1000;
}

extern "C" {
int32_t _GetApiVersion(void)
{
    return QV_PLUGIN_API_VERSION;
}

int32_t _InitializePlugin(int32_t stage, const char *module_path, qv_message_slot message)
{
    note("Init " + std::to_string(stage) + " " + module_path);
    *message = stage == 0 ? "probe stage 0" : "probe stage 1";
    return stage == 0 ? QV_INIT_STAGE0_ANSWER : QV_INIT_STAGE1_ANSWER;
}

int32_t _PluginClass(void)
{
    return QV_CLASS_PROCESS_MESSAGE | QV_CLASS_ON_FILTER_EVENT | QV_CLASS_BEGIN_END_CHECK |
           QV_CLASS_FILTERING;
}

void _SetAccounts(int32_t count, const char *const *names, const char *const *directories)
{
    Inside in;
    std::string line = "SetAccounts " + std::to_string(count);
    line += names ? " names" : " null";
    line += directories ? " dirs" : " null";
    // Entries are read only when both arrays are there; two accounts give "SetAccounts 2 names
    // dirs a=/x b=/y".
    for (int32_t i = 0; i < count && names && directories; ++i)
        line += std::string(" ") + names[i] + "=" + directories[i];
    note(line);
}

void _BeginCheck(int32_t account, qv_message_slot message)
{
    Inside in;
    note("BeginCheck " + std::to_string(account));
    say(message, "begin said");
}

void _EndCheck(int32_t account, qv_message_slot message)
{
    Inside in;
    note("EndCheck " + std::to_string(account));
    say(message, "end said");
}

uint8_t _Filtering(int32_t account, const char *header, int32_t size, qv_message_slot message)
{
    Inside in;
    note("Filtering " + std::to_string(account) + " " + std::to_string(size) + " " + header);
    say(message, "filtering said");
    // Cut to one byte: a setting of 256 would answer 0.
    return uint8_t(setting("filtering"));
}

uint8_t _OnFilterEvent(int32_t account, int32_t source, const char *header, int32_t size,
                       int32_t decision, const char *uidl, qv_message_slot message)
{
    Inside in;
    note("OnFilterEvent " + std::to_string(account) + " " + std::to_string(source) + " " +
         std::to_string(size) + " " + std::to_string(decision) + " " + uidl + " " + header);
    say(message, "event said");
    return uint8_t(setting("cancel"));
}

// process: 0 leave alone, 1 add a line, 2 delete, 3 a text without the flag
const char *_ProcessMessage(int32_t account, const char *text, uint8_t *changed,
                            const char *info_lines, qv_message_slot message)
{
    Inside in;
    note("ProcessMessage " + std::to_string(account) + " [" + info_lines + "]");
    say(message, "process said");
    // One buffer per thread, so a call on another thread can't change a text the host is still
    // copying.
    static thread_local std::string out;
    switch (setting("process")) {
    case 1:
        // With tag 7 the message starts with "X-Probe: 7"; different tags show which plug-in added
        // a line.
        out = std::string("X-Probe: ") + std::to_string(setting("tag")) + "\r\n" + text;
        *changed = 1;
        return out.c_str();
    case 2:
        *changed = 1;
        return nullptr;
    case 3:
        // The flag stays clear, so the host has to ignore this text.
        out = "ignored";
        return out.c_str();
    default:
        return nullptr;
    }
}

void _Config(int32_t account, const char *ini_path, qv_message_slot message)
{
    Inside in;
    note("Config " + std::to_string(account) + " " + ini_path);
    say(message, "config said");
}

void _About(void)
{
    // Has no Inside mark, so this call neither dwells nor counts as an overlap.
    note("About");
}

void _SetBackInterface(int32_t plugin_id, qv_back_interface back)
{
    Inside in;
    note("SetBackInterface " + std::to_string(plugin_id));
    g_back = back;
    g_id = plugin_id;
}

void _SystemEvent(int32_t online)
{
    Inside in;
    note("SystemEvent " + std::to_string(online));
}
}
