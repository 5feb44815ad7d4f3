#!/usr/bin/env bash
# Makes the large FAT32 benchmark image: an 8 GiB volume (sparse file, 4096-byte clusters) with 2,000
# folders of 100 files each, every other file of nine folders in ten deleted and every tenth folder deleted
# whole (110,000 files and 200 folders). make_large_fat32.py writes the volume's structures directly (mcopy
# and mdel would take hours for this many files), fsck.fat -n checks it, and it is kept compressed as
# bench/work/large_fat32.img.tar.xz (sparse tar) with a counts file beside it; a second run finds them and
# does nothing. About two minutes.
#
# Needs python3, fsck.fat (dosfstools), GNU tar and xz; no root and no mount.
#
# Usage: bench/make_large_fat32.sh [--force]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
work="$here/work"
name=large_fat32
image="$work/$name.img"
archive="$work/$name.img.tar.xz"
counts="$work/$name.counts.tsv"

if [[ "${1:-}" != "--force" && -s "$archive" && -s "$counts" ]]; then
    echo "$archive exists; nothing to do (--force makes it again)"
    exit 0
fi
for tool in fsck.fat xz tar python3; do
    command -v "$tool" >/dev/null || { echo "make_large_fat32.sh: $tool is missing (apt-get install dosfstools xz-utils python3)" >&2; exit 1; }
done

mkdir -p "$work"
rm -f "$image" "$archive" "$counts"
started=$(date +%s)
python3 "$here/make_large_fat32.py" "$image" "$counts.part"
fsck.fat -n "$image"
# The volume is sparse (each file is a few hundred bytes): keep the holes in the archive.
tar --sparse -C "$work" -cf - "$name.img" | xz -1 -T1 >"$archive.part"
mv "$archive.part" "$archive"
mv "$counts.part" "$counts"
echo "made $archive ($(du -h "$archive" | cut -f1)) in $(( $(date +%s) - started )) s; $image is kept for bench_fat32_scan.sh"
cat "$counts"
