#!/usr/bin/env bash
# Configures and builds Korvel.
#   scripts/build.sh [debug|release|asan|tsan|fuzz] [extra cmake args...]
# asan: Debug with AddressSanitizer and UndefinedBehaviorSanitizer (the test configuration); it
#       also compiles the benchmarks and runs the fuzz programs over their seed corpus as tests.
# tsan: Debug with ThreadSanitizer, limited to the modules whose tests run threads.
# fuzz: clang with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer; builds the fuzz
#       programs only (scripts/fuzz.sh runs them).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
config=${1:-debug}
shift || true

# The precompiled headers change no compile command between runs: let ccache (when used) reuse them.
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}

# Modules whose tests run more than one thread (the HID thread, the global queue, a bus thread).
tsan_modules="concurrency;sim;platform/defaults;platform/hid;platform/pointer;hid;platform/notifications;platform/power;KorvelServices;features;KorvelDeviceRuntime;KorvelObservability"

args=(-G Ninja -S "$root")
targets=()
case "$config" in
    debug) args+=(-DCMAKE_BUILD_TYPE=Debug) ;;
    release) args+=(-DCMAKE_BUILD_TYPE=Release) ;;
    asan) args+=(-DCMAKE_BUILD_TYPE=Debug -DKORVEL_SANITIZE=address) ;;
    tsan) args+=(-DCMAKE_BUILD_TYPE=Debug -DKORVEL_SANITIZE=thread "-DKORVEL_TEST_MODULES=$tsan_modules"
              -DKORVEL_BUILD_BENCH=OFF -DKORVEL_BUILD_FUZZ=OFF) ;;
    fuzz)
        args+=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DKORVEL_SANITIZE=fuzzer
               -DKORVEL_BUILD_BENCH=OFF)
        targets=(--target HIDPPRepliesFuzz ReportDescriptorFuzz HidrawSysfsFuzz ProfileFileFuzz RecordsFuzz AppProfilesFuzz PreferencesFileFuzz)
        ;;
    *) echo "build.sh: unknown configuration '$config'" >&2; exit 2 ;;
esac

build_dir=${KORVEL_BUILD_DIR:-$root/build/$config}
cmake -B "$build_dir" "${args[@]}" "$@"
cmake --build "$build_dir" --parallel "${KORVEL_JOBS:-$(nproc)}" "${targets[@]}"
