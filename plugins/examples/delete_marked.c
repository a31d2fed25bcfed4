/* SPDX-License-Identifier: MIT */
/* Example processing plug-in: deletes every downloaded message whose Subject
 * line holds a word (Plugins.ini, section named after the module file, key
 * Word; "[delete]" by default). */
#include "example_ini.h"
#include "quorvel_plugin.h"

#include <string.h>
#include <strings.h>

/* Marks a downloaded message for deletion when its Subject line holds a configured word, compared
   without regard to case. Stage 0 of the initialisation reads the word from Plugins.ini into this
   buffer, and _ProcessMessage only reads it afterwards. Until then it is empty and nothing
   matches. */
static char g_word[256];

int32_t _GetApiVersion(void)
{
    return QV_PLUGIN_API_VERSION;
}

int32_t _InitializePlugin(int32_t stage, const char *module_path, qv_message_slot message)
{
    (void)message;
    if (stage == 0) {
        char section[256];
        char ini[4096];
        example_module_name(module_path, section, sizeof section);
        example_ini_path(module_path, ini, sizeof ini);
        example_ini_get(ini, section, "Word", "[delete]", g_word, sizeof g_word);
        return QV_INIT_STAGE0_ANSWER;
    }
    return QV_INIT_STAGE1_ANSWER;
}

int32_t _PluginClass(void)
{
    return QV_CLASS_PROCESS_MESSAGE;
}

const char *_ProcessMessage(int32_t account, const char *text, uint8_t *changed,
                            const char *info_lines, qv_message_slot message)
{
    (void)account, (void)info_lines;
    const char *line = text;
    while (line && *line) {
        if (line[0] == '\r' || line[0] == '\n')
            break; /* end of the header */
        const char *end = strchr(line, '\n');
        const size_t len = end ? (size_t)(end - line) : strlen(line);
        const size_t wl = strlen(g_word);
        /* An empty word, as from a line "Word=", would match at the first position of each
           subject, so it must switch the search off. */
        if (wl && len >= 8 && strncasecmp(line, "Subject:", 8) == 0) {
            /* Starts behind "Subject:" and stops where the word would run past the line. */
            for (size_t i = 8; i + wl <= len; ++i) {
                if (strncasecmp(line + i, g_word, wl) == 0) {
                    *changed = 1;
                    *message = "deleted a marked message";
                    /* Null with the flag set means delete; the null at the end leaves the flag
                       alone and keeps the message. */
                    return NULL;
                }
            }
        }
        line = end ? end + 1 : NULL;
    }
    return NULL;
}
