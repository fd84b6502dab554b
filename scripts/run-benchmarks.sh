#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs every benchmark program of a release build.
set -euo pipefail
build=${1:-build-bench}
for b in "$build"/bench/*_bench; do
    echo "== $(basename "$b")"
    "$b"
done
