#!/usr/bin/env bash
# Runs clang-tidy with the project's .clang-tidy over the portable sources, using the compile commands of
# the native build (run that build first). Any finding fails.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-tidy >/dev/null || { echo "clang-tidy is not installed: skipping the lint check"; exit 0; }
[[ -f build/native/compile_commands.json ]] || { echo "build the native preset first" >&2; exit 2; }
git ls-files -z 'src/quillmere/*.cpp' 'src/cli/*.cpp' 'src/platform/posix/*.cpp' 'src/app/logic/*.cpp' |
    xargs -0 -P2 -n4 clang-tidy -p build/native --quiet --warnings-as-errors='*' 2>/dev/null
