#!/usr/bin/env bash
# Runs clang-tidy with the checks in .clang-tidy over every source file under src/, LINT_JOBS (2)
# files at a time, with the compile commands of a configured build (build-test unless given). Any
# finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-test}
if [[ ! -f $build/compile_commands.json ]]; then
    echo "No $build/compile_commands.json: configure and build $build first." >&2
    exit 1
fi
# clang-tidy counts the warnings it suppressed in system headers on stderr; only that line is dropped.
git ls-files -z 'src/*.cpp' |
    xargs -0 -P "${LINT_JOBS:-2}" -n 1 clang-tidy -p "$build" --quiet \
        2> >(grep -vE '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' >&2) || {
    echo "clang-tidy found problems: fix them or, for a deliberate case, add a NOLINT with the reason." >&2
    exit 1
}
