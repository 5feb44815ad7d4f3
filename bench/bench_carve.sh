#!/usr/bin/env bash
# Measures carving: `quillmere-cli scan --deep` of a formatted 1 GiB FAT32 card whose free clusters hold
# about 1,450 photos (bench/make_carve_card.py), beside `cat IMAGE > /dev/null` in the same run, both from a
# warm page cache: wall and processor time of each, the photos carved and their grades, the carving rate.
#
# Usage: bench/bench_carve.sh [--runs N] [--cli PATH]
# Needs GNU time (/usr/bin/time), python3, mkfs.fat (dosfstools) and cjpeg (libjpeg-turbo-progs).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
work="$here/work"
image="$work/carve_card.img"
# shellcheck source=bench/lib.sh
source "$here/lib.sh"
bench_options bench_carve.sh 3 "$@"
require_gnu_time bench_carve.sh

mkdir -p "$work"
[[ -s "$image" ]] || python3 "$here/make_carve_card.py" "$image" 1024
result="$work/carve_result.json"
cat "$image" >/dev/null # warm-up: the page cache holds the image from here on
"$cli" scan --deep --format json "$image" >"$result"
python3 - "$result" <<'PYTHON'
import collections, json, sys
entries = json.load(open(sys.argv[1]))["entries"]
carved = [entry for entry in entries if entry["ref"].startswith("deep-carve")]
grades = collections.Counter(entry["status"] for entry in carved)
print("carved %d files (%s), %s bytes" % (len(carved), ", ".join("%d %s" % (n, s) for s, n in sorted(grades.items())),
                                          format(sum(entry["size_bytes"] for entry in carved), ",")))
PYTHON

for run in $(seq "$runs"); do
    /usr/bin/time -f "%e %U %S %M" -o "$work/carve_time.$run.txt" "$cli" scan --deep --format json "$image" >/dev/null
    /usr/bin/time -f "%e %U %S %M" -o "$work/carve_cat.$run.txt" cat "$image" >/dev/null
    read -r wall user system peak <"$work/carve_time.$run.txt"
    read -r cat_wall _ _ _ <"$work/carve_cat.$run.txt"
    size=$(stat -c %s "$image")
    awk -v run="$run" -v wall="$wall" -v user="$user" -v sys="$system" -v peak="$peak" -v cat="$cat_wall" -v size="$size" \
        'BEGIN {printf "run %d: scan --deep %.2f s wall (%.2f s user, %.2f s system, %.0f MB/s), %d KiB peak; cat %.2f s\n",
                run, wall, user, sys, size / wall / 1e6, peak, cat}'
done
