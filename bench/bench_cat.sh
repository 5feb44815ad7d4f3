#!/usr/bin/env bash
# Measures `quillmere-cli cat` of one deleted file of the large NTFS benchmark image (the first intact file
# of at least 8 KiB that the scan lists, and the last small one, deep in the table): wall time of each
# call over a few runs with a warm page cache, and the SHA-256 of what it wrote.
#
# Usage: bench/bench_cat.sh [--runs N] [--cli PATH]
# Needs the image and the scan result that bench/bench_scan.sh leaves in bench/work, and hyperfine.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
work="$here/work"
image="$work/large_ntfs.img"
result="$work/scan_result.json"
# shellcheck source=bench/lib.sh
source "$here/lib.sh"
bench_options bench_cat.sh 5 "$@"
[[ -s "$image" && -s "$result" ]] || { echo "bench_cat.sh: run bench/bench_scan.sh first" >&2; exit 1; }

refs=$(python3 - "$result" <<'PYEOF'
import json, sys
entries = json.load(open(sys.argv[1]))["entries"]
files = [e for e in entries if e["status"] == "intact" and not e["is_dir"]]
print([e for e in files if e["size_bytes"] >= 8192][0]["ref"], [e for e in files if e["size_bytes"] < 100][-1]["ref"])
PYEOF
)
for ref in $refs; do
    echo "$ref: $("$cli" cat "$image" "$ref" | sha256sum | cut -c1-16)..."
    hyperfine --warmup 1 --runs "$runs" --style basic "$cli cat $image $ref"
done
