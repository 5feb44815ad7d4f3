#!/usr/bin/env bash
# Builds and runs every test suite: the native build, the native build under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the Windows cross build, whose programs CTest runs under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh --windows
scripts/check-format.sh

for preset in native asan windows; do
    echo "== $preset =="
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j2
    ctest --preset "$preset" -j2
    if [[ $preset == native ]]; then
        scripts/check-tidy.sh
    fi
done
