#!/usr/bin/env bash
# The Windows build's tests: its unit tests under Wine, then the Windows
# modules under Wine beside the Linux ones (the Linux build's "wine" label).
# One Wine server serves them all, so that no program starts while a server
# that has just gone idle shuts down, and none pays for a server's start.
# Usage: scripts/windows-tests.sh LINUX_BUILD_DIR   (on a display)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
linux_build=$1

scripts/wine.sh --server -p
trap 'scripts/wine.sh --server -k || true' EXIT
# Wine's own services start with the first program and outlive it: started
# here, they hold no test's output open.
scripts/wine.sh wineboot >/dev/null 2>&1

ctest --test-dir build/windows --output-on-failure --parallel 3
ctest --test-dir "$linux_build" --output-on-failure --label-regex wine
