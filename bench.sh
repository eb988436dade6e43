#!/usr/bin/env bash
# Builds the engine benchmark in Release and prints its table: the engine's cost
# per second of audio in four settings against the framework's Freeverb measured
# in the same run, and the memory and prepare time of one instance.
#
#   ./bench.sh                          the benchmark (under a minute)
#   ./bench.sh --soak-minutes N         then the soak: N minutes of hostile input
#                                       and parameters at each of four sample rates
#   ./bench.sh --benchmark_filter=...   further options go to the benchmark
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

soakMinutes=0
benchmarkOptions=()
while [ $# -gt 0 ]; do
    case "$1" in
        --soak-minutes) soakMinutes=$2; shift 2 ;;
        --soak-minutes=*) soakMinutes=${1#*=}; shift ;;
        *) benchmarkOptions+=("$1"); shift ;;
    esac
done

scripts/install-deps.sh build test

build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
targets=(vorla_engine_cost)
[ "$soakMinutes" = 0 ] || targets+=(vorla_robustness_tests)
cmake --build "$build" --target "${targets[@]}"

"$build/benchmarks/engine/vorla_engine_cost_artefacts/Release/vorla_engine_cost" \
    --benchmark_color=false "${benchmarkOptions[@]+"${benchmarkOptions[@]}"}"

if [ "$soakMinutes" != 0 ]; then
    echo
    echo "Soak: $soakMinutes minutes of audio at each of 44.1, 48, 96 and 192 kHz"
    VORLA_SOAK_SECONDS=$((soakMinutes * 60)) "$build/tests/robustness/vorla_robustness_tests" --gtest_filter='*Soak*'
fi
