#!/usr/bin/env bash
# Checks that the application's folders depend downwards only: a file of Korvel/<folder>/ or of
# tests/Korvel/<folder>/ includes nothing of a folder listed after its own. Prints each offending
# include and exits 1.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

# Lowest first.
layers=(profiles orchestrator state shell pages app)
status=0

# A file or folder that is not one of the layers would escape the check.
for entry in Korvel/* tests/Korvel/*; do
    name=${entry##*/}
    if [[ ! -d $entry || " ${layers[*]} " != *" $name "* ]]; then
        echo "check-layers: $entry is not one of the folders ${layers[*]}" >&2
        status=1
    fi
done

for ((i = 0; i < ${#layers[@]} - 1; i++)); do
    above=$(IFS='|' && echo "${layers[*]:i+1}")
    folders=()
    for folder in "Korvel/${layers[i]}" "tests/Korvel/${layers[i]}"; do
        if [[ -d $folder ]]; then folders+=("$folder"); fi
    done
    if grep -rnE "^\s*#\s*include\s*[\"<](tests/)?Korvel/($above)/" "${folders[@]}" >&2; then
        echo "check-layers: Korvel/${layers[i]} may not include ${above//|/, }" >&2
        status=1
    fi
done

exit $status
