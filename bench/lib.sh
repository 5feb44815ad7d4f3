# shellcheck shell=bash
# Shared by the scan benchmarks; sourced, not run.
#
# time_scans CLI IMAGE RUNS TIMING_PREFIX [COUNT UNIT] [NOTE] [RIVAL]
#   Runs `CLI scan --format json IMAGE` RUNS times under GNU time with its output to /dev/null, printing
#   each run's wall time and peak resident memory (GNU time's report goes to TIMING_PREFIX.N.txt), then the
#   median and best wall time, COUNT UNIT per second when COUNT is given, the highest peak and NOTE.
#   With RIVAL (a program that takes the image as its argument), RIVAL runs right after each scan on the
#   same image, and its median and the ratio of the two medians are printed too.

# bench_options NAME DEFAULT_RUNS [--runs N] [--cli PATH]
#   Sets `runs` and `cli` (default: the native build's quillmere-cli of this checkout) from the script's
#   arguments, and stops with a sentence when the options are wrong or the program is missing.
bench_options() {
    local name="$1" checkout
    checkout=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    runs="$2"
    cli="$checkout/build/native/src/quillmere-cli"
    shift 2
    while [[ $# -gt 0 ]]; do
        case "$1" in
            --runs) runs="$2"; shift 2 ;;
            --cli) cli="$2"; shift 2 ;;
            *) echo "usage: bench/$name [--runs N] [--cli PATH]" >&2; exit 2 ;;
        esac
    done
    [[ -x "$cli" ]] || { echo "$name: $cli is missing: build it first (cmake --build --preset native)" >&2; exit 1; }
}

# Stops with a sentence when GNU time, which time_scans reads, is missing.
require_gnu_time() {
    [[ -x /usr/bin/time ]] || { echo "$1: /usr/bin/time is missing (apt-get install time)" >&2; exit 1; }
}

# Prints "WALL_SECONDS PEAK_KIB" from a GNU time -v report.
time_report() {
    awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; wall = s}
                /Maximum resident set size/ {peak = $2}
                END {print wall, peak}' "$1"
}

time_scans() {
    local cli="$1" image="$2" runs="$3" prefix="$4" count="${5:-}" unit="${6:-}" note="${7:-}" rival="${8:-}"
    local walls=() peaks=() rival_walls=() rival_peaks=() run wall peak
    [[ -z "$rival" ]] || "$rival" "$image" >/dev/null # warm-up
    for run in $(seq "$runs"); do
        /usr/bin/time -v -o "$prefix.$run.txt" "$cli" scan --format json "$image" >/dev/null
        read -r wall peak < <(time_report "$prefix.$run.txt")
        walls+=("$wall")
        peaks+=("$peak")
        printf 'run %d: %.2f s wall, %s KiB peak resident\n' "$run" "$wall" "$peak"
        if [[ -n "$rival" ]]; then
            /usr/bin/time -v -o "$prefix.rival.$run.txt" "$rival" "$image" >/dev/null
            read -r wall peak < <(time_report "$prefix.rival.$run.txt")
            rival_walls+=("$wall")
            rival_peaks+=("$peak")
            printf 'run %d: %s %.2f s wall, %s KiB peak resident\n' "$run" "$(basename "$rival")" "$wall" "$peak"
        fi
    done

    python3 - "${walls[*]}" "${peaks[*]}" "$count" "$unit" "$note" "$(basename "${rival:-none}")" \
        "${rival_walls[*]}" "${rival_peaks[*]}" <<'PYTHON'
import statistics, sys
walls = [float(value) for value in sys.argv[1].split()]
peaks = [int(value) for value in sys.argv[2].split()]
count, unit, note, rival = sys.argv[3:7]
median = statistics.median(walls)
rate = "; %s %s per second" % (format(round(int(count) / median), ","), unit) if count else ""
print("median wall time %.2f s (best %.2f s) over %d runs%s; peak resident %.1f MiB%s"
      % (median, min(walls), len(walls), rate, max(peaks) / 1024, note))
if sys.argv[7]:
    theirs = statistics.median(float(value) for value in sys.argv[7].split())
    peak = max(int(value) for value in sys.argv[8].split())
    print("%s median wall time %.2f s, peak resident %.1f MiB; the scan takes %.2f times the time of %s"
          % (rival, theirs, peak / 1024, median / theirs, rival))
PYTHON
}

# loop_volume_work NAME
#   Makes a fresh folder under /var/tmp for a volume image mounted on a loop device, setting `work`,
#   `image` (where the image goes) and `mount_point`; the mount and the folder go when the script exits.
loop_volume_work() {
    work=$(mktemp -d "/var/tmp/quillmere-$1-bench.XXXXXX")
    image="$work/volume.img"
    mount_point="$work/mnt"
    mkdir -p "$mount_point"
    trap 'mountpoint -q "$mount_point" && umount "$mount_point"; rm -rf "$work"' EXIT
}
