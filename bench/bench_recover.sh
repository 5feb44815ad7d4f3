#!/usr/bin/env bash
# Recovery throughput beside reading the same bytes: `quillmere-cli recover IMAGE --all-intact --to DIR`
# (scan, read, write, flush to disk, rename) against `quillmere-cli cat IMAGE REF` of every intact file
# to /dev/null (scan and read only), and against cat into files each forced to the disk by sync(1), with a warm page cache, under hyperfine. Checks first that every
# recovered file has the SHA-256 that the generator recorded.
#
# Usage: bench/bench_recover.sh [--runs N] [--cli PATH] [--to DIR]
#   --runs N    timed runs of each command (default 5)
#   --cli PATH  the quillmere-cli to measure (default build/native/src/quillmere-cli)
#   --to DIR    where recovered files go (default a folder under /var/tmp; emptied before each run)
# Makes the image first with bench/make_recover_ntfs.sh. Needs hyperfine and sha256sum.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
image="$here/work/recover_ntfs.img"
sums="$here/work/recover_ntfs.sha256"
runs=5
cli="$repo/build/native/src/quillmere-cli"
dest=/var/tmp/quillmere-recover-bench

while [[ $# -gt 0 ]]; do
    case "$1" in
        --runs) runs="$2"; shift 2 ;;
        --cli) cli="$2"; shift 2 ;;
        --to) dest="$2"; shift 2 ;;
        *) echo "usage: bench/bench_recover.sh [--runs N] [--cli PATH] [--to DIR]" >&2; exit 2 ;;
    esac
done
[[ -x "$cli" ]] || { echo "bench_recover.sh: $cli is missing: build it first" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "bench_recover.sh: hyperfine is missing" >&2; exit 1; }
"$here/make_recover_ntfs.sh"

rm -rf "$dest"
"$cli" recover "$image" --all-intact --to "$dest" >"$dest.results"
(cd "$dest" && sha256sum --check --quiet "$sums")
bytes=$(awk -F'\t' '{ sum += $4 } END { print sum }' "$dest.results")
refs=$(cut -f1 "$dest.results" | tr '\n' ' ')
echo "recovered $(wc -l <"$dest.results") files, $bytes bytes, all with the recorded SHA-256"

cat_all="for ref in $refs; do '$cli' cat '$image' \$ref >/dev/null; done"
# The same bytes written by cat and forced to the disk with sync(1): what the storage itself costs.
cat_synced="mkdir -p '$dest'; for ref in $refs; do '$cli' cat '$image' \$ref >'$dest/\$ref'; sync '$dest/\$ref'; done"
hyperfine --runs "$runs" --warmup 1 \
    --prepare "rm -rf '$dest'" \
    --command-name "recover --all-intact" "'$cli' recover '$image' --all-intact --to '$dest' >/dev/null" \
    --command-name "cat of the same entries" "$cat_all" \
    --command-name "cat into files, then sync" "$cat_synced" \
    --export-json "$dest.json"
python3 - "$dest.json" "$bytes" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
mib = int(sys.argv[2]) / 2**20
recover, cat = results["recover --all-intact"], results["cat of the same entries"]
synced = results["cat into files, then sync"]
for name, r in (("recover", recover), ("cat to /dev/null", cat), ("cat into files + sync", synced)):
    print(f"{name}: median {r['median']:.3f} s, {mib / r['median']:.0f} MiB/s")
print(f"recovery runs at {cat['median'] / recover['median']:.0%} of the speed of reading the same bytes")
print(f"recovery runs at {synced['median'] / recover['median']:.0%} of the speed of writing them with cat and sync")
PY
rm -rf "$dest" "$dest.results" "$dest.json"
