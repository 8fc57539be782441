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
# The programs run side by side, as many at a time as there are cores; each keeps its own log.
run_one() {
    local program=$1 corpus="$build_dir/corpus/$1" crashes="$build_dir/crashes/$1"
    rm -rf "$corpus" "$crashes"
    mkdir -p "$corpus" "$crashes"
    cp "$root/fuzz/corpus/$program/"* "$corpus/"
    "$build_dir/fuzz/$program" -max_total_time="$seconds" -seed=1 -print_final_stats=1 \
        -artifact_prefix="$crashes/" "$corpus" >"$build_dir/$program.log" 2>&1
    echo $? >"$build_dir/$program.status"
}
running=0
for program in "${programs[@]}"; do
    echo "== fuzz $program for ${seconds}s =="
    run_one "$program" &
    running=$((running + 1))
    if ((running >= $(nproc))); then
        wait -n || true
        running=$((running - 1))
    fi
done
wait

failed=()
for program in "${programs[@]}"; do
    log="$build_dir/$program.log"
    crashes="$build_dir/crashes/$program"
    if [[ $(cat "$build_dir/$program.status") == 0 ]]; then
        echo "$program: $(grep -E '^stat::number_of_executed_units' "$log" || true)"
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
