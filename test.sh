#!/usr/bin/env bash
# Installs what is missing, builds everything in Release, Linux and Windows,
# and runs every test.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

scripts/install-deps.sh build test windows

# Editor tests open windows: give them a display when there is none.
on_display() {
    if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
        xvfb-run -a -s "-screen 0 2000x1300x24" "$@"
    else
        "$@"
    fi
}

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLA_BUILD_TESTS=ON -DVORLA_BUILD_BENCHMARKS=ON
cmake --build "$build"

# The Windows libraries build (much of it one configure script on one core)
# while the Linux tests run.
libraries_log=build/windows-libraries.log
scripts/windows-libraries.sh >"$libraries_log" 2>&1 &
libraries=$!
linux_tests=0
on_display ctest --test-dir "$build" --output-on-failure --label-exclude wine || linux_tests=$?
libraries_built=0
wait $libraries || libraries_built=$?
cat "$libraries_log"
if [ $linux_tests -ne 0 ] || [ $libraries_built -ne 0 ]; then
    exit 1
fi

# The Windows stage: the same sources cross-built with MinGW-w64 (the libraries
# they need are built once, then reused), their unit tests under Wine, then
# the Windows modules under Wine beside the Linux ones (tests/wine).
windows_start=$SECONDS
scripts/windows-build.sh all
on_display scripts/windows-tests.sh "$build"
echo "Windows stage: $((SECONDS - windows_start)) s"

# Sanitizer builds and bounded fuzzing, each in a build directory of its own
# (the editor's tests among them open windows).
on_display scripts/sanitizer-tests.sh
