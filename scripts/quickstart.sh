#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds quillmere-cli and scans the bundled sample image.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset native >/dev/null
cmake --build --preset native -j2

build/native/src/quillmere-cli scan build/native/tests/fixtures/ntfs/sample.img
