#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds quillmere-cli alone (not the tests) and scans the bundled sample
# image. When the MinGW-w64 cross compiler is installed, or with --windows (which installs it), it also
# builds the two Windows programs, quillmere.exe and quillmere-cli.exe.
#
#   scripts/quickstart.sh [--windows]
set -euo pipefail
cd "$(dirname "$0")/.."

windows=false
case ${1:-} in
    "") ;;
    --windows) windows=true ;;
    *)
        echo "usage: scripts/quickstart.sh [--windows]" >&2
        exit 2
        ;;
esac
if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
    windows=true
fi

if $windows; then
    scripts/setup.sh --cli --windows
else
    scripts/setup.sh --cli
fi
cmake --preset cli >/dev/null
cmake --build --preset cli -j2

# The sample image: a small NTFS volume whose deleted files tests/fixtures/ntfs/sample.img.manifest.tsv lists.
sample=build/cli/sample/sample.img
if [[ ! -f $sample || tests/fixtures/ntfs/sample.img.tar.xz -nt $sample ]]; then
    mkdir -p "$(dirname "$sample")"
    tar -xJf tests/fixtures/ntfs/sample.img.tar.xz -C "$(dirname "$sample")"
    touch "$sample"
fi

build/cli/src/quillmere-cli scan "$sample"

if $windows; then
    echo
    echo "Building the Windows programs..."
    cmake --preset windows-dist >/dev/null
    cmake --build --preset windows-dist -j2
    echo "The Windows programs: build/windows-dist/src/app/win32/quillmere.exe and" \
         "build/windows-dist/src/quillmere-cli.exe (scripts/package.sh makes the download)"
fi
