#!/usr/bin/env bash
# The free-space wipe with its file-table step, under Wine, on an NTFS volume whose file table holds
# RECORDS free records (default 100,000): mkntfs makes a volume of SIZE (default 512M), ntfs-3g mounts it
# and one Python process makes RECORDS empty files in one folder and deletes them and the folder again,
# which leaves the table that many records longer with all of them free. That volume is kept (sparse)
# beside the test image and copied afresh for every run; each run mounts the copy on the folder behind
# drive K: of the Windows build's Wine prefix (the drive of the real-volume shred test) and times
# `bench_shred.exe wipe-drive K:`, which reports the whole wipe and the file-table step on its own.
#
# Usage: bench/bench_wipe_records.sh [--runs N] [--records N] [--size SIZE]
# Needs root, FUSE, ntfs-3g, Wine and the Windows build (cmake --build --preset windows).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
runs=3
records=100000
size=512M
while [[ $# -gt 0 ]]; do
    case "$1" in
        --runs) runs="$2"; shift 2 ;;
        --records) records="$2"; shift 2 ;;
        --size) size="$2"; shift 2 ;;
        *) echo "usage: bench/bench_wipe_records.sh [--runs N] [--records N] [--size SIZE]" >&2; exit 2 ;;
    esac
done
prefix="$repo/build/windows/wine-prefix"
bench="$repo/build/windows/bench/bench_shred.exe"
[[ -f "$bench" ]] || { echo "bench_wipe_records.sh: $bench is missing: build the windows preset first" >&2; exit 1; }
[[ $(id -u) -eq 0 ]] || { echo "bench_wipe_records.sh: needs root to mount with ntfs-3g" >&2; exit 1; }
# The image behind drive K:, as the prefix's drive list names it.
image=$(awk -F'\t' '$1 == "k" {print $2}' "$prefix.drives")
[[ -n "$image" ]] || { echo "bench_wipe_records.sh: $prefix.drives names no drive K:" >&2; exit 1; }
root="$image.root"
pristine="$image.records-$records-$size"
mkntfs=$(command -v mkntfs || echo /sbin/mkntfs)

unmount() {
    while mountpoint -q "$root"; do
        umount "$root" 2>/dev/null || sleep 0.5
    done
}
trap unmount EXIT
"$repo/scripts/wine-run.sh" "$prefix" --prepare
mkdir -p "$root"
unmount

if [[ ! -f "$pristine" ]]; then
    rm -f "$image"
    truncate -s "$size" "$image"
    "$mkntfs" -F -Q -q "$image" >/dev/null 2>&1
    ntfs-3g "$image" "$root"
    start=$(date +%s)
    python3 - "$root/many" "$records" <<'PYTHON'
import os, sys
folder, count = sys.argv[1], int(sys.argv[2])
os.mkdir(folder)
for i in range(count):
    os.close(os.open(os.path.join(folder, "f%07d" % i), os.O_CREAT | os.O_EXCL | os.O_WRONLY))
for i in range(count):
    os.unlink(os.path.join(folder, "f%07d" % i))
os.rmdir(folder)
PYTHON
    unmount
    echo "made $pristine: $records records made and freed in $(( $(date +%s) - start )) s"
    cp --sparse=always "$image" "$pristine"
fi

for ((i = 1; i <= runs; i++)); do
    cp --sparse=always "$pristine" "$image"
    ntfs-3g -o permissions "$image" "$root"
    echo "run $i (load average $(cut -d' ' -f1 /proc/loadavg)):"
    "$repo/scripts/wine-run.sh" "$prefix" "$bench" wipe-drive K: | sed 's/^/  /'
    unmount
done
