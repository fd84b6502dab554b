#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages the build, the tests and the benchmarks need, when any is missing.
set -euo pipefail
packages=(
    build-essential cmake pkg-config clang-format clang-tidy git
    qt6-base-dev libgl-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libicu-dev liburing-dev libssl-dev libisofs-dev libburn-dev xorriso
    fonts-liberation
    xvfb xauth x11-utils imagemagick xdotool
    e2fsprogs util-linux strace gdu
    librsvg2-bin gzip desktop-file-utils appstream dpkg-dev fakeroot lintian
    rsync exfatprogs exfat-fuse fuse3 dosfstools mtools fusefat genisoimage ntfs-3g
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get -o DPkg::Lock::Timeout=900 update -qq
    apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
fi
