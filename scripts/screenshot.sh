#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts the program under Xvfb, grabs its window and writes docs/screenshot.png.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=docs/screenshot.png
mkdir -p docs
export SPLITMERE_PROGRAM="$build/splitmere" SPLITMERE_SHOT="$out"
xvfb-run -a -s "-screen 0 800x600x24" bash -c '
    set -euo pipefail
    "$SPLITMERE_PROGRAM" & pid=$!
    trap "kill $pid 2>/dev/null || true" EXIT
    for _ in $(seq 150); do
        xwininfo -name Splitmere >/dev/null 2>&1 && break
        sleep 0.2
    done
    # Let the first paint finish.
    sleep 1
    import -window "$(xwininfo -name Splitmere | awk "/Window id:/ {print \$4}")" "$SPLITMERE_SHOT"
'
echo "Wrote $out"
