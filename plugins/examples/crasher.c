/* SPDX-License-Identifier: MIT */
/* For the tests: faults inside its entry points the way broken native code
 * does: null dereference, division by zero, an illegal instruction. */
#include "quorvel_plugin.h"

#include <stddef.h>

static int *volatile g_null = NULL;
static volatile int g_zero = 0;

int32_t _GetApiVersion(void)
{
    return QV_PLUGIN_API_VERSION;
}

int32_t _InitializePlugin(int32_t stage, const char *module_path, qv_message_slot message)
{
    (void)module_path, (void)message;
    return stage == 0 ? QV_INIT_STAGE0_ANSWER : QV_INIT_STAGE1_ANSWER;
}

int32_t _PluginClass(void)
{
    return QV_CLASS_PROCESS_MESSAGE | QV_CLASS_BEGIN_END_CHECK | QV_CLASS_FILTERING;
}

uint8_t _Filtering(int32_t account, const char *header, int32_t size, qv_message_slot message)
{
    (void)account, (void)header, (void)size, (void)message;
    return (uint8_t)*g_null; /* SIGSEGV */
}

const char *_ProcessMessage(int32_t account, const char *text, uint8_t *changed,
                            const char *info_lines, qv_message_slot message)
{
    (void)account, (void)text, (void)info_lines, (void)message;
    *changed = 1;
    *g_null = 1; /* SIGSEGV */
    return NULL;
}

void _BeginCheck(int32_t account, qv_message_slot message)
{
    (void)message;
    volatile int r = account / g_zero; /* SIGFPE */
    (void)r;
}

void _EndCheck(int32_t account, qv_message_slot message)
{
    (void)account, (void)message;
    __builtin_trap(); /* SIGILL (ud2) */
}

void _SetAccounts(int32_t count, const char *const *names, const char *const *directories)
{
    (void)count, (void)names, (void)directories;
    *g_null = 2; /* SIGSEGV */
}
