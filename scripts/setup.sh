#!/usr/bin/env bash
# Installs what the builds and their tests need on a Debian 12 machine. Does nothing (and needs no
# network) when everything is already installed. Run as root or as a user who may use sudo.
#
#   scripts/setup.sh             the native build: quillmere-cli and the Linux tests
#   scripts/setup.sh --windows   also the Windows cross build and its tests under Wine
set -euo pipefail

# The compiler, CMake and Ninja; GoogleTest; Python for the fixture tools; clang-format and clang-tidy
# for the format and lint checks.
# clang with its sanitizer and libFuzzer runtimes for the fuzz targets.
# Header-only libraries: CLI11 (quillmere-cli's command line) and nlohmann/json (the system tools' answers).
packages=(build-essential cmake ninja-build g++ libgtest-dev googletest python3 xz-utils clang-format clang-tidy
          clang libclang-rt-14-dev libcli11-dev nlohmann-json3-dev)
# ntfs-3g and FUSE: the small NTFS volume that the recovery writer's full-disk test fills (as root only).
packages+=(ntfs-3g fuse3)
# ccache: a rebuild of unchanged sources (a fresh clone in CI) reuses the earlier objects.
packages+=(ccache)
if [[ ${1:-} == --windows ]]; then
    # The MinGW-w64 compiler with the POSIX thread model (std::thread); Wine to run the Windows programs
    # (64-bit only); Xvfb for window tests; ntfs-3g for mkntfs, which makes the Wine drive's image.
    packages+=(g++-mingw-w64-x86-64-posix wine wine64 xvfb xauth ntfs-3g)
elif [[ $# -gt 0 ]]; then
    echo "usage: scripts/setup.sh [--windows]" >&2
    exit 2
fi

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
    as_root=()
    [[ $(id -u) -eq 0 ]] || as_root=(sudo)
    echo "Installing: ${missing[*]}"
    "${as_root[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
