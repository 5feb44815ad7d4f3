# shellcheck shell=bash
# Shared by the scan benchmarks; sourced, not run.
#
# time_scans CLI IMAGE RUNS TIMING_PREFIX [COUNT UNIT] [NOTE]
#   Runs `CLI scan --format json IMAGE` RUNS times under GNU time with its output to /dev/null, printing
#   each run's wall time and peak resident memory (GNU time's report goes to TIMING_PREFIX.N.txt), then the
#   median and best wall time, COUNT UNIT per second when COUNT is given, the highest peak and NOTE.

time_scans() {
    local cli="$1" image="$2" runs="$3" prefix="$4" count="${5:-}" unit="${6:-}" note="${7:-}"
    local walls=() peaks=() run timing wall peak
    for run in $(seq "$runs"); do
        timing="$prefix.$run.txt"
        /usr/bin/time -v -o "$timing" "$cli" scan --format json "$image" >/dev/null
        wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$timing")
        peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$timing")
        walls+=("$wall")
        peaks+=("$peak")
        printf 'run %d: %.2f s wall, %s KiB peak resident\n' "$run" "$wall" "$peak"
    done

    python3 - "${walls[*]}" "${peaks[*]}" "$count" "$unit" "$note" <<'PYTHON'
import statistics, sys
walls = [float(value) for value in sys.argv[1].split()]
peaks = [int(value) for value in sys.argv[2].split()]
count, unit, note = sys.argv[3:6]
median = statistics.median(walls)
rate = "; %s %s per second" % (format(round(int(count) / median), ","), unit) if count else ""
print("median wall time %.2f s (best %.2f s) over %d runs%s; peak resident %.1f MiB%s"
      % (median, min(walls), len(walls), rate, max(peaks) / 1024, note))
PYTHON
}
