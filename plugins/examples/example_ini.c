/* SPDX-License-Identifier: MIT */
#include "example_ini.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

/* Finds Plugins.ini from a module's path and reads single values from it into buffers of the
   caller. Results pass through size-limited writes that cut long text and end it with a zero. A
   plug-in first gets its section name and the file path, then asks for a key. */
static void copy(char *out, size_t size, const char *from, size_t n)
{
    if (size == 0)
        return;
    if (n >= size)
        n = size - 1;
    memcpy(out, from, n);
    out[n] = '\0';
}

void example_module_name(const char *module_path, char *out, size_t size)
{
    const char *slash = strrchr(module_path, '/');
    const char *name = slash ? slash + 1 : module_path;
    const char *dot = strrchr(name, '.');
    /* "delete_marked.so" gives "delete_marked"; a name whose only dot comes first is kept whole. */
    copy(out, size, name, dot && dot != name ? (size_t)(dot - name) : strlen(name));
}

void example_ini_path(const char *module_path, char *out, size_t size)
{
    char dir[4096];
    copy(dir, sizeof dir, module_path, strlen(module_path));
    char *slash = strrchr(dir, '/');
    if (!slash) {
        copy(out, size, "Plugins.ini", 11);
        return;
    }
    *slash = '\0';
    /* The loop below shortens dir, so the module's own folder is saved for the case that no
       "Plugins" is found. */
    char own[4096];
    copy(own, sizeof own, dir, strlen(dir));
    for (;;) {
        /* For "/x/Plugins/sub/a.so" the loop tries "sub", cuts it off, finds "Plugins" and gives
           "/x/Plugins/Plugins.ini". */
        const char *last = strrchr(dir, '/');
        if (strcmp(last ? last + 1 : dir, "Plugins") == 0) {
            snprintf(out, size, "%s/Plugins.ini", dir);
            return;
        }
        char *cut = strrchr(dir, '/');
        if (!cut || cut == dir)
            break;
        *cut = '\0';
    }
    snprintf(out, size, "%s/Plugins.ini", own);
}

/* Cuts the end in place and returns a pointer into the same buffer, so the result lives only as
   long as that. */
static char *trim(char *s)
{
    while (*s == ' ' || *s == '\t')
        ++s;
    size_t n = strlen(s);
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\r' || s[n - 1] == '\n'))
        s[--n] = '\0';
    return s;
}

void example_ini_get(const char *ini_path, const char *section, const char *key,
                     const char *fallback, char *out, size_t size)
{
    /* Written first, so a missing file, section or key needs no further handling. */
    copy(out, size, fallback, strlen(fallback));
    FILE *f = fopen(ini_path, "r");
    if (!f)
        return;
    char line[1024];
    int inside = 0;
    while (fgets(line, sizeof line, f)) {
        char *s = trim(line);
        if (*s == '[') {
            char *end = strchr(s, ']');
            if (end)
                *end = '\0';
            inside = strcasecmp(s + 1, section) == 0;
            continue;
        }
        /* Splits at the first sign only, so a value may contain more of them. */
        char *eq = strchr(s, '=');
        if (!inside || !eq)
            continue;
        *eq = '\0';
        if (strcasecmp(trim(s), key) == 0) {
            char *value = trim(eq + 1);
            copy(out, size, value, strlen(value));
            break;
        }
    }
    fclose(f);
}
