/* SPDX-License-Identifier: MIT */
/* For the tests: an entry point that recurses without end and overflows the
 * calling thread's stack, as a runaway parser in a plug-in would. */
#include "quorvel_plugin.h"

#include <stddef.h>

static volatile int g_depth_seen;

/* Not a tail call: the frame stays until the stack runs out. */
static int descend(int depth)
{
    volatile char frame[256];
    frame[depth % 256] = (char)depth;
    g_depth_seen = depth;
    return descend(depth + 1) + frame[(depth + 1) % 256];
}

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
    return QV_CLASS_FILTERING;
}

uint8_t _Filtering(int32_t account, const char *header, int32_t size, qv_message_slot message)
{
    (void)header, (void)size, (void)message;
    return (uint8_t)descend(account);
}
