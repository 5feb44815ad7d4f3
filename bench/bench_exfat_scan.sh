#!/usr/bin/env bash
# Measures a full scan of the large exFAT benchmark image with quillmere-cli: wall time and peak resident
# memory, over a few runs with a warm page cache.
#
# Usage: bench/bench_exfat_scan.sh [--runs N] [--cli PATH]
#   --runs N    timed runs after one warm-up run (default 5)
#   --cli PATH  the quillmere-cli to measure (default build/native/src/quillmere-cli)
# Makes the image first with bench/make_large_exfat.py (checked by fsck.exfat) when bench/work holds
# neither it nor its archive. Needs GNU time (/usr/bin/time), python3, xz and exfatprogs.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
work="$here/work"
image="$work/large_exfat.img"
archive="$work/large_exfat.img.tar.xz"
counts="$work/large_exfat.counts.tsv"
# shellcheck source=bench/lib.sh
source "$here/lib.sh"
bench_options bench_exfat_scan.sh 5 "$@"
require_gnu_time bench_exfat_scan.sh

mkdir -p "$work"
if [[ ! -s "$counts" ]] || [[ ! -s "$image" && ! -s "$archive" ]]; then
    echo "making $image (200,000 files in 2,000 folders, half deleted)"
    python3 "$here/make_large_exfat.py" "$image" "$counts"
    fsck.exfat -n "$image"
    # The volume is sparse (file bytes are only a short header each): keep the holes in the archive.
    tar --sparse -C "$work" -cf - "$(basename "$image")" | xz -T1 >"$archive.part"
    mv "$archive.part" "$archive"
fi
if [[ ! -s "$image" ]]; then
    echo "unpacking $archive"
    xz --decompress --stdout "$archive" | tar --sparse -C "$work" -xf -
fi

# The warm-up run fills the page cache and gives the counts that the timed runs are measured against.
result="$work/exfat_scan_result.json"
"$cli" scan --format json "$image" >"$result"
python3 - "$result" "$counts" <<'PYTHON'
import json, sys
result = json.load(open(sys.argv[1]))
stats = result["stats"]
header, values = open(sys.argv[2]).read().split("\n")[:2]
made = dict(zip(header.split("\t"), map(int, values.split("\t"))))
expected = made["deleted_files"] + made["deleted_folders"]
print("image: %s bytes, %s records seen, %s deleted entries found (the generator deleted %s)"
      % (format(result["volume"]["size_bytes"], ","), format(stats["records_seen"], ","),
         format(stats["deleted_found"], ","), format(expected, ",")))
print("the reader's own pass: %.3f s; %d warnings" % (stats["seconds"], len(stats["warnings"])))
if stats["deleted_found"] != expected or stats["intact"] != expected:
    print("bench_exfat_scan.sh: the scan found %d deleted entries (%d intact), the generator deleted %d"
          % (stats["deleted_found"], stats["intact"], expected))
    sys.exit(1)
PYTHON

time_scans "$cli" "$image" "$runs" "$work/exfat_time" "" "" " (budget: 0.5 s, 150 MB)"
