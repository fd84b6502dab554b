#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts the program under Xvfb on a made-up tree of sparse files and writes the README's picture
# of File ▸ Burn discs to docs/burn-dialog.png.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
mkdir -p docs
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/Photos/2025" "$tree/Music" "$tree/Documents"
truncate -s 600M "$tree/Photos/2025/album.tar"
truncate -s 500M "$tree/Music/flac.tar"
truncate -s 300M "$tree/Documents/archive.zip"
export SPLITMERE_PROGRAM="$build/splitmere" SPLITMERE_TREE="$tree" SPLITMERE_PICTURE=docs/burn-dialog.png
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    set -euo pipefail
    "$SPLITMERE_PROGRAM" "$SPLITMERE_TREE" & pid=$!
    trap "kill $pid 2>/dev/null || true" EXIT
    for _ in $(seq 150); do
        xwininfo -name Splitmere >/dev/null 2>&1 && break
        sleep 0.2
    done
    sleep 2
    info=$(xwininfo -name Splitmere)
    x=$(awk "/Absolute upper-left X:/ {print \$4}" <<<"$info")
    y=$(awk "/Absolute upper-left Y:/ {print \$4}" <<<"$info")
    # File is the first title of the bar, Burn discs the first entry of its menu.
    xdotool mousemove $((x + 15)) $((y + 10)) click 1
    sleep 1
    xdotool mousemove $((x + 40)) $((y + 38)) click 1
    for _ in $(seq 50); do
        xwininfo -name "Burn discs" >/dev/null 2>&1 && break
        sleep 0.2
    done
    # The drive scan ends before the picture.
    sleep 3
    import -window "$(xwininfo -name "Burn discs" | awk "/Window id:/ {print \$4}")" "$SPLITMERE_PICTURE"
'
echo "Wrote docs/burn-dialog.png"
