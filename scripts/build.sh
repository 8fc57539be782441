#!/usr/bin/env bash
# Configures and builds Korvel.
#   scripts/build.sh [debug|release|asan|tsan] [extra cmake args...]
# asan: Debug with AddressSanitizer and UndefinedBehaviorSanitizer (the test configuration).
# tsan: Debug with ThreadSanitizer, limited to the modules whose tests exercise threads.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
config=${1:-debug}
shift || true

args=(-G Ninja -S "$root")
case "$config" in
    debug) args+=(-DCMAKE_BUILD_TYPE=Debug) ;;
    release) args+=(-DCMAKE_BUILD_TYPE=Release) ;;
    asan) args+=(-DCMAKE_BUILD_TYPE=Debug -DKORVEL_SANITIZE=address) ;;
    tsan) args+=(-DCMAKE_BUILD_TYPE=Debug -DKORVEL_SANITIZE=thread "-DKORVEL_TEST_MODULES=concurrency;sim;platform/hid;hid;KorvelDeviceRuntime") ;;
    *) echo "build.sh: unknown configuration '$config'" >&2; exit 2 ;;
esac

build_dir=${KORVEL_BUILD_DIR:-$root/build/$config}
cmake -B "$build_dir" "${args[@]}" "$@"
cmake --build "$build_dir" --parallel "$(nproc)"
