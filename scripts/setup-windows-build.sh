#!/bin/sh
# Installs, on a Debian 12 machine, what the Windows cross build (CMake preset "windows") and its tests
# under Wine need. Run as root or as a user who may use sudo:
#
#   scripts/setup-windows-build.sh
#
# Does nothing (and needs no network) when everything is already installed.
set -eu

packages="
    cmake
    ninja-build
    g++-mingw-w64-x86-64-posix
    googletest
    wine
    wine64
    xvfb
    xauth
    ntfs-3g
"
# What each is for: the MinGW-w64 compiler with the POSIX thread model (std::thread); GoogleTest's
# sources, compiled by it; Wine to run the Windows programs (64-bit only, no wine32 needed); Xvfb for
# the window tests; ntfs-3g for mkntfs, which makes the tests' NTFS drive image.

missing=""
for package in $packages; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done
if [ -z "$missing" ]; then
    exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo=sudo
fi
echo "Installing:$missing"
$sudo apt-get update -q
# shellcheck disable=SC2086 # the list is split on purpose
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q $missing
