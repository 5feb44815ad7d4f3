#!/usr/bin/env bash
# End to end: 'quillmere-cli image' copies a file served by our faulty FUSE file system, whose listed
# sectors fail with EIO. The copy must equal the original outside those sectors, its map must mark exactly
# them bad, and a copy interrupted with Ctrl-C and run again must end identical to the uninterrupted one.
# Exits 77 (skipped) with the reason when FUSE cannot be used here.
set -euo pipefail
cli=$1
fuse=$2
work=$3

if [[ ! -c /dev/fuse || ! -r /dev/fuse || ! -w /dev/fuse ]] || ! command -v fusermount3 >/dev/null; then
    echo "skipped: /dev/fuse or fusermount3 is not usable here (a container without FUSE, or no fuse3 package)"
    exit 77
fi

rm -rf "$work"
mkdir -p "$work/mnt"
cd "$work"
mounted=false
cleanup() {
    if $mounted; then fusermount3 -u "$work/mnt" 2>/dev/null || true; fi
}
trap cleanup EXIT

# An 8 MiB image whose sectors all differ, and bad sectors in clusters: at the start, inside, across a
# 1 MiB read boundary, lone ones, and the very last sector.
python3 - <<'PY'
import struct
with open("original.img", "wb") as f:
    for sector in range(16384):
        f.write(struct.pack("<Q", sector * 2654435761 % 2**64) * 64)
bad = [0, 1, 2] + list(range(700, 740)) + list(range(2046, 2050)) + [5000, 9001, 9003] + [16383]
with open("bad.txt", "w") as f:
    f.write("".join(f"{s}\n" for s in bad))
PY

"$fuse" original.img bad.txt "$work/mnt" -f &
for _ in $(seq 50); do
    [[ -e mnt/disk.img ]] && break
    sleep 0.1
done
if [[ ! -e mnt/disk.img ]]; then
    echo "skipped: the FUSE file system could not be mounted here (no permission to mount)"
    exit 77
fi
mounted=true

"$cli" image mnt/disk.img whole.img
# Interrupted with Ctrl-C in the middle, then resumed by the same command.
"$cli" image mnt/disk.img resumed.img &
copy=$!
sleep 0.3
kill -INT $copy
if wait $copy; then
    echo "note: the copy finished before Ctrl-C arrived; the resume below starts from a finished map"
fi
"$cli" image mnt/disk.img resumed.img

# With the common rescue tool installed: each tool resumes a copy that the other one began.
names=(whole.img resumed.img)
if command -v ddrescue >/dev/null; then
    ddrescue -b 512 -s 3MiB mnt/disk.img theirs.img theirs.img.map >/dev/null 2>&1 || true
    "$cli" image mnt/disk.img theirs.img
    "$cli" image mnt/disk.img ours.img &
    copy=$!
    sleep 0.3
    kill -INT $copy
    wait $copy || true
    ddrescue -b 512 -r1 mnt/disk.img ours.img ours.img.map >/dev/null 2>&1 || true
    names+=(theirs.img ours.img)
else
    echo "note: ddrescue is not installed; the maps were not tried with it"
fi

python3 - "${names[@]}" <<'PY'
import sys
SECTOR = 512
bad = [int(line) for line in open("bad.txt")]
expected = bytearray(open("original.img", "rb").read())
for s in bad:
    expected[s * SECTOR:(s + 1) * SECTOR] = bytes(SECTOR)

def blocks(path):
    lines = [l.split("#")[0].split() for l in open(path)]
    lines = [l for l in lines if l]
    return [(int(p, 0), int(n, 0), st) for p, n, st in lines[1:]]

def expected_blocks():
    out, pos = [], 0
    runs = []
    for s in sorted(bad):
        if runs and runs[-1][1] == s:
            runs[-1][1] = s + 1
        else:
            runs.append([s, s + 1])
    for first, end in runs:
        if first * SECTOR > pos:
            out.append((pos, first * SECTOR - pos, "+"))
        out.append((first * SECTOR, (end - first) * SECTOR, "-"))
        pos = end * SECTOR
    if pos < len(expected):
        out.append((pos, len(expected) - pos, "+"))
    return out

failed = False
for name in sys.argv[1:]:
    if open(name, "rb").read() != bytes(expected):
        print(f"{name} differs from the original outside the bad sectors"); failed = True
    if blocks(name + ".map") != expected_blocks():
        print(f"{name}.map does not mark exactly the bad sectors:", blocks(name + ".map")); failed = True
sys.exit(1 if failed else 0)
PY
echo "image of a faulty drive: ${names[*]} copied and mapped as expected"
