/* SPDX-License-Identifier: MIT */
/* For the tests: initialises correctly but exports nothing else. */
#include "quorvel_plugin.h"

int32_t _GetApiVersion(void)
{
    return QV_PLUGIN_API_VERSION;
}

int32_t _InitializePlugin(int32_t stage, const char *module_path, qv_message_slot message)
{
    (void)module_path, (void)message;
    return stage == 0 ? QV_INIT_STAGE0_ANSWER : QV_INIT_STAGE1_ANSWER;
}
