/* SPDX-License-Identifier: MIT */
/* Example plug-in with menu commands: "Add note" adds the line
 * "X-Quorvel-Note: checked" at the top of the selected message, "Delete
 * message" deletes it. */
#include "quorvel_plugin.h"

#include <stdlib.h>
#include <string.h>

/* Adds two commands to the host's menu: one puts a fixed line on top of a message, the other
   deletes it. The host hands over its callback in _SetBackInterface, which registers both
   functions; they then answer as _ProcessMessage does, with a changed flag and a text or null. */
static const char kLine[] = "X-Quorvel-Note: checked\r\n";
/* Owned by the plug-in: the returned text is valid until the next add_note or the unloading of the
   module. */
static char *g_result;
/* What the host answered to each AddMenu; -1000 means not registered yet. */
static int32_t g_add_result = -1000, g_delete_result = -1000;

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
    return "Menu actions";
}

const char *_GetIcon(int32_t index)
{
    return index == 0 ? "menu_action" : "";
}

static const char *add_note(int32_t account, const char *message, uint8_t *changed,
                            qv_message_slot log_message)
{
    (void)account;
    if (!message) {
        *log_message = "no message selected";
        return NULL;
    }
    free(g_result);
    const size_t n = strlen(message);
    /* sizeof kLine counts the closing zero, which makes room for the one copied with the message:
       a text of 100 bytes needs 25 + 100 + 1 = 126. */
    g_result = malloc(sizeof kLine + n);
    /* The flag is still untouched here, so a failed allocation leaves the message as it was. */
    if (!g_result)
        return NULL;
    memcpy(g_result, kLine, sizeof kLine - 1);
    memcpy(g_result + sizeof kLine - 1, message, n + 1);
    *changed = 1;
    *log_message = "note added";
    return g_result;
}

static const char *delete_message(int32_t account, const char *message, uint8_t *changed,
                                  qv_message_slot log_message)
{
    (void)account, (void)message, (void)log_message;
    *changed = 1;
    return NULL;
}

void _SetBackInterface(int32_t plugin_id, qv_back_interface back)
{
    qv_add_menu_record add = {"Add note", "menu_action", add_note};
    qv_add_menu_record del = {"Delete message", "no such picture", delete_message};
    g_add_result = back(plugin_id, "AddMenu", &add);
    g_delete_result = back(plugin_id, "AddMenu", &del);
}

/* The last result lives until the module is unloaded. */
__attribute__((destructor)) static void release_result(void)
{
    free(g_result);
    g_result = NULL;
}
