#!/usr/bin/env bash
# Runs clang-tidy with the project's .clang-tidy over the portable sources, using the compile commands of
# the native build (run that build first). Any finding fails. Units that passed before and whose sources,
# headers, flags and tools are unchanged are skipped (see scripts/tidy_changed.py); QUILLMERE_TIDY_ALL=1
# lints them all.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-tidy >/dev/null || { echo "clang-tidy is not installed: skipping the lint check"; exit 0; }
[[ -f build/native/compile_commands.json ]] || { echo "build the native preset first" >&2; exit 2; }
mapfile -d '' sources < <(git ls-files -z 'src/quillmere/*.cpp' 'src/cli/*.cpp' 'src/platform/posix/*.cpp' \
    'src/app/logic/*.cpp')
scripts/tidy_changed.py build/native "${sources[@]}"
