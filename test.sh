#!/usr/bin/env bash
# Installs what is missing, builds everything in Release and runs every test.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

scripts/install-deps.sh build test

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLA_BUILD_TESTS=ON -DVORLA_BUILD_BENCHMARKS=ON
cmake --build "$build"

# Editor tests open windows: give them a display when there is none.
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
    xvfb-run -a -s "-screen 0 2000x1300x24" ctest --test-dir "$build" --output-on-failure
else
    ctest --test-dir "$build" --output-on-failure
fi

# Sanitizer builds and bounded fuzzing, each in a build directory of its own.
scripts/sanitizer-tests.sh
