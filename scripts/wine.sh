#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's own Wine prefix (made on
# first use), quietly and without Wine's offers to install its browser and
# .NET runtime. VORLA_WINEPREFIX names another prefix.
# Usage: scripts/wine.sh PROGRAM.exe [ARGUMENTS...]
#        scripts/wine.sh --server [WINESERVER OPTIONS...]   (the prefix's server)
set -euo pipefail

export WINEPREFIX="${VORLA_WINEPREFIX:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/wine}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

# Concurrent first uses wait for one of them to make the prefix.
mkdir -p "$(dirname "$WINEPREFIX")"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    flock "$WINEPREFIX.lock" sh -c '[ -f "$WINEPREFIX/system.reg" ] || { wine wineboot -i && wineserver -w; }' >/dev/null 2>&1
fi

if [ "${1:-}" = --server ]; then
    shift
    exec wineserver "$@"
fi
exec wine "$@"
