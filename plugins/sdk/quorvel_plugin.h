/* SPDX-License-Identifier: MIT */
/* Quorvel plug-in interface, version 1.05.
 *
 * A plug-in is a shared object (*.so) placed anywhere under the Plugins
 * folder of the Quorvel home directory. It exports the entry points below
 * with C linkage; every one except QV_GetApiVersion and QV_InitializePlugin
 * is optional. Texts are NUL-terminated Windows-1251 strings. Texts that a
 * plug-in returns or stores in a message slot stay owned by the plug-in and
 * must stay valid at least until the plug-in is entered again; texts and
 * arrays handed to the plug-in are valid only during the call.
 *
 * This header is self-contained and usable from C and C++. */
#ifndef QUORVEL_PLUGIN_H
#define QUORVEL_PLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Interface version: major in bits 8-15, minor in bits 0-7 (1.05). */
#define QV_PLUGIN_API_VERSION 0x105

/* Answers of _InitializePlugin for stage 0 and stage 1 ("QVL0", "QVL1"). */
#define QV_INIT_STAGE0_ANSWER 0x51564C30
#define QV_INIT_STAGE1_ANSWER 0x51564C31

/* Capability bits returned by _PluginClass; other bits are ignored. */
#define QV_CLASS_PROCESS_MESSAGE 1 /* _ProcessMessage */
#define QV_CLASS_ON_FILTER_EVENT 2 /* _OnFilterEvent */
#define QV_CLASS_BEGIN_END_CHECK 4 /* _BeginCheck and _EndCheck */
#define QV_CLASS_FILTERING 16      /* _Filtering */

/* Decisions of _Filtering and of the download filters. */
#define QV_DECISION_NONE 0
#define QV_DECISION_DELETE 1
#define QV_DECISION_LEAVE 2

/* Sources of a decision passed to _OnFilterEvent. */
#define QV_SOURCE_DOWNLOAD_FILTER 0
#define QV_SOURCE_SYSTEM_FILTER 4
#define QV_SOURCE_FILTERING_PLUGIN 5

/* The "message" argument: the host sets *message to NULL before the call;
 * the plug-in may store a text there, which the host writes to its RBL log. */
typedef const char **qv_message_slot;

/* Back interface, handed over by _SetBackInterface. Results below. */
typedef int32_t (*qv_back_interface)(int32_t plugin_id, const char *command, void *args);
#define QV_BACK_OK 0
#define QV_BACK_BAD_ARGUMENTS (-98)
#define QV_BACK_UNSUPPORTED (-99)
#define QV_BACK_FAILED 1

/* Action of a menu command. account: the account shown, -1 for none;
 * message: the whole selected message, or NULL. Set *changed to 1 to make
 * the result count: a text replaces the message, NULL deletes it. */
typedef const char *(*qv_action)(int32_t account, const char *message, uint8_t *changed,
                                 qv_message_slot log_message);

/* Argument record of the back-interface command "AddMenu". */
typedef struct qv_add_menu_record
{
    const char *caption;   /* must not be NULL */
    const char *icon_name; /* image file beside the module; may be NULL */
    qv_action action;      /* must not be NULL */
} qv_add_menu_record;

/* Entry point types; export them under the names in the comments. */
typedef int32_t (*qv_GetApiVersion)(void); /* _GetApiVersion */
/* _InitializePlugin: stage 0, then 1; module_path is the module's full path. */
typedef int32_t (*qv_InitializePlugin)(int32_t stage, const char *module_path,
                                       qv_message_slot message);
typedef const char *(*qv_GetCaption)(void);       /* _GetCaption */
typedef const char *(*qv_GetIcon)(int32_t index); /* _GetIcon: 0 or 1 */
typedef int32_t (*qv_PluginClass)(void);          /* _PluginClass */
/* _SetAccounts: names and account directories; NULL arrays when count is 0. */
typedef void (*qv_SetAccounts)(int32_t count, const char *const *names,
                               const char *const *directories);
typedef void (*qv_BeginCheck)(int32_t account, qv_message_slot message); /* _BeginCheck */
typedef void (*qv_EndCheck)(int32_t account, qv_message_slot message);   /* _EndCheck */
/* _Filtering: header as received with TOP n 0, size from LIST. */
typedef uint8_t (*qv_Filtering)(int32_t account, const char *header, int32_t size,
                                qv_message_slot message);
/* _OnFilterEvent: non-zero cancels the decision (the message is retrieved). */
typedef uint8_t (*qv_OnFilterEvent)(int32_t account, int32_t source, const char *header,
                                    int32_t size, int32_t decision, const char *uidl,
                                    qv_message_slot message);
/* _ProcessMessage: runs in the processing thread. */
typedef const char *(*qv_ProcessMessage)(int32_t account, const char *text, uint8_t *changed,
                                         const char *info_lines, qv_message_slot message);
typedef void (*qv_About)(void); /* _About */
/* _Config: account shown (-1 none), full path of Plugins/Plugins.ini. */
typedef void (*qv_Config)(int32_t account, const char *ini_path, qv_message_slot message);
typedef void (*qv_SetBackInterface)(int32_t plugin_id, qv_back_interface back);
typedef void (*qv_SystemEvent)(int32_t online); /* _SystemEvent: 1 online, 0 offline */

/* Declarations with the exported names; define the ones you implement. */
#if defined(__GNUC__)
#define QV_EXPORT __attribute__((visibility("default")))
#else
#define QV_EXPORT
#endif
QV_EXPORT int32_t _GetApiVersion(void);
QV_EXPORT int32_t _InitializePlugin(int32_t stage, const char *module_path,
                                    qv_message_slot message);
QV_EXPORT const char *_GetCaption(void);
QV_EXPORT const char *_GetIcon(int32_t index);
QV_EXPORT int32_t _PluginClass(void);
QV_EXPORT void _SetAccounts(int32_t count, const char *const *names,
                            const char *const *directories);
QV_EXPORT void _BeginCheck(int32_t account, qv_message_slot message);
QV_EXPORT void _EndCheck(int32_t account, qv_message_slot message);
QV_EXPORT uint8_t _Filtering(int32_t account, const char *header, int32_t size,
                             qv_message_slot message);
QV_EXPORT uint8_t _OnFilterEvent(int32_t account, int32_t source, const char *header, int32_t size,
                                 int32_t decision, const char *uidl, qv_message_slot message);
QV_EXPORT const char *_ProcessMessage(int32_t account, const char *text, uint8_t *changed,
                                      const char *info_lines, qv_message_slot message);
QV_EXPORT void _About(void);
QV_EXPORT void _Config(int32_t account, const char *ini_path, qv_message_slot message);
QV_EXPORT void _SetBackInterface(int32_t plugin_id, qv_back_interface back);
QV_EXPORT void _SystemEvent(int32_t online);

#ifdef __cplusplus
}
#endif

#endif /* QUORVEL_PLUGIN_H */
