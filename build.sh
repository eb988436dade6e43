#!/usr/bin/env bash
# Installs what is missing, builds the plug-in modules in Release, installs
# them for this user and renders a short demo through the installed VST3.
# With --windows: builds the Windows modules instead, into build/windows-modules.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

if [ "${1:-}" = "--windows" ]; then
    exec scripts/windows-build.sh
fi

scripts/install-deps.sh build

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLA_BUILD_TESTS=OFF -DVORLA_BUILD_BENCHMARKS=OFF
cmake --build "$build" --target vorla_modules

scripts/install-modules.sh "$build/vorla_artefacts/Release"

# A second of a soft tone, then five seconds of its tail.
demo="$PWD/build/demo/vorla-demo.wav"
"$build/tools/vorla-host/vorla_host_artefacts/Release/vorla-host" render "$HOME/.vst3/vorla.vst3" "$demo" \
    --signal sine --seconds 1 --tail 5 --set mix=60 --set decay=6
echo "Demo written to $demo"
