#!/usr/bin/env bash
# Builds the Windows download: dist/quillmere-VERSION-win64.zip and its checksum file beside it.
# Installs the MinGW-w64 cross compiler when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh --cli --windows
cmake --preset windows-dist >/dev/null
cmake --build --preset windows-dist -j2

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/windows-dist/CMakeCache.txt)
mkdir -p dist
cmake -D "VERSION=$version" \
      -D WINDOW=build/windows-dist/src/app/win32/quillmere.exe \
      -D CLI=build/windows-dist/src/quillmere-cli.exe \
      -D "OUTPUT=$PWD/dist" \
      -P packaging/package.cmake
