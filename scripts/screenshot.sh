#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts the program under Xvfb and writes the README's pictures: its window to
# docs/screenshot.png, then the window with its Plan menu open to docs/plan-menu.png; then the
# window tests draw the status bar, a copy's summary and a row's menu (build with the tests).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
mkdir -p docs
export SPLITMERE_PROGRAM="$build/splitmere" SPLITMERE_WINDOW=docs/screenshot.png \
    SPLITMERE_MENU=docs/plan-menu.png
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
    info=$(xwininfo -name Splitmere)
    import -window "$(awk "/Window id:/ {print \$4}" <<<"$info")" "$SPLITMERE_WINDOW"
    x=$(awk "/Absolute upper-left X:/ {print \$4}" <<<"$info")
    y=$(awk "/Absolute upper-left Y:/ {print \$4}" <<<"$info")
    w=$(awk "/Width:/ {print \$2}" <<<"$info")
    h=$(awk "/Height:/ {print \$2}" <<<"$info")
    # The Plan menu is the third title of the bar; a click opens it without a window manager.
    # The menu is a window of its own, so the picture is cut from the screen.
    xdotool mousemove $((x + 100)) $((y + 10)) click 1
    sleep 1
    import -window root -crop "${w}x${h}+${x}+${y}" +repage "$SPLITMERE_MENU"
'
echo "Wrote $SPLITMERE_WINDOW and $SPLITMERE_MENU"
if [ -x "$build/tests/tst_window" ]; then
    SPLITMERE_SHOTS=$PWD/docs xvfb-run -a -s "-screen 0 800x600x24" "$build/tests/tst_window" \
        saysWhatThePlanUses theEndOfACopyIsSummed aRowsMenuActsOnItsVolume >/dev/null
    echo "Wrote docs/status-bar.png, docs/copy-summary.png and docs/row-menu.png"
fi
