#!/bin/sh
# Shreds, then wipes, on a real NTFS volume under Wine, inspecting the volume image itself after each; then,
# on a fresh volume, a recovery onto the full drive and a shred past the classic path limit.
#
#   shred-real-volume.sh PREFIX IMAGE TEST_PROGRAM CLI_PROGRAM
#
# IMAGE.root is the folder behind the test drive letter of the Wine prefix (see WineTests.cmake): a fresh
# NTFS image is mounted there with ntfs-3g, TEST_PROGRAM lays out marked files and shreds through the
# Win32 layer (mounted with permissions, so that the read-only attribute Wine keeps in the mode bits
# sticks); after the unmount our own scanner must list the shredded entries under random names of their
# old lengths only. Mounted again, TEST_PROGRAM makes and deletes small files with marked names and
# contents and wipes; after the unmount no marker of a shredded file, of a deleted file or of a deleted
# small file's name may be left anywhere in the image, and no wipe folder may remain. Needs root and FUSE:
# without them it skips (exit 77) and says why.
set -eu

if [ $# -ne 4 ]; then
    echo "usage: $0 PREFIX IMAGE TEST_PROGRAM CLI_PROGRAM" >&2
    exit 2
fi
prefix=$1
image=$2
test_program=$3
cli=$4
here=$(cd "$(dirname "$0")" && pwd)
run="$here/../../scripts/wine-run.sh"
root="$image.root"

skip() {
    echo "SKIPPED: $*"
    exit 77
}
[ "$(id -u)" = 0 ] || skip "mounting an NTFS image with ntfs-3g needs root"
[ -c /dev/fuse ] || skip "FUSE is missing (/dev/fuse does not exist)"
command -v ntfs-3g >/dev/null || skip "ntfs-3g is not installed (scripts/setup.sh installs it)"
mkntfs=$(command -v mkntfs || echo /sbin/mkntfs)
[ -x "$mkntfs" ] || skip "mkntfs is not installed (package ntfs-3g)"

unmount() {
    tries=0
    while mountpoint -q "$root"; do
        umount "$root" 2>/dev/null && return 0
        tries=$((tries + 1))
        if [ $tries -ge 20 ]; then
            umount -l "$root"
            return 1
        fi
        sleep 0.5
    done
}
trap 'unmount || true' EXIT

"$run" "$prefix" --prepare
mkdir -p "$root"
unmount || true # left by a run that was killed
rm -f "$image"
truncate -s 24M "$image"
"$mkntfs" -F -Q -q "$image" >/dev/null
mount_volume() {
    ntfs-3g -o permissions "$image" "$root" 2>/dev/null || skip "ntfs-3g could not mount $image on $root (FUSE not usable here)"
}
run_part() { # run_part GTEST_FILTER
    status=0
    "$run" "$prefix" "$test_program" --gtest_brief=1 --gtest_filter="$1" || status=$?
    sync
    unmount
    [ $status -eq 0 ] || { echo "FAILED: $1 failed (exit $status)"; exit 1; }
}
mount_volume
run_part RealVolume.ShredsAndLeavesEverythingElseAlone

failed=0
count() { grep -a -c -e "$1" "$image" || true; }
# Our own scanner, before the wipe takes the freed records: no shredded name is listed any more; random
# names of the same length are.
csv="$image.scan.csv"
"$run" "$prefix" "$cli" scan "Z:$image" --format csv >"$csv"
names=$(cut -d, -f1 "$csv" | tail -n +2)
for old in resident.txt big.bin "Read Only Notes.txt" one.txt two.txt three.dat; do
    if printf '%s\n' "$names" | grep -qx -F "$old"; then
        echo "FAILED: the scanner still lists $old"
        failed=1
    fi
done
expect_names() { # expect_names COUNT REGEX
    found=$(printf '%s\n' "$names" | grep -c -x -E "$2" || true)
    [ "$found" -ge "$1" ] || { echo "FAILED: expected $1 deleted names like $2, found $found"; failed=1; }
}
expect_names 2 '[a-z0-9]{3}\.[a-z0-9]{3}' # one.txt, two.txt
expect_names 1 '[a-z0-9]{5}\.[a-z0-9]{3}' # three.dat
expect_names 1 '[a-z0-9]{4}'              # tree
expect_names 2 '[a-z0-9]'                 # a, b
[ $failed -eq 0 ] || { cat "$csv"; exit 1; }

mount_volume
run_part RealVolume.WipesTheFreeSpaceAndTheFreeFileRecords

for marker in Resident Big ReadOnly TreeOne TreeTwo TreeThree Deleted Small; do
    found=$(count "QuillmereMarker$marker")
    [ "$found" = 0 ] || { echo "FAILED: $found blocks of QuillmereMarker$marker are still in the image"; failed=1; }
done
# The deleted small files' names, as NTFS keeps them: in UTF-16.
found=$(grep -a -c -P 'Q\x00m\x00G\x00o\x00n\x00e\x00N\x00a\x00m\x00e\x00' "$image" || true)
[ "$found" = 0 ] || { echo "FAILED: $found blocks of the deleted small files' names are still in the image"; failed=1; }
for marker in Linked Keep Held; do
    found=$(count "QuillmereMarker$marker#")
    [ "$found" != 0 ] || { echo "FAILED: QuillmereMarker$marker# (a file that must be left alone) is gone"; failed=1; }
done

# Nothing of the wipe is left as a live file or folder.
listing=$(ntfsls -f -a "$image" / 2>/dev/null || true)
if printf '%s\n' "$listing" | grep -qi -e 'quillmere.wipe' -e '^wipe[0-9]*\.bin'; then
    echo "FAILED: the wipe left its folder or a fill file: $listing"
    failed=1
fi
# Nor does our scanner list any name the shred or the deleted small files left in a free record.
"$run" "$prefix" "$cli" scan "Z:$image" --format csv >"$csv"
if cut -d, -f1 "$csv" | tail -n +2 | grep -q -i -e '^QmGoneName' -e '^[a-z0-9]\{3\}\.[a-z0-9]\{3\}$'; then
    echo "FAILED: the scanner still lists names from free records:"
    cat "$csv"
    failed=1
fi

[ $failed -eq 0 ] || exit 1
echo "the image holds no marker of a shredded, wiped or deleted small file or name, and before the wipe the scanner listed only random names"

# On a fresh volume: a recovery onto the drive once it is full, and a shred of a file whose path passes the
# classic 260-character limit.
rm -f "$image"
truncate -s 24M "$image"
"$mkntfs" -F -Q -q "$image" >/dev/null
mount_volume
status=0
"$run" "$prefix" "$test_program" --gtest_brief=1 --gtest_filter=-RealVolume.ShredsAndLeavesEverythingElseAlone:RealVolume.WipesTheFreeSpaceAndTheFreeFileRecords ||
    status=$?
sync
unmount
[ $status -eq 0 ] || { echo "FAILED: the full-drive and long-path program failed (exit $status)"; exit 1; }
found=$(count "QuillmereMarkerLong#")
[ "$found" = 0 ] || { echo "FAILED: $found blocks of QuillmereMarkerLong# are still in the image"; exit 1; }
echo "a full drive leaves no temporary file, and a file past the classic path limit is shredded"
