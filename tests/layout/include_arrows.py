#!/usr/bin/env python3
"""Fails when a folder includes from a folder it must not use.

The folders are layered: each may include from the folders listed for it below and from nothing
else, so that every arrow runs downward and no folder pulls in more than it uses. A new folder
gets a line here before it gets code.
    include_arrows.py SOURCE_ROOT
"""
import pathlib
import re
import sys

USES = {
    "keys": set(),
    "base": {"keys"},
    "state": {"keys", "base"},
    "companion": {"keys", "base", "state"},
    "servers": {"keys", "base"},
    "tunnel": {"keys", "base", "state", "servers"},
    "connection": {"keys", "base", "state", "servers", "tunnel"},
    "app": {"keys", "base", "state", "companion", "servers", "tunnel", "connection"},
    "server": {"keys", "base"},
    # The load generator plays the client against the server: it reads answers with the client's
    # own code, and is no part of the server program.
    "server/tools": {"keys", "base", "servers"},
}
# The tunnels ask the network layer for HTTP alone (the authority's download); the rest of
# servers/ is the service's vocabulary, which lives in base/.
ONLY = {("tunnel", "servers"): {"servers/http.h"}}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/([^"]+)"', re.M)


def wrong_arrows(root):
    found = []
    for folder in sorted(p for p in root.iterdir() if p.is_dir()):
        name = folder.name
        if name.startswith(".") or name in {"tests", "third_party", "build", "node_modules",
                                            "cmake", "packaging", "scripts"}:
            continue
        sources = [p for p in folder.rglob("*") if p.suffix in {".h", ".cpp", ".c"}]
        if not sources:
            continue
        if name not in USES:
            found.append(f"{name}/ has no line in tests/layout/include_arrows.py")
            continue
        for source in sources:
            # A subfolder with a line of its own is a layer of its own.
            subfolder = "/".join(source.relative_to(root).parts[:2])
            layer = subfolder if subfolder in USES else name
            text = source.read_text(encoding="utf-8", errors="replace")
            for target, header in INCLUDE.findall(text):
                path = f"{target}/{header}"
                if target == name or not (root / target).is_dir():
                    continue
                allowed = target in USES[layer]
                only = ONLY.get((layer, target))
                if allowed and only is not None and path not in only:
                    allowed = False
                if not allowed:
                    found.append(f"{source.relative_to(root)} includes {path}")
    return found


if __name__ == "__main__":
    problems = wrong_arrows(pathlib.Path(sys.argv[1]))
    for problem in problems:
        print(problem)
    print(f"{len(problems)} wrong include arrows")
    sys.exit(1 if problems else 0)
