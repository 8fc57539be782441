#!/usr/bin/env bash
# Builds Korvel with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
#   scripts/test.sh        the developer run
#   scripts/test.sh --ci   also warnings as errors, a ThreadSanitizer pass over the modules that run
#                          threads, and a few seconds of each fuzz program
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ci=0
if [[ ${1:-} == --ci ]]; then ci=1; fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan-suppressions.txt}
jobs=$(nproc)

werror=()
if ((ci)); then werror=(-DKORVEL_WERROR=ON); fi

# Before any build: the application's folders include only the folders below them.
echo "== Layering check =="
"$root/scripts/check-layers.sh"

if ((ci)); then
    echo "== ThreadSanitizer pass =="
    "$root/scripts/build.sh" tsan "${werror[@]}"
    ctest --test-dir "$root/build/tsan" --output-on-failure --parallel "$jobs"
    # A CI machine's disk can be short: each pass's tree goes once its tests have passed.
    rm -rf "$root/build/tsan"
fi

# The benchmarks are compiled here (never run), and the fuzz programs run over their seeds.
echo "== AddressSanitizer + UndefinedBehaviorSanitizer pass =="
"$root/scripts/build.sh" asan "${werror[@]}"
ctest --test-dir "$root/build/asan" --output-on-failure --parallel "$jobs"

if ((ci)); then
    rm -rf "$root/build/asan"
    echo "== Fuzzing pass =="
    "$root/scripts/fuzz.sh" "${KORVEL_FUZZ_SECONDS:-10}"
fi
