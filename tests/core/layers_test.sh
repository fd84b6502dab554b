#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The core's folders include only folders below them, in this order, so that no include closes a
# circle and model/ stays free of the rest. Fails naming every include that points up.
set -euo pipefail
core="${1:?the src/core folder}"
order=(model text fs volume medium survey table controls plan copy disc jobs)
status=0
allowed=""
for folder in "${order[@]}"; do
    allowed="$allowed $folder"
    [[ -d $core/$folder ]] || continue
    while IFS= read -r line; do
        file=${line%%:*}
        target=$(sed -E 's/.*#include "core\/([a-z]+)\/.*/\1/' <<<"$line")
        if [[ " $allowed " != *" $target "* ]]; then
            echo "${file#"$core"/} includes core/$target/, above core/$folder/" >&2
            status=1
        fi
    done < <(grep -H '#include "core/' "$core/$folder"/* || true)
done
for folder in "$core"/*/; do
    name=$(basename "$folder")
    if [[ " ${order[*]} " != *" $name "* ]]; then
        echo "core/$name/ has no place in the order of folders" >&2
        status=1
    fi
done
exit $status
