#!/usr/bin/env bash
# Installs what the builds and their tests need on a Debian 12 machine. Does nothing (and needs no
# network) when everything is already installed. Run as root or as a user who may use sudo.
#
#   scripts/setup.sh                   the native build: quillmere-cli and the Linux tests
#   scripts/setup.sh --windows         also the Windows cross build and its tests under Wine
#   scripts/setup.sh --cli             only what builds quillmere-cli (the quickstart)
#   scripts/setup.sh --cli --windows   only what builds quillmere-cli and both Windows programs (a download)
set -euo pipefail

usage() {
    echo "usage: scripts/setup.sh [--cli] [--windows]" >&2
    exit 2
}
programs_only=false
windows=false
for option in "$@"; do
    case $option in
        --cli) programs_only=true ;;
        --windows) windows=true ;;
        *) usage ;;
    esac
done

# The compiler, CMake and Ninja; the header-only libraries CLI11 (quillmere-cli's command line) and
# nlohmann/json (the system tools' answers); xz for the bundled images; ccache, so that a rebuild of
# unchanged sources (a fresh clone in CI) reuses the earlier objects.
packages=(build-essential cmake ninja-build g++ libcli11-dev nlohmann-json3-dev xz-utils ccache)
if $windows; then
    # The MinGW-w64 compiler with the POSIX thread model (std::thread).
    packages+=(g++-mingw-w64-x86-64-posix)
fi
if ! $programs_only; then
    # GoogleTest; Python for the fixture tools; clang-format and clang-tidy for the format and lint checks;
    # clang with its sanitizer and libFuzzer runtimes for the fuzz targets.
    packages+=(libgtest-dev googletest python3 clang-format clang-tidy clang libclang-rt-14-dev)
    # ntfs-3g and FUSE: the small NTFS volume that the recovery writer's full-disk test fills (as root only).
    packages+=(ntfs-3g fuse3)
    # libfuse3 and pkg-config for the faulty FUSE file system that 'image' is tested against end to end;
    # gddrescue to check that the rescue maps of both tools resume each other.
    packages+=(libfuse3-dev pkg-config gddrescue)
    if $windows; then
        # Wine to run the Windows programs (64-bit only); Xvfb for window tests; ntfs-3g for mkntfs,
        # which makes the Wine drive's image.
        packages+=(wine wine64 xvfb xauth)
    fi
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
