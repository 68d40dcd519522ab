#!/usr/bin/env bash
# Prints the time that released files are stamped with, in seconds since 1970: SOURCE_DATE_EPOCH
# when the caller sets it, else the time of the commit, else (a source tree without git, as
# `git archive` makes it, every file stamped with the commit's time) the newest file's time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    echo "$SOURCE_DATE_EPOCH"
elif [ "$(git -C "$root" rev-parse --show-toplevel 2>/dev/null)" = "$root" ]; then
    git -C "$root" log -1 --format=%ct
else
    find "$root" \( -name build -o -name node_modules -o -name .git \) -prune -o -type f \
        -printf '%T@\n' | sort -n | tail -1 | cut -d. -f1
fi
