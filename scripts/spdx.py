#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Puts the licence's SPDX line at the top of every source file, script and
CMake file of the project, or (with --check) lists the files that lack it.

The plug-in SDK and the example plug-ins are MIT, so that plug-ins of any
licence can be built against them; everything else is GPL-3.0-or-later.
    usage: scripts/spdx.py [--check] [SOURCE_ROOT]
"""
import os
import subprocess
import sys

GPL = "GPL-3.0-or-later"
MIT = "MIT"
PERMISSIVE = ("plugins/sdk/", "plugins/examples/", "dist/Makefile.examples")

# How each kind of file writes a comment line.
SLASHES = (".cpp", ".h", ".hpp")
BLOCK = (".c",)
HASH = (".sh", ".py", ".cmake")
HASH_NAMES = ("CMakeLists.txt", "Makefile.examples", ".ci/run")


def licence_of(path):
    return MIT if path.startswith(PERMISSIVE) else GPL


def comment_for(path, licence):
    tag = "SPDX-License-Identifier: " + licence
    # The plug-in header stays plain C89 for plug-in authors.
    if path.endswith(BLOCK) or (licence == MIT and path.endswith(".h")):
        return "/* " + tag + " */"
    if path.endswith(SLASHES):
        return "// " + tag
    if path.endswith(HASH) or path.endswith(HASH_NAMES):
        return "# " + tag
    return None


def tracked_files(root):
    out = subprocess.run(["git", "-C", root, "ls-files"], check=True, capture_output=True, text=True)
    return out.stdout.split()


def main():
    args = sys.argv[1:]
    check = "--check" in args
    args = [a for a in args if a != "--check"]
    root = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    missing = []
    for path in tracked_files(root):
        line = comment_for(path, licence_of(path))
        if line is None:
            continue
        full = os.path.join(root, path)
        with open(full, "rb") as f:
            lines = f.read().split(b"\n")
        # A script's first line stays its interpreter line.
        at = 1 if lines and lines[0].startswith(b"#!") else 0
        if b"SPDX-License-Identifier:" in b"\n".join(lines[: at + 2]):
            continue
        if check:
            missing.append(path)
            continue
        lines.insert(at, line.encode("ascii"))
        with open(full, "wb") as f:
            f.write(b"\n".join(lines))
    for path in missing:
        print(f"{path}: no SPDX-License-Identifier line at its top (run scripts/spdx.py)")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
