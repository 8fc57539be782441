#!/usr/bin/env bash
# Builds the fuzz programs with clang and libFuzzer and runs each for a few seconds from its seed
# corpus (a copy: the seeds in the tree stay as they are).
#   scripts/fuzz.sh [seconds per program, default 10] [extra cmake args...]
# A crash names the program and the input that caused it; the input is kept under
# build/fuzz/crashes/<program>/ and reproduces with: build/fuzz/fuzz/<program> <input>
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-10}
shift || true

"$root/scripts/build.sh" fuzz "$@"

build_dir=${KORVEL_BUILD_DIR:-$root/build/fuzz}
programs=(HIDPPRepliesFuzz ReportDescriptorFuzz HidrawSysfsFuzz ProfileFileFuzz RecordsFuzz AppProfilesFuzz PreferencesFileFuzz)
failed=()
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
    else
        failed+=("$program")
        echo "FUZZ CRASH in $program; log $log; input(s):"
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
echo "fuzz: all ${#programs[@]} programs ran ${seconds}s without a crash"
