// SPDX-License-Identifier: MIT
// For the tests: every entry point after initialisation throws.
#include "quorvel_plugin.h"

#include <stdexcept>

namespace {
// Being [[noreturn]], it lets the callers below that have a return type end without a return
// statement.
[[noreturn]] void fail(const char *where)
{
    throw std::runtime_error(where);
}
} // namespace

extern "C" {
int32_t _GetApiVersion(void)
{
    return QV_PLUGIN_API_VERSION;
}
int32_t _InitializePlugin(int32_t stage, const char *, qv_message_slot)
{
    // Any stage but 0 gets the stage 1 answer; neither stage throws.
    return stage == 0 ? QV_INIT_STAGE0_ANSWER : QV_INIT_STAGE1_ANSWER;
}
const char *_GetCaption(void)
{
    fail("caption");
}
int32_t _PluginClass(void)
{
    // Returns normally, with 1 + 2 + 4 + 16 = 23: each capability bit in the header is claimed.
    // The caption, accounts and system event entry points have no bit.
    return QV_CLASS_PROCESS_MESSAGE | QV_CLASS_ON_FILTER_EVENT | QV_CLASS_BEGIN_END_CHECK |
           QV_CLASS_FILTERING;
}
void _SetAccounts(int32_t, const char *const *, const char *const *)
{
    fail("accounts");
}
void _BeginCheck(int32_t, qv_message_slot)
{
    fail("begin");
}
void _EndCheck(int32_t, qv_message_slot)
{
    fail("end");
}
uint8_t _Filtering(int32_t, const char *, int32_t, qv_message_slot)
{
    fail("filtering");
}
uint8_t _OnFilterEvent(int32_t, int32_t, const char *, int32_t, int32_t, const char *,
                       qv_message_slot)
{
    fail("event");
}
const char *_ProcessMessage(int32_t, const char *, uint8_t *changed, const char *, qv_message_slot)
{
    *changed = 1; // the host must not believe this after the throw
    fail("process");
}
void _SystemEvent(int32_t)
{
    // An int passes by a handler for std::exception; only catch (...) or a catch of int stops it.
    throw 42; // not even a std::exception
}
}
