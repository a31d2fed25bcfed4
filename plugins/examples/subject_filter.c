/* SPDX-License-Identifier: MIT */
/* Example filtering plug-in: decides on a message while it is still on the
 * server, from its header and size. Settings in Plugins.ini, in the section
 * named after the module file (subject_filter by default):
 *   Word=     a word in the Subject line (letter case ignored)
 *   MaxSize=  messages larger than this many bytes (0: no limit)
 *   Decision= 1 delete from the server (default), 2 leave it there
 *   Cancel=   1: cancel every decision taken by others (OnFilterEvent) */
#include "example_ini.h"
#include "quorvel_plugin.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

static char g_section[256];
static char g_word[256];
static long g_max_size;
static int g_decision = QV_DECISION_DELETE;
static int g_cancel;
static char g_note[512];

static void read_settings(const char *ini)
{
    char value[256];
    example_ini_get(ini, g_section, "Word", "", g_word, sizeof g_word);
    example_ini_get(ini, g_section, "MaxSize", "0", value, sizeof value);
    g_max_size = strtol(value, NULL, 10);
    example_ini_get(ini, g_section, "Decision", "1", value, sizeof value);
    g_decision = atoi(value);
    example_ini_get(ini, g_section, "Cancel", "0", value, sizeof value);
    g_cancel = atoi(value);
}

int32_t _GetApiVersion(void)
{
    return QV_PLUGIN_API_VERSION;
}

int32_t _InitializePlugin(int32_t stage, const char *module_path, qv_message_slot message)
{
    (void)message;
    if (stage == 0) {
        char ini[4096];
        example_module_name(module_path, g_section, sizeof g_section);
        example_ini_path(module_path, ini, sizeof ini);
        read_settings(ini);
        return QV_INIT_STAGE0_ANSWER;
    }
    return QV_INIT_STAGE1_ANSWER;
}

const char *_GetCaption(void)
{
    return g_section;
}

int32_t _PluginClass(void)
{
    return QV_CLASS_FILTERING | QV_CLASS_ON_FILTER_EVENT;
}

/* Case-insensitive search of word in the Subject line of header. */
static int subject_has_word(const char *header)
{
    if (!g_word[0] || !header)
        return 0;
    const char *line = header;
    while (*line) {
        const char *end = strchr(line, '\n');
        size_t len = end ? (size_t)(end - line) : strlen(line);
        if (len >= 8 && strncasecmp(line, "Subject:", 8) == 0) {
            size_t wl = strlen(g_word);
            for (size_t i = 8; i + wl <= len; ++i) {
                if (strncasecmp(line + i, g_word, wl) == 0)
                    return 1;
            }
        }
        if (!end)
            break;
        line = end + 1;
    }
    return 0;
}

uint8_t _Filtering(int32_t account, const char *header, int32_t size, qv_message_slot message)
{
    (void)account;
    const int too_big = g_max_size > 0 && size > g_max_size;
    if (!too_big && !subject_has_word(header))
        return QV_DECISION_NONE;
    strcpy(g_note, too_big ? "message too big" : "subject word found");
    *message = g_note;
    return (uint8_t)g_decision;
}

uint8_t _OnFilterEvent(int32_t account, int32_t source, const char *header, int32_t size,
                       int32_t decision, const char *uidl, qv_message_slot message)
{
    (void)account, (void)source, (void)header, (void)size, (void)decision, (void)uidl;
    (void)message;
    return (uint8_t)(g_cancel != 0);
}

void _Config(int32_t account, const char *ini_path, qv_message_slot message)
{
    (void)account, (void)message;
    read_settings(ini_path); /* settings edited by hand take effect here */
}
