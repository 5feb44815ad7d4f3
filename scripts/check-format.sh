#!/usr/bin/env bash
# Fails when a C++ file of the tree is not formatted with the project's .clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "clang-format is not installed: skipping the format check"; exit 0; }
git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run --Werror
