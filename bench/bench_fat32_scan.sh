#!/usr/bin/env bash
# Measures a full scan of the large FAT32 benchmark image with quillmere-cli: wall time, directory entries per
# second and peak resident memory, over a few runs with a warm page cache.
#
# Usage: bench/bench_fat32_scan.sh [--runs N] [--cli PATH]
#   --runs N    timed runs after one warm-up run (default 3)
#   --cli PATH  the quillmere-cli to measure (default build/native/src/quillmere-cli)
# Makes the image first with bench/make_large_fat32.sh when bench/work holds neither it nor its archive.
# Needs GNU time (/usr/bin/time, Debian package "time") and python3.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
work="$here/work"
image="$work/large_fat32.img"
archive="$work/large_fat32.img.tar.xz"
counts="$work/large_fat32.counts.tsv"
# shellcheck source=bench/lib.sh
source "$here/lib.sh"
bench_options bench_fat32_scan.sh 3 "$@"
require_gnu_time bench_fat32_scan.sh

if [[ ! -s "$counts" ]] || [[ ! -s "$image" && ! -s "$archive" ]]; then
    "$here/make_large_fat32.sh"
fi
if [[ ! -s "$image" ]]; then
    echo "unpacking $archive"
    tar -C "$work" -xJf "$archive"
fi

# The warm-up run fills the page cache and gives the counts that the timed runs are measured against.
result="$work/fat32_scan_result.json"
"$cli" scan --format json "$image" >"$result"
python3 - "$result" "$counts" <<'EOF'
import json, sys
result = json.load(open(sys.argv[1]))
stats = result["stats"]
header, values = open(sys.argv[2]).read().split("\n")[:2]
made = dict(zip(header.split("\t"), map(int, values.split("\t"))))
expected = made["deleted_files"] + made["deleted_folders"]
print("image: %s bytes, %d records seen, %d deleted entries found (the generator deleted %d)"
      % (format(result["volume"]["size_bytes"], ","), stats["records_seen"], stats["deleted_found"], expected))
print("the reader's own pass: %.2f s" % stats["seconds"])
print("statuses: %d intact, %d partly overwritten, %d overwritten, %d unknown; %d warnings"
      % (stats["intact"], stats["partly"], stats["overwritten"], stats["unknown"], len(stats["warnings"])))
for warning in stats["warnings"][:5]:
    print("  warning: " + warning)
if stats["deleted_found"] != expected:
    print("bench_fat32_scan.sh: the scan found %d deleted entries, the generator deleted %d" % (stats["deleted_found"], expected))
    sys.exit(1)
open(sys.argv[1] + ".records", "w").write(str(stats["records_seen"]))
EOF
records=$(cat "$result.records")

time_scans "$cli" "$image" "$runs" "$work/fat32_time" "$records" entries
