#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks what the build ships with the distribution's own tools, in one of two modes:
#   install  installs the build into a scratch DESTDIR and checks the tree a desktop picks up: the
#            file list, the launcher and metadata with the distribution's validators, the manual
#            pages, the icons, the completion, and --version of both installed programs without a
#            display;
#   package  builds the Debian package from the build folder with CPack, checks its file list,
#            owners and dependencies with dpkg-deb, runs lintian where it is installed, then
#            installs the package into an empty root with dpkg --root and runs both programs from
#            there.
# Usage: packaging_test.sh install|package BUILD_DIR VERSION; exit 77 (skipped) when a tool the
# mode needs is not installed.
set -euo pipefail
mode=$1
build=$2
version=$3
here=$(cd "$(dirname "$0")" && pwd)
id=io.github.quillstone.Splitmere

case $mode in
install) tools=(desktop-file-validate appstreamcli groff) ;;
package) tools=(cpack dpkg-deb dpkg dpkg-shlibdeps fakeroot) ;;
*)
    echo "usage: $0 install|package BUILD_DIR VERSION" >&2
    exit 2
    ;;
esac
missing=()
for tool in "${tools[@]}"; do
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

# Both programs in folder print "PROGRAM VERSION" for each option (-v: the window's only).
check_versions() {
    local folder=$1 program option out
    shift
    for program in splitmere splitmere-cli; do
        for option in "$@"; do
            [[ $program == splitmere-cli && $option == -v ]] && continue
            out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$folder/$program" "$option") ||
                fail "$program $option exited $?"
            [[ $out == "$program $version" ]] || fail "$program $option printed '$out'"
        done
    done
}

check_install() {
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
    [[ $(complete_words splitmere-cli '') == 'survey plan copy verify burn drives --help --version' ]] || fail "commands"
    [[ $(complete_words splitmere-cli plan /tmp --u) == '--unit' ]] || fail "plan's options"
    [[ $(complete_words splitmere-cli copy a b --unit '') == 'MB GB TB' ]] || fail "--unit values"
    [[ $(complete_words splitmere-cli survey --) == '--help --listing --one-file-system --exclude --exclude-from' ]] || fail "survey's options"

    echo "== --version without a display"
    check_versions "$root/bin" --version -v
    echo "installed tree: all checks passed"
}

check_package() {
    cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
        { cat "$work/cpack.log"; fail "cpack"; }
    debs=("$work"/out/*.deb)
    ((${#debs[@]} == 1)) || fail "cpack made ${#debs[@]} packages"
    deb=${debs[0]}
    echo "package: $(basename "$deb")"
    [[ $(basename "$deb") == splitmere_${version}_$(dpkg --print-architecture).deb ]] ||
        fail "unexpected file name $(basename "$deb")"

    echo "== contents (dpkg-deb -c)"
    dpkg-deb -c "$deb" >"$work/contents"
    diff -u <(sed 's|^|./usr/|' "$here/expected-files.txt") \
        <(awk '$1 !~ /^d/ {print $6}' "$work/contents" | LC_ALL=C sort) ||
        fail "the package's files differ from tests/packaging/expected-files.txt"
    awk '$2 != "root/root" {print; bad = 1} END {exit bad}' "$work/contents" ||
        fail "files not owned by root"
    awk '$6 ~ /^\.\/usr\/bin\/./ && $1 != "-rwxr-xr-x" {print; bad = 1} END {exit bad}' \
        "$work/contents" || fail "programs not mode 755"

    echo "== control"
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "Depends: $depends"
    for library in libc6 libqt6widgets6 libqt6core6 libicu liburing libburn; do
        [[ $depends == *"$library"* ]] || fail "Depends lacks $library (dpkg-shlibdeps)"
    done
    [[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "Version is not $version"

    if command -v lintian >/dev/null; then
        echo "== lintian"
        lintian --fail-on error,warning --tag-display-limit 0 "$deb" || fail "lintian"
    else
        echo "== lintian not installed: left out"
    fi

    echo "== dpkg --root into an empty root"
    root=$work/root
    mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info"
    touch "$root/var/lib/dpkg/status"
    # The empty root has none of the libraries: dependencies are checked above, not here.
    dpkg --root="$root" --log=/dev/null --force-depends --force-not-root -i "$deb" >"$work/dpkg.log" 2>&1 ||
        { cat "$work/dpkg.log"; fail "dpkg -i"; }
    [[ $(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status} ${Version}' splitmere) == \
        "install ok installed $version" ]] || fail "dpkg does not list splitmere $version as installed"
    # The host's libraries serve the programs, which the package's Depends name.
    check_versions "$root/usr/bin" --version
    "$root/usr/bin/splitmere-cli" survey "$root/usr/share/doc" >"$work/survey" ||
        fail "splitmere-cli survey"
    grep -qx 'Files: 2' "$work/survey" || fail "installed splitmere-cli surveyed: $(cat "$work/survey")"
    dpkg --root="$root" --log=/dev/null --force-not-root --purge splitmere >"$work/dpkg.log" 2>&1 ||
        { cat "$work/dpkg.log"; fail "dpkg --purge"; }
    left=$(find "$root" -type f -not -path "$root/var/*")
    [[ -z $left ]] || fail "files left after purge: $left"
    echo "package: all checks passed"
}

"check_$mode"
