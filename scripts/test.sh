#!/usr/bin/env bash
# Runs every check: the format check, a bounded run of each fuzz target, and the test suites of the
# native build (with clang-tidy), the native build under AddressSanitizer and UndefinedBehaviorSanitizer,
# and the Windows cross build, whose programs CTest runs under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh --windows
# Let ccache match objects from a checkout in another folder: paths are hashed relative to the checkout.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
scripts/check-format.sh
scripts/fuzz.sh

for preset in native asan windows; do
    echo "== $preset =="
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j2
    if [[ $preset == windows ]]; then
        # The window tests need an X display: the whole run shares one Xvfb, and so one Wine desktop.
        xvfb-run -a -s "-screen 0 1600x1000x24" ctest --preset "$preset" -j2
    else
        ctest --preset "$preset" -j2
    fi
    if [[ $preset == native ]]; then
        scripts/check-tidy.sh
    fi
done
