/* SPDX-License-Identifier: MIT */
/* A tiny reader of Plugins.ini for the examples: key=value lines in
 * [sections], no escapes. */
#ifndef EXAMPLE_INI_H
#define EXAMPLE_INI_H
#include <stddef.h>

/* Plugins/Plugins.ini for a module at module_path: the nearest folder named
 * "Plugins" above it, else the module's own folder. */
void example_ini_path(const char *module_path, char *out, size_t size);
/* The value of key in section, or fallback; copied into out. */
void example_ini_get(const char *ini_path, const char *section, const char *key,
                     const char *fallback, char *out, size_t size);
/* The module's file name without folder and extension. */
void example_module_name(const char *module_path, char *out, size_t size);
#endif
