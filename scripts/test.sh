#!/usr/bin/env bash
# Runs every check: the format check, a bounded run of each fuzz target, and the test suites of the
# native build (with clang-tidy), the native build under AddressSanitizer and UndefinedBehaviorSanitizer,
# and the Windows cross build, whose programs CTest runs under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh --windows
scripts/check-format.sh
scripts/fuzz.sh

for preset in native asan windows; do
    echo "== $preset =="
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j2
    ctest --preset "$preset" -j2
    if [[ $preset == native ]]; then
        scripts/check-tidy.sh
    fi
done
