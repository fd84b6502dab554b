#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts the window where there is a display; says what it does instead where there is none.
set -euo pipefail
build=${1:-build}
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
    exec "$build/splitmere"
elif [[ "${SPLITMERE_XVFB:-}" == 1 ]]; then
    echo "No display: starting splitmere under xvfb-run (SPLITMERE_XVFB=1)."
    exec xvfb-run -a "$build/splitmere"
else
    echo "No display found: showing the command-line companion's help instead (SPLITMERE_XVFB=1 make run starts the window under Xvfb)."
    exec "$build/splitmere-cli" --help
fi
