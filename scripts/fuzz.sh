#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer) and runs each for a
# bounded, repeatable number of inputs from its saved corpus. A crash fails the run; libFuzzer leaves the
# input that caused it in the current folder, to be added to tests/fuzz_corpus/ as a regression case.
#
#   scripts/fuzz.sh [RUNS]     (default 100000 inputs per target, at most 3 minutes each)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-100000}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j2

for target in ntfs fat32 exfat partitions deep_fat32 deep_exfat deep_ntfs deep_carve; do
    work="build/fuzz/corpus/$target"
    mkdir -p "$work"
    echo "== fuzzing $target: $runs inputs =="
    "build/fuzz/fuzz/${target}_fuzz" -seed=1 -runs="$runs" -max_total_time=180 -print_final_stats=1 \
        "$work" "tests/fuzz_corpus/$target" 2>&1 | tail -n 12
done
