#!/usr/bin/env bash
# The sanitizer stages of the test command, each in a build directory of its own
# that builds only what the stage runs:
#   asan  one clang build under AddressSanitizer and UndefinedBehaviorSanitizer:
#         the engine, robustness, processor, CLAP wrapper and editor unit tests,
#         the render thread's hand-over and the pictures shown in a real window
#         (the soak shortened to VORLA_ASAN_SOAK_SECONDS; the editor's tests need
#         a display), then libFuzzer on saved states and on typed parameter
#         values, each for VORLA_FUZZ_SECONDS
#         from the seed corpus in tests/fuzz/corpus
#   tsan  the threaded tests under ThreadSanitizer: the prepare/release handshake,
#         the meters read by another thread, and the editor's hand-over of its
#         pictures between the message thread and its render thread
# Usage: scripts/sanitizer-tests.sh [asan] [tsan]   (both by default)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(asan tsan)

# -O1 keeps the sanitized builds quick to compile and still fast to run.
configure() {
    local dir=$1 flags=$2
    shift 2
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
        -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
        -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
        -DVORLA_BUILD_BENCHMARKS=OFF "$@" >/dev/null
}

run_asan() {
    local dir=build/asan-fuzz
    echo "== AddressSanitizer, UndefinedBehaviorSanitizer and libFuzzer"
    # The fuzzers' coverage hooks are compiled into everything; the unit tests
    # link without the fuzzing runtime, the sanitizers' own hooks answer them.
    configure "$dir" "-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined -fno-omit-frame-pointer -Wno-unknown-warning-option" \
        -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
        -DVORLA_BUILD_FUZZERS=ON -DVORLA_FUZZ_SECONDS="${VORLA_FUZZ_SECONDS:-25}"
    cmake --build "$dir" --target vorla_engine_tests vorla_robustness_tests vorla_processor_tests vorla_clap_unit_tests \
        vorla_editor_tests vorla_editor_thread_tests vorla_controls_tests vorla_controls_window_tests \
        vorla_state_fuzzer vorla_text_fuzzer
    local options=(ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1
                   UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)
    env "${options[@]}" "$dir/tests/engine/vorla_engine_tests" --gtest_brief=1
    env "${options[@]}" VORLA_SOAK_SECONDS="${VORLA_ASAN_SOAK_SECONDS:-4}" \
        "$dir/tests/robustness/vorla_robustness_tests" --gtest_brief=1
    env "${options[@]}" "$dir/tests/processor/vorla_processor_tests" --gtest_brief=1
    env "${options[@]}" "$dir/tests/clap/vorla_clap_unit_tests" --gtest_brief=1
    # The picture sequence checks pixels, which the Release build's run does; its
    # render thread's paths the editor's other tests take here too.
    env "${options[@]}" "$dir/tests/editor/vorla_editor_tests" --gtest_brief=1 --gtest_filter='-*PictureSequence*'
    env "${options[@]}" "$dir/tests/editor/vorla_editor_thread_tests" --gtest_brief=1
    env "${options[@]}" "$dir/tests/editor/vorla_controls_tests" --gtest_brief=1
    env "${options[@]}" tests/editor/with-display.sh "$dir/tests/editor/vorla_controls_window_tests" --gtest_brief=1
    ctest --test-dir "$dir" --output-on-failure --tests-regex '^fuzz_'
}

run_tsan() {
    local dir=build/tsan
    echo "== ThreadSanitizer"
    configure "$dir" "-fsanitize=thread"
    cmake --build "$dir" --target vorla_robustness_tests vorla_processor_tests vorla_editor_thread_tests
    # Without address randomisation: this compiler's ThreadSanitizer cannot map
    # its shadow memory under the larger randomisation of recent kernels.
    local options=(TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 setarch "$(uname -m)" -R)
    env "${options[@]}" "$dir/tests/robustness/vorla_robustness_tests" --gtest_brief=1 --gtest_filter='EngineMeters.*Thread*'
    env "${options[@]}" "$dir/tests/processor/vorla_processor_tests" --gtest_brief=1 --gtest_filter='Handshake.*'
    env "${options[@]}" "$dir/tests/editor/vorla_editor_thread_tests" --gtest_brief=1
}

for stage in "${stages[@]}"; do
    case "$stage" in
        asan) run_asan ;;
        tsan) run_tsan ;;
        *) echo "unknown stage: $stage" >&2; exit 2 ;;
    esac
done
