#!/usr/bin/env bash
# Measures `quillmere-cli image`:
#   healthy: a 1 GiB file copied beside `dd bs=1M conv=fsync` of the same file into the same folder, both
#            from a warm page cache (budget: at least 0.9 times dd's throughput);
#   faulty:  the same file served by the faulty FUSE file system of the tests (tests/fuse/faulty_fuse, each
#            failing read takes 20 ms) with 1,000 bad sectors in 20 clusters of 50, beside GNU ddrescue
#            with one retry pass (-b 512 -r1) when it is installed (budget: as many bytes rescued, in no
#            more time).
#
# Usage: bench/bench_image.sh [--runs N] [--cli PATH]
# The faulty part needs root and /dev/fuse, and the test helper built (cmake --build --preset native);
# without them it is skipped with the reason. Take figures only on a quiet machine (load average < 1.5).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
work="$here/work/image"
# shellcheck source=bench/lib.sh
source "$here/lib.sh"
bench_options bench_image.sh 3 "$@"
fuse="$(dirname "$(dirname "$cli")")/tests/faulty_fuse"
mkdir -p "$work"
source_file="$work/source.img"
if [[ ! -s "$source_file" ]]; then
    head -c 1G /dev/urandom >"$source_file"
fi
size=$(stat -c %s "$source_file")

rescued_in() { # the bytes a rescue map marks finished
    python3 -c 'import sys; print(sum(int(f[1], 0) for f in (l.split("#")[0].split() for l in open(sys.argv[1])) if len(f) == 3 and f[2] == "+"))' "$1"
}

seconds_of() { # runs the command, prints its wall time in seconds
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
cat "$source_file" >/dev/null # warm the page cache
ours=() theirs=()
for _ in $(seq "$runs"); do
    rm -f "$work/dd.img" "$work/ours.img" "$work/ours.img.map"
    theirs+=("$(seconds_of dd if="$source_file" of="$work/dd.img" bs=1M conv=fsync)")
    ours+=("$(seconds_of "$cli" image "$source_file" "$work/ours.img")")
    cmp -s "$source_file" "$work/ours.img" || { echo "the copy differs from the source" >&2; exit 1; }
done
ours_median=$(median "${ours[@]}")
dd_median=$(median "${theirs[@]}")
echo "healthy 1 GiB: image median ${ours_median} s ($(echo "$size / $ours_median / 1048576" | bc) MiB/s)," \
     "dd bs=1M median ${dd_median} s ($(echo "$size / $dd_median / 1048576" | bc) MiB/s)," \
     "throughput ratio $(echo "scale=2; $dd_median / $ours_median" | bc) (budget >= 0.9)"
rm -f "$work/dd.img" "$work/ours.img" "$work/ours.img.map"

if [[ ! -x "$fuse" ]]; then
    echo "faulty: skipped ($fuse is not built: libfuse3-dev missing?)"
    exit 0
fi
if [[ ! -c /dev/fuse || ! -w /dev/fuse ]] || ! command -v fusermount3 >/dev/null; then
    echo "faulty: skipped (/dev/fuse or fusermount3 is not usable here)"
    exit 0
fi
sectors=$((size / 512))
: >"$work/bad.txt"
for cluster in $(seq 0 19); do
    first=$(((cluster * 2 + 1) * sectors / 40))
    seq "$first" $((first + 49)) >>"$work/bad.txt"
done
mkdir -p "$work/mnt"
"$fuse" "$source_file" "$work/bad.txt" "$work/mnt" -f &
trap 'fusermount3 -u "$work/mnt" 2>/dev/null || true' EXIT
for _ in $(seq 50); do [[ -e "$work/mnt/disk.img" ]] && break; sleep 0.1; done
rm -f "$work"/faulty.* "$work"/rival.*
ours_faulty=$(seconds_of "$cli" image "$work/mnt/disk.img" "$work/faulty.img")
ours_rescued=$(rescued_in "$work/faulty.img.map")
echo "faulty (1,000 bad sectors in 20 clusters): image ${ours_faulty} s, ${ours_rescued} of $size bytes rescued"
if command -v ddrescue >/dev/null; then
    rival_faulty=$(seconds_of ddrescue -b 512 -r1 "$work/mnt/disk.img" "$work/rival.img" "$work/rival.map")
    rival_rescued=$(rescued_in "$work/rival.map")
    echo "faulty: ddrescue -b 512 -r1 ${rival_faulty} s, ${rival_rescued} bytes rescued"
else
    echo "faulty: ddrescue is not installed (apt-get install gddrescue): no rival figures"
fi
rm -f "$work"/faulty.* "$work"/rival.*
