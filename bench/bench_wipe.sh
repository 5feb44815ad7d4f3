#!/usr/bin/env bash
# Free-space wipe throughput beside dd: a fresh ext4 volume of SIZE (default 1536M) is mounted on a loop
# device, and `bench_shred wipe` fills its free space and removes the fill again, against dd of zeros into
# one file until the volume is full, followed by sync, and the file removed. Each is run RUNS times
# (default 3) on a volume made anew, so both see the same empty file system.
#
# Usage: bench/bench_wipe.sh [--runs N] [--size SIZE] [--bench PATH]
#   --bench PATH  the bench_shred program (default build/native/bench/bench_shred)
# Needs root and loop devices; the image lives under /var/tmp and is removed at the end.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
runs=3
size=1536M
bench="$repo/build/native/bench/bench_shred"
while [[ $# -gt 0 ]]; do
    case "$1" in
        --runs) runs="$2"; shift 2 ;;
        --size) size="$2"; shift 2 ;;
        --bench) bench="$2"; shift 2 ;;
        *) echo "usage: bench/bench_wipe.sh [--runs N] [--size SIZE] [--bench PATH]" >&2; exit 2 ;;
    esac
done
[[ -x "$bench" ]] || { echo "bench_wipe.sh: $bench is missing: build it first" >&2; exit 1; }
[[ $(id -u) -eq 0 ]] || { echo "bench_wipe.sh: needs root to mount a loop device" >&2; exit 1; }

# shellcheck source=bench/lib.sh
source "$here/lib.sh"
loop_volume_work wipe

fresh_volume() {
    mountpoint -q "$mount_point" && umount "$mount_point"
    rm -f "$image"
    truncate -s "$size" "$image"
    mkfs.ext4 -q -F "$image"
    mount -o loop "$image" "$mount_point"
    sync
}

seconds() { # seconds COMMAND...: wall time of the command
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

wipe_times=()
dd_times=()
bytes=0
for ((i = 1; i <= runs; i++)); do
    fresh_volume
    bytes=$(df -B1 --output=avail "$mount_point" | tail -1)
    wipe_times+=("$(seconds "$bench" wipe "$mount_point")")
    fresh_volume
    dd_times+=("$(seconds sh -c "dd if=/dev/zero of='$mount_point/fill' bs=8M; sync; rm -f '$mount_point/fill'; sync")")
done
median() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
wipe=$(median "${wipe_times[@]}")
dd=$(median "${dd_times[@]}")
mib=$(echo "$bytes / 1048576" | bc -l)
printf 'free space: %.0f MiB; runs: %d\n' "$mib" "$runs"
printf 'wipe: median %.2f s (%.0f MiB/s); runs %s\n' "$wipe" "$(echo "$mib / $wipe" | bc -l)" "${wipe_times[*]}"
printf 'dd + sync: median %.2f s (%.0f MiB/s); runs %s\n' "$dd" "$(echo "$mib / $dd" | bc -l)" "${dd_times[*]}"
printf 'the wipe runs at %.2fx the speed of dd\n' "$(echo "$dd / $wipe" | bc -l)"
