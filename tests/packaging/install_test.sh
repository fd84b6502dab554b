#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build into a scratch DESTDIR and checks the tree a desktop picks up: the file list,
# the launcher and metadata with the distribution's validators, the manual pages, the icons, the
# completion, and --version of both installed programs without a display.
# Usage: install_test.sh BUILD_DIR VERSION; exit 77 (skipped) when a validator is not installed.
set -euo pipefail
build=$1
version=$2
here=$(cd "$(dirname "$0")" && pwd)
id=io.github.quillstone.Splitmere

missing=()
for tool in desktop-file-validate appstreamcli groff; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
if ((${#missing[@]})); then
    echo "SKIP: not installed: ${missing[*]} (scripts/install-deps.sh installs them)"
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

DESTDIR=$work/root cmake --install "$build" --prefix /usr >"$work/install.log" ||
    { cat "$work/install.log"; fail "cmake --install"; }
root=$work/root/usr

echo "== file list"
diff -u "$here/expected-files.txt" \
    <(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort) ||
    fail "the installed files differ from tests/packaging/expected-files.txt"

echo "== launcher and metadata"
desktop-file-validate "$root/share/applications/$id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/share/metainfo/$id.metainfo.xml" ||
    fail "appstreamcli validate"
for line in 'Exec=splitmere %f' 'MimeType=inode/directory;' 'Categories=Utility;FileTools;' \
    "Icon=$id"; do
    grep -qxF "$line" "$root/share/applications/$id.desktop" || fail "launcher lacks $line"
done
grep -qF "<release version=\"$version\"" "$root/share/metainfo/$id.metainfo.xml" ||
    fail "metainfo has no release $version"

echo "== manual pages"
for page in splitmere splitmere-cli; do
    file=$root/share/man/man1/$page.1.gz
    gzip -t "$file" || fail "$page.1.gz is not gzip"
    warnings=$(zcat "$file" | groff -man -Tutf8 -ww -z 2>&1)
    [[ -z $warnings ]] || fail "$page.1: $warnings"
    zcat "$file" | grep -qF "splitmere $version" || fail "$page.1 does not name version $version"
done

echo "== icons"
for png in "$root"/share/icons/hicolor/*x*/apps/$id.png; do
    size=$(basename "$(dirname "$(dirname "$png")")")
    file -b "$png" | grep -qF "PNG image data, ${size/x/ x }," || fail "$png: $(file -b "$png")"
done
grep -q '<svg' "$root/share/icons/hicolor/scalable/apps/$id.svg" || fail "the SVG icon"

echo "== bash completion"
complete_words() {
    bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
        _splitmere_cli; echo "${COMPREPLY[*]}"' _ \
        "$root/share/bash-completion/completions/splitmere-cli" "$@"
}
[[ $(complete_words splitmere-cli '') == 'survey plan copy verify --help --version' ]] || fail "commands"
[[ $(complete_words splitmere-cli plan /tmp --u) == '--unit' ]] || fail "plan's options"
[[ $(complete_words splitmere-cli copy a b --unit '') == 'MB GB TB' ]] || fail "--unit values"
[[ $(complete_words splitmere-cli survey --) == '--help --listing' ]] || fail "survey's options"

echo "== --version without a display"
for program in splitmere splitmere-cli; do
    for option in --version -v; do
        [[ $program == splitmere-cli && $option == -v ]] && continue
        out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/bin/$program" "$option") ||
            fail "$program $option exited $?"
        [[ $out == "$program $version" ]] || fail "$program $option printed '$out'"
    done
done
echo "installed tree: all checks passed"
