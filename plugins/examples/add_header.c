/* SPDX-License-Identifier: MIT */
/* Example processing plug-in: adds the line "X-Quorvel-Example: processed"
 * at the top of every downloaded message. */
#include "quorvel_plugin.h"

#include <stdlib.h>
#include <string.h>

static const char kLine[] = "X-Quorvel-Example: processed\r\n";
static char *g_result; /* kept until the next call: the host copies it */

int32_t _GetApiVersion(void)
{
    return QV_PLUGIN_API_VERSION;
}

int32_t _InitializePlugin(int32_t stage, const char *module_path, qv_message_slot message)
{
    (void)module_path, (void)message;
    return stage == 0 ? QV_INIT_STAGE0_ANSWER : QV_INIT_STAGE1_ANSWER;
}

const char *_GetCaption(void)
{
    return "Add header";
}

int32_t _PluginClass(void)
{
    return QV_CLASS_PROCESS_MESSAGE;
}

const char *_ProcessMessage(int32_t account, const char *text, uint8_t *changed,
                            const char *info_lines, qv_message_slot message)
{
    (void)account, (void)info_lines, (void)message;
    free(g_result);
    const size_t n = strlen(text);
    g_result = malloc(sizeof kLine + n);
    if (!g_result)
        return NULL; /* changed stays 0: the message is kept as it was */
    memcpy(g_result, kLine, sizeof kLine - 1);
    memcpy(g_result + sizeof kLine - 1, text, n + 1);
    *changed = 1;
    return g_result;
}

/* The last result lives until the module is unloaded. */
__attribute__((destructor)) static void release_result(void)
{
    free(g_result);
    g_result = NULL;
}
