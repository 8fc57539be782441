#!/usr/bin/env bash
# Builds the fuzz programs with clang and libFuzzer and runs each for a few seconds from its seed
# corpus (a copy: the seeds in the tree stay as they are).
#   scripts/fuzz.sh [seconds per program, default 10] [extra cmake args...]
# A crash names the program and the input that caused it; the input is kept under
# build/fuzz/crashes/<program>/ and reproduces with: build/fuzz/fuzz/<program> <input>
# KORVEL_FUZZ_EXPECTED_CRASHES lists programs with a known, open fault: their crash is reported
# the same way but does not fail the run, and a listed program that no longer crashes is named.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-10}
shift || true

"$root/scripts/build.sh" fuzz "$@"

build_dir=${KORVEL_BUILD_DIR:-$root/build/fuzz}
programs=(HIDPPRepliesFuzz ReportDescriptorFuzz HidrawSysfsFuzz ProfileFileFuzz RecordsFuzz)
read -r -a expected <<<"${KORVEL_FUZZ_EXPECTED_CRASHES:-}"
isExpected() {
    local name
    for name in "${expected[@]}"; do [[ $name == "$1" ]] && return 0; done
    return 1
}
failed=()
known=()
for program in "${programs[@]}"; do
    corpus="$build_dir/corpus/$program"
    crashes="$build_dir/crashes/$program"
    rm -rf "$corpus" "$crashes"
    mkdir -p "$corpus" "$crashes"
    cp "$root/fuzz/corpus/$program/"* "$corpus/"
    log="$build_dir/$program.log"
    echo "== fuzz $program for ${seconds}s =="
    if "$build_dir/fuzz/$program" -max_total_time="$seconds" -seed=1 -print_final_stats=1 \
        -artifact_prefix="$crashes/" "$corpus" >"$log" 2>&1; then
        grep -E '^stat::number_of_executed_units' "$log" || true
        if isExpected "$program"; then
            echo "NOTE: $program, listed as crashing, found no crash in ${seconds}s; once its fault is fixed," \
                "take it out of KORVEL_FUZZ_EXPECTED_CRASHES"
        fi
    else
        if isExpected "$program"; then
            known+=("$program")
            echo "EXPECTED FUZZ CRASH (known open fault) in $program; log $log; input(s):"
        else
            failed+=("$program")
            echo "FUZZ CRASH in $program; log $log; input(s):"
        fi
        for input in "$crashes"/*; do
            [[ -e $input ]] || continue
            echo "  $input"
            echo "    first bytes (unprintable as '.'): $(head -c 400 "$input" | LC_ALL=C tr -c '[:print:]' '.')"
        done
        grep -E 'ERROR: |runtime error|SUMMARY|terminate called|what\(\)' "$log" | head -8 | sed 's/^/    /'
    fi
done

if ((${#failed[@]})); then
    echo "fuzz: ${#failed[@]} program(s) crashed: ${failed[*]}" >&2
    exit 1
fi
if ((${#known[@]})); then
    echo "fuzz: no new crash; known open faults still crash: ${known[*]}"
else
    echo "fuzz: all ${#programs[@]} programs ran ${seconds}s without a crash"
fi
