#!/usr/bin/env bash
# One-pass shred throughput beside coreutils `shred -n1`: a file of SIZE (default 200M) on a fresh ext4
# volume mounted on a loop device is overwritten by `bench_shred shred` of the native build, by
# `bench_shred.exe shred` of the Windows build under Wine (when both are there), and by `shred -n1 -u`,
# each RUNS times (default 3) on a file written anew, so that all three see the same file system.
#
# Usage: bench/bench_shred.sh [--runs N] [--size SIZE]
# Needs root and loop devices; the volume lives under /var/tmp and is removed at the end.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
runs=3
size=200M
native="${BENCH_SHRED:-$repo/build/native/bench/bench_shred}"
windows="$repo/build/windows/bench/bench_shred.exe"
wine_prefix="$repo/build/windows/wine-prefix"
while [[ $# -gt 0 ]]; do
    case "$1" in
        --runs) runs="$2"; shift 2 ;;
        --size) size="$2"; shift 2 ;;
        *) echo "usage: bench/bench_shred.sh [--runs N] [--size SIZE]" >&2; exit 2 ;;
    esac
done
[[ -x "$native" ]] || { echo "bench_shred.sh: $native is missing: build it first" >&2; exit 1; }
[[ $(id -u) -eq 0 ]] || { echo "bench_shred.sh: needs root to mount a loop device" >&2; exit 1; }

# shellcheck source=bench/lib.sh
source "$here/lib.sh"
loop_volume_work shred
truncate -s 1G "$image"
mkfs.ext4 -q -F "$image"
mount -o loop "$image" "$mount_point"

target="$mount_point/victim.bin"
fresh_file() {
    rm -f "$target"
    head -c "$size" /dev/zero >"$target"
    sync
}

seconds() { # seconds COMMAND...: wall time of the command, which must succeed (its output: $work/last.out)
    local start end
    start=$(date +%s.%N)
    "$@" >"$work/last.out" 2>&1 || { echo "bench_shred.sh: $* failed" >&2; exit 1; }
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

tools=(native coreutils)
if [[ -f "$windows" ]] && command -v wine >/dev/null; then
    "$repo/scripts/wine-run.sh" "$wine_prefix" --prepare
    tools+=(wine)
else
    echo "the Windows build or wine is missing: the Wine figure is skipped"
fi
declare -A times
for ((i = 1; i <= runs; i++)); do
    for tool in "${tools[@]}"; do
        fresh_file
        case "$tool" in
            native) t=$(seconds "$native" shred "$target") ;;
            coreutils) t=$(seconds shred -n1 -u "$target") ;;
            wine) t=$(seconds "$repo/scripts/wine-run.sh" "$wine_prefix" "$windows" shred "Z:${target//\//\\}") ;;
        esac
        times[$tool]+="$t "
        printf 'run %d: %-9s %.2f s' "$i" "$tool" "$t"
        # bench_shred times its own work too: under Wine the difference is Wine's own start.
        [[ $tool == coreutils ]] || printf ' (%s by its own clock)' "$(sed -n 's/.* in \([0-9.]*\) s:.*/\1 s/p' "$work/last.out")"
        printf '\n'
    done
done
bytes=$(numfmt --from=iec "$size")
for tool in "${tools[@]}"; do
    python3 - "$tool" "$bytes" ${times[$tool]} <<'PYTHON'
import statistics, sys
tool, size, walls = sys.argv[1], int(sys.argv[2]), [float(v) for v in sys.argv[3:]]
median = statistics.median(walls)
print("%-9s median %.2f s (best %.2f s), %.0f MiB/s" % (tool, median, min(walls), size / median / 1048576))
PYTHON
done
