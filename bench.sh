#!/usr/bin/env bash
# Builds the engine benchmark in Release and prints its table: the engine's cost
# per second of audio in four settings against the framework's Freeverb measured
# in the same run, and the memory and prepare time of one instance. Where
# valgrind is installed, the table also shows beside the times the instructions
# per stereo sample of three of the settings (defaults, every module at work,
# every parameter moving), which do not depend on the machine's load: the same
# Release binary plays each setting at 48 kHz in blocks of 512 under callgrind,
# after the same 2 s warm-up as the timing, and only the engine's setParameters
# and process are counted (--toggle-collect on the one function that calls them),
# over 0.5 s of audio (1.2 s when moving, the longest of its parameters'
# periods), divided by the samples played. The counts repeat exactly from run to
# run; they take about 20 s before the timing starts.
#
#   ./bench.sh                          the benchmark (under a minute)
#   ./bench.sh --soak-minutes N         then the soak: N minutes of hostile input
#                                       and parameters at each of four sample rates
#   ./bench.sh --benchmark_filter=...   further options go to the benchmark
#   ./bench.sh --editor [N]             instead: what the open editor costs while the VST3
#                                       plays in real time (the whole and the message thread,
#                                       and how long a 1 ms timer there waits), at four sizes,
#                                       each run N times (default 3), under Xvfb
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

soakMinutes=0
editorRuns=0
peers=0
windows=0
benchmarkOptions=()
while [ $# -gt 0 ]; do
    case "$1" in
        --editor)
            editorRuns=3
            if [ $# -gt 1 ] && [ "$2" -eq "$2" ] 2>/dev/null; then editorRuns=$2; shift; fi
            shift ;;
        --peers) peers=1; shift ;;
        --windows) windows=1; shift ;;
        --soak-minutes) soakMinutes=$2; shift 2 ;;
        --soak-minutes=*) soakMinutes=${1#*=}; shift ;;
        *) benchmarkOptions+=("$1"); shift ;;
    esac
done

scripts/install-deps.sh build test

build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null

if [ "$editorRuns" != 0 ]; then
    cmake --build "$build" --target vorla_editor_load vorla_VST3
    load="$build/benchmarks/editor/vorla_editor_load_artefacts/Release/vorla_editor_load"
    plugin="$build/vorla_artefacts/Release/VST3/vorla.vst3"
    echo "The open editor while the VST3 plays in real time (48 kHz, blocks of 512): CPU of the"
    echo "process outside the audio thread per second, and of the message thread alone, over 10 s"
    echo "after a 4.5 s warm-up, less the same process with the editor closed; resident memory the"
    echo "editor added; the longest and the 99th percentile wait of a 1 ms timer on the message"
    echo "thread, with the editor open and closed, and how long the message thread was busy (its"
    echo "CPU time) within a wait."
    configs=("--width 1240" "--width 1240 --silent" "--width 1860" "--width 1240 --display-scale 2" "--width 1240 --hidden")
    for config in "${configs[@]}"; do
        for _ in $(seq "$editorRuns"); do
            # shellcheck disable=SC2086 # the configuration is a list of options
            xvfb-run -a -s "-screen 0 2600x1700x24" "$load" "$plugin" $config 2>/dev/null | grep '^editor'
        done
    done
    echo "For reference, a window of the same size that only shows a ready picture, new on every tick:"
    for config in "${configs[0]}" "${configs[2]}" "${configs[3]}"; do
        # shellcheck disable=SC2086
        xvfb-run -a -s "-screen 0 2600x1700x24" "$load" "$plugin" $config --reference 2>/dev/null | grep '^reference'
    done
    exit 0
fi
if [ "$windows" != 0 ]; then
    # Cross-built like the modules, with Google Benchmark built for MinGW-w64
    # from Debian's source package; Freeverb compiled by the same compiler.
    scripts/install-deps.sh windows
    prefix="$PWD/build/windows-libraries/prefix"
    scripts/windows-libraries.sh "$prefix"
    scripts/windows-benchmark-library.sh build/windows-benchmark/prefix
    build=build/windows-bench
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake -DVORLA_WINDOWS_PREFIX="$prefix" \
        -Dbenchmark_DIR="$PWD/build/windows-benchmark/prefix/lib/cmake/benchmark" \
        -DVORLA_BUILD_TESTS=OFF -DVORLA_BUILD_BENCHMARKS=ON >/dev/null
    cmake --build "$build" --target vorla_engine_cost
    scripts/wine.sh "$build/benchmarks/engine/vorla_engine_cost_artefacts/Release/vorla_engine_cost.exe" \
        --benchmark_color=false "${benchmarkOptions[@]+"${benchmarkOptions[@]}"}"
    exit 0
fi
if [ "$peers" != 0 ]; then
    scripts/install-deps.sh peers
    cmake -S . -B "$build" >/dev/null # finds lilv, if it was only just installed
    cmake --build "$build" --target vorla_peer_timing
    "$build/benchmarks/engine/vorla-peer-timing" "${benchmarkOptions[@]+"${benchmarkOptions[@]}"}"
    exit 0
fi
targets=(vorla_engine_cost)
[ "$soakMinutes" = 0 ] || targets+=(vorla_robustness_tests)
cmake --build "$build" --target "${targets[@]}"

cost="$build/benchmarks/engine/vorla_engine_cost_artefacts/Release/vorla_engine_cost"
counts=()
if command -v valgrind >/dev/null; then
    out=$(mktemp)
    list=""
    for setting in defaults:0.5 loud:0.5 moving:1.2; do
        name=${setting%:*}
        seconds=${setting#*:}
        samples=$(valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect='*countedBlock*' \
            "$cost" --count "$name" "$seconds" 2>/dev/null | sed -n 's/^counted \([0-9]*\) .*/\1/p')
        total=$(sed -n 's/^totals: //p' "$out")
        if [ -n "$samples" ] && [ -n "$total" ]; then
            list+="${list:+,}$name:$(awk -v t="$total" -v s="$samples" 'BEGIN { printf "%.1f", t / s }')"
        fi
    done
    rm -f "$out"
    [ -z "$list" ] || counts=("--instructions=$list")
fi
"$cost" --benchmark_color=false "${counts[@]+"${counts[@]}"}" "${benchmarkOptions[@]+"${benchmarkOptions[@]}"}"

if [ "$soakMinutes" != 0 ]; then
    echo
    echo "Soak: $soakMinutes minutes of audio at each of 44.1, 48, 96 and 192 kHz"
    VORLA_SOAK_SECONDS=$((soakMinutes * 60)) "$build/tests/robustness/vorla_robustness_tests" --gtest_filter='*Soak*'
fi
