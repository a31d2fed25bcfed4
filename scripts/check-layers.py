#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks that the subsystem folders depend on each other only downward.

Every #include "..." in a subsystem folder must name a header of the same
folder or of a folder the table allows; every qv_* library a folder's
CMakeLists.txt links must belong to such a folder too. Prints one line per
offence and exits 1; silent and 0 when all is well.
    usage: scripts/check-layers.py [SOURCE_ROOT]
"""
import os
import re
import sys

# Lowest first: a folder may use only the folders listed with it, all of them
# earlier in the table. A deeper folder is a layer of its own (longest match).
LAYERS = [
    ("core", []),
    ("text", ["core"]),
    # The learning filter: plain logic over the message's bytes and its own
    # store; processing, the windows and the command line call it.
    ("learning", ["core", "text"]),
    ("logs", ["core"]),
    ("filtering", ["core", "text"]),
    ("store", ["core", "text", "logs"]),
    # The stage interfaces the processing thread consumes and dns/ and
    # plugins/ provide.
    ("processing/stages", []),
    ("processing", ["core", "text", "learning", "logs", "filtering", "store", "processing/stages"]),
    ("dns", ["core", "logs", "processing/stages"]),
    ("plugins/sdk", []),
    ("plugins/examples", ["plugins/sdk"]),
    ("plugins", ["core", "logs", "store", "processing/stages", "plugins/sdk"]),
    ("retrieval", ["core", "logs", "store"]),
    ("app", ["core", "text", "learning", "logs", "filtering", "store", "processing/stages", "processing",
             "dns", "plugins", "retrieval"]),
    # The windows' rooms. Shared widgets know no window; the translator
    # applies language files to any window.
    ("ui/widgets", ["core"]),
    ("ui/language", ["core"]),
    # Windows observe the engine's parts and call their operations; the
    # configuration windows edit the lists and the RBL zones. The windows the
    # main window opens (dialogs) and the main and log windows know nothing
    # of each other: the bindings join them.
    ("ui/dialogs", ["core", "text", "learning", "logs", "filtering", "store", "processing", "dns",
                    "retrieval", "plugins", "app", "ui/widgets", "ui/language"]),
    ("ui/windows", ["core", "text", "learning", "logs", "filtering", "store", "processing", "dns",
                    "retrieval", "plugins", "app", "ui/widgets"]),
    # The bindings (ui/bindings) join windows and dialogs to the runtime.
    ("ui", ["core", "text", "learning", "logs", "filtering", "store", "processing", "dns", "retrieval",
            "plugins", "app", "ui/widgets", "ui/language", "ui/dialogs", "ui/windows"]),
]
# Single files above their folder: the executable starts the windows too.
FILE_LAYERS = {
    "app/main.cpp": ["core", "logs", "app", "ui", "ui/windows"],
}
# A folder's library name in CMake.
LIBRARIES = {"qv_processing_stages": "processing/stages"}

# What one running program shares belongs to its engine (app/Engine), which
# the runtime owns and hands down. The few process-wide objects left, why, and
# the folders that may reach them (None: any); a new instance() outside app/,
# or a call of one elsewhere, is refused.
SINGLETONS = {
    "LanguageState": ("the translation table behind Tr(), read wherever text is shown, as Qt's "
                      "installed translators are", None),
    "MESSAGES_CACHE_CLASS": ("a memo of message files' summaries by path, shared by every "
                             "account's boxes; it holds nothing a file does not", ["store"]),
    "UserPrompt": ("the installed way of asking (boxes, or the logged safe answer), as Qt's "
                   "installed message handler", ["core", "app"]),
}
# Folders that ask the user nothing: they return what needs asking (or signal
# it) and app/ or ui/ asks.
ASKS_NOTHING = ["processing", "store", "retrieval", "dns", "plugins", "logs"]
PROMPT_CALL = re.compile(r"\bUserPrompt::(?:question|error|instance)\s*\(")
INSTANCE_CALL = re.compile(r"\b(\w+)::instance\s*\(\s*\)")
INSTANCE_DEFINITION = re.compile(r"\bstatic\s+(?:const\s+)?(\w+)\s*[&*]\s*instance\s*\(\s*\)")

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
LINK = re.compile(r"target_link_libraries\(\s*(\S+)([^)]*)\)", re.DOTALL)


def layer_of(path):
    """The layer (folder) a path relative to the root belongs to, or None."""
    best = None
    for name, _ in LAYERS:
        if path == name or path.startswith(name + "/"):
            if best is None or len(name) > len(best):
                best = name
    return best


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), ".."))
    allowed = {}
    order = {name: i for i, (name, _) in enumerate(LAYERS)}
    for name, deps in LAYERS:
        for dep in deps:
            if dep not in allowed:
                sys.exit(f"check-layers: table error: {name} uses {dep}, which is not below it")
        allowed[name] = set(deps)

    # Where each header lives: include directories are the folders themselves.
    sources = []
    headers = {}
    for top in sorted({name.split("/")[0] for name, _ in LAYERS}):
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for f in sorted(files):
                rel = os.path.relpath(os.path.join(dirpath, f), root)
                if f.endswith(SOURCE_SUFFIXES):
                    sources.append(rel)
                if f.endswith((".h", ".hpp")):
                    headers.setdefault(f, []).append(rel)

    errors = []

    def check(where, layer, used_layer, what, may):
        if used_layer is None or used_layer == layer or used_layer in may:
            return
        direction = "upward" if order[used_layer] > order[layer] else "not in the table"
        errors.append(f"{where}: {what} is in {used_layer}/, but {layer}/ may not depend on "
                      f"{used_layer}/ ({direction}; allowed: {', '.join(sorted(may)) or 'nothing'})")

    for rel in sources:
        layer = layer_of(rel)
        may = set(FILE_LAYERS.get(rel, allowed[layer]))
        with open(os.path.join(root, rel), encoding="latin-1") as f:
            text = f.read()
        for m in INCLUDE.finditer(text):
            inc = m.group(1)
            line = text.count("\n", 0, m.start()) + 1
            # As the compiler looks: beside the including file first, then
            # the include directories (the folders).
            beside = os.path.normpath(os.path.join(os.path.dirname(rel), inc))
            if os.path.isfile(os.path.join(root, beside)):
                target = beside
            else:
                found = headers.get(os.path.basename(inc), [])
                if len(found) > 1:
                    errors.append(f"{rel}:{line}: #include \"{inc}\" is ambiguous: "
                                  f"{', '.join(found)}")
                    continue
                if not found:
                    continue  # a system, Qt or generated header
                target = found[0]
            check(f"{rel}:{line}", layer, layer_of(target), f"#include \"{inc}\"", may)

    for rel in sources:
        layer = layer_of(rel)
        if layer.startswith("plugins/"):
            continue
        with open(os.path.join(root, rel), encoding="latin-1") as f:
            text = f.read()
        for m in INSTANCE_DEFINITION.finditer(text):
            line = text.count("\n", 0, m.start()) + 1
            if m.group(1) not in SINGLETONS and layer != "app":
                errors.append(f"{rel}:{line}: a new process-wide {m.group(1)}::instance(); "
                              "make it a part of the engine (app/Engine) and hand it down")
        for m in INSTANCE_CALL.finditer(text):
            name = m.group(1)
            line = text.count("\n", 0, m.start()) + 1
            if name.startswith("Q"):
                continue  # Qt's own (QCoreApplication::instance())
            if name not in SINGLETONS:
                errors.append(f"{rel}:{line}: {name}::instance() is not a known process-wide "
                              "object; take it from the engine (app/Engine)")
                continue
            may = SINGLETONS[name][1]
            if may is not None and layer.split("/")[0] not in may:
                errors.append(f"{rel}:{line}: {layer}/ may not reach {name}::instance() "
                              f"(only {', '.join(may)}/)")
        if layer.split("/")[0] in ASKS_NOTHING:
            for m in PROMPT_CALL.finditer(text):
                line = text.count("\n", 0, m.start()) + 1
                errors.append(f"{rel}:{line}: {layer}/ asks the user nothing: return what "
                              "needs asking (or signal it) and let app/ or ui/ ask")

    for name, _ in LAYERS:
        cmake = os.path.join(root, name, "CMakeLists.txt")
        if not os.path.isfile(cmake):
            continue
        with open(cmake, encoding="utf-8") as f:
            text = f.read()
        for m in LINK.finditer(text):
            if not m.group(1).startswith("qv_"):
                continue  # executables and plug-ins: checked by their includes
            for lib in re.findall(r"\bqv_\w+", m.group(2)):
                used = LIBRARIES.get(lib, lib[len("qv_"):])
                if used not in allowed:
                    errors.append(f"{name}/CMakeLists.txt: links unknown library {lib}")
                    continue
                check(f"{name}/CMakeLists.txt", layer_of(name), used, f"library {lib}",
                      allowed[layer_of(name)])

    for e in errors:
        print("check-layers: " + e, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
