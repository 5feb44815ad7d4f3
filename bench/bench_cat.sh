#!/usr/bin/env bash
# Measures `quillmere-cli cat` of deleted files on each large benchmark image present in bench/work (NTFS,
# FAT32, exFAT): the first intact file of at least 8 KiB that the scan lists (else the first intact one) and
# the last small one (else the last intact one), each timed over a few runs with a warm page cache
# (hyperfine reports wall, user and system time), with the SHA-256 of what it wrote.
#
# Usage: bench/bench_cat.sh [--runs N] [--cli PATH]
# Needs hyperfine, and per file system the image with the scan result its benchmark leaves in bench/work
# (bench_scan.sh, bench_fat32_scan.sh, bench_exfat_scan.sh); a file system without them is skipped.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
work="$here/work"
# shellcheck source=bench/lib.sh
source "$here/lib.sh"
bench_options bench_cat.sh 5 "$@"

measured=0
for pair in "large_ntfs.img scan_result.json" "large_fat32.img fat32_scan_result.json" \
            "large_exfat.img exfat_scan_result.json"; do
    read -r name listing <<<"$pair"
    image="$work/$name"
    result="$work/$listing"
    if [[ ! -s "$image" || ! -s "$result" ]]; then
        echo "$name: skipped (no image or scan result in bench/work)"
        continue
    fi
    refs=$(python3 - "$result" <<'PYEOF'
import json, sys
entries = json.load(open(sys.argv[1]))["entries"]
files = [e for e in entries if e["status"] == "intact" and not e["is_dir"]]
large = [e for e in files if e["size_bytes"] >= 8192] or files
small = [e for e in files if e["size_bytes"] < 100] or files
print(large[0]["ref"], small[-1]["ref"])
PYEOF
    )
    for ref in $refs; do
        echo "$name $ref: $("$cli" cat "$image" "$ref" | sha256sum | cut -c1-16)..."
        hyperfine --warmup 1 --runs "$runs" --style basic "$cli cat $image $ref"
    done
    measured=$((measured + 1))
done
[[ $measured -gt 0 ]] || { echo "bench_cat.sh: run the scan benchmarks first" >&2; exit 1; }
