#!/usr/bin/env bash
# Builds and starts the Korvel application (it lands with the application issues).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/build.sh" release
app="$root/build/release/Korvel/korvel"
if [[ ! -x $app ]]; then
    echo "run.sh: the application is not built yet" >&2
    exit 1
fi
exec "$app" "$@"
