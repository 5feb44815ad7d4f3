#!/usr/bin/env bash
# Measures `quillmere-cli scan --deep` on the 8 GiB FAT32 (or NTFS) benchmark image beside `cat IMAGE > /dev/null` in
# the same run, both from a warm page cache: wall time of each, the ratio (budget: at most 1.5) and the
# scan's peak resident memory (budget: under 200 MB).
#
# Usage: bench/bench_deep_scan.sh [--runs N] [--cli PATH]
#   --runs N    timed runs of each after one warm-up of each (default 3)
#   --cli PATH  the quillmere-cli to measure (default build/native/src/quillmere-cli)
# Makes the image first with bench/make_large_fat32.sh when bench/work holds neither it nor its archive.
# Needs GNU time (/usr/bin/time, Debian package "time") and python3.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
work="$here/work"
# DEEP_FS=ntfs measures the 8 GiB NTFS benchmark image of bench_scan.sh (bench/make_large_ntfs.sh) instead.
fs=${DEEP_FS:-fat32}
[[ $fs == fat32 || $fs == ntfs ]] || { echo "bench_deep_scan.sh: DEEP_FS must be fat32 or ntfs" >&2; exit 2; }
image="$work/large_$fs.img"
archive="$work/large_fat32.img.tar.xz"
[[ $fs == ntfs ]] && archive="$work/large_ntfs.img.xz"
# shellcheck source=bench/lib.sh
source "$here/lib.sh"
bench_options bench_deep_scan.sh 3 "$@"
require_gnu_time bench_deep_scan.sh

if [[ ! -s "$image" && ! -s "$archive" ]]; then
    "$here/make_large_$fs.sh"
fi
if [[ ! -s "$image" ]]; then
    echo "unpacking $archive"
    if [[ $fs == ntfs ]]; then
        xz --decompress --keep --stdout "$archive" >"$image.part" && mv "$image.part" "$image"
    else
        tar -C "$work" -xJf "$archive"
    fi
fi

result="$work/deep_scan_result.json"
cat "$image" >/dev/null # warm-up: the page cache holds the image from here on
"$cli" scan --deep --format json "$image" >"$result"
python3 - "$result" <<'EOF'
import json, sys
result = json.load(open(sys.argv[1]))
entries = result["entries"]
deep = sum(1 for entry in entries if entry["ref"].startswith("deep-"))
print("image: %s bytes; %d entries, %d of them found by the deep scan; %d warnings"
      % (format(result["volume"]["size_bytes"], ","), len(entries), deep, len(result["stats"]["warnings"])))
EOF

scan_walls=() cat_walls=() peaks=()
for run in $(seq "$runs"); do
    /usr/bin/time -v -o "$work/deep_time.$run.txt" "$cli" scan --deep --format json "$image" >/dev/null
    read -r wall peak < <(time_report "$work/deep_time.$run.txt")
    scan_walls+=("$wall")
    peaks+=("$peak")
    /usr/bin/time -v -o "$work/deep_cat.$run.txt" cat "$image" >/dev/null
    read -r cat_wall _ < <(time_report "$work/deep_cat.$run.txt")
    cat_walls+=("$cat_wall")
    printf 'run %d: scan --deep %.2f s wall, %s KiB peak resident; cat %.2f s wall\n' "$run" "$wall" "$peak" \
        "$cat_wall"
done
python3 - "${scan_walls[*]}" "${cat_walls[*]}" "${peaks[*]}" <<'EOF'
import statistics, sys
scan = statistics.median(float(value) for value in sys.argv[1].split())
cat = statistics.median(float(value) for value in sys.argv[2].split())
peak = max(int(value) for value in sys.argv[3].split()) / 1024
print("median: scan --deep %.2f s, cat %.2f s: %.2f times (budget 1.5); peak resident %.1f MiB (budget 200 MB)"
      % (scan, cat, scan / cat if cat else float("inf"), peak))
EOF
