#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Formats every C++ file the project tracks with .clang-format; --check only reports drift.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [[ ${1:-} == --check ]]; then
    if ! clang-format --dry-run --Werror "${files[@]}"; then
        echo "Formatting differs from .clang-format: run 'make format'." >&2
        exit 1
    fi
else
    clang-format -i "${files[@]}"
fi
