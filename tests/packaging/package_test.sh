#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package from the build folder with CPack, checks its file list, owners and
# dependencies with dpkg-deb, runs lintian where it is installed, then installs the package into
# an empty root with dpkg --root and runs both programs from there.
# Usage: package_test.sh BUILD_DIR VERSION; exit 77 (skipped) when a tool is not installed.
set -euo pipefail
build=$1
version=$2
here=$(cd "$(dirname "$0")" && pwd)

missing=()
for tool in cpack dpkg-deb dpkg dpkg-shlibdeps fakeroot; do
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
for library in libc6 libqt6widgets6 libqt6core6 libicu liburing; do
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
for program in splitmere splitmere-cli; do
    # The host's libraries serve the programs, which the package's Depends name.
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/$program" --version) ||
        fail "$program --version exited $?"
    [[ $out == "$program $version" ]] || fail "$program --version printed '$out'"
done
"$root/usr/bin/splitmere-cli" survey "$root/usr/share/doc" >"$work/survey" ||
    fail "splitmere-cli survey"
grep -qx 'Files: 2' "$work/survey" || fail "installed splitmere-cli surveyed: $(cat "$work/survey")"
dpkg --root="$root" --log=/dev/null --force-not-root --purge splitmere >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log"; fail "dpkg --purge"; }
left=$(find "$root" -type f -not -path "$root/var/*")
[[ -z $left ]] || fail "files left after purge: $left"
echo "package: all checks passed"
