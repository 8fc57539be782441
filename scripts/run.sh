#!/usr/bin/env bash
# Builds the Korvel program (the release configuration, that target only) and starts it with the
# given arguments. The terminal shows one line of progress; the compiler's whole output goes to
# build/release/run-build.log, named with its last lines when the build fails.
#   KORVEL_RUN_TARGET: the target to build and start (default: korvel)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
target=${KORVEL_RUN_TARGET:-korvel}
build_dir=${KORVEL_BUILD_DIR:-$root/build/release}
log=$build_dir/run-build.log

if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
    echo "run.sh: no display (DISPLAY and WAYLAND_DISPLAY are both empty); Korvel needs a graphical session" >&2
    exit 1
fi

mkdir -p "$build_dir"
: >"$log"

# On a terminal the progress line is rewritten in place; elsewhere it is one line, then "done".
on_terminal=false
if [[ -t 1 ]]; then on_terminal=true; fi
progress() {
    if $on_terminal; then printf '\r\033[KBuilding Korvel %s' "$1"; fi
}
fail() {
    if $on_terminal; then echo; fi
    echo "run.sh: $1; the whole output is in $log, which ends:" >&2
    tail -n 25 "$log" >&2
    exit 1
}
# Keeps every line of the build in the log and shows Ninja's "[done/total]" counter.
follow_build() {
    local line
    while IFS= read -r line; do
        printf '%s\n' "$line" >>"$log"
        if [[ $line =~ ^\[([0-9]+/[0-9]+)\] ]]; then progress "[${BASH_REMATCH[1]}]"; fi
    done
}

if $on_terminal; then progress "(configuring)"; else echo "Building Korvel..."; fi
# The configuration of scripts/build.sh release, so that both share the build folder.
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
if ! cmake -B "$build_dir" -G Ninja -S "$root" -DCMAKE_BUILD_TYPE=Release >>"$log" 2>&1; then
    fail "configuring the build failed"
fi
if ! cmake --build "$build_dir" --parallel "${KORVEL_JOBS:-$(nproc)}" --target "$target" 2>&1 | follow_build; then
    fail "building $target failed"
fi
if $on_terminal; then printf '\r\033[KBuilding Korvel: done\n'; else echo "done"; fi

# The file the target builds: the one behind Ninja's phony rule of that name.
program=$(ninja -C "$build_dir" -t query "$target" 2>>"$log" | awk '/input: phony/ { getline; print $1; exit }')
if [[ -z $program || ! -x $build_dir/$program ]]; then fail "the build made no program for $target"; fi
exec "$build_dir/$program" "$@"
