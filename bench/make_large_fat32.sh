#!/usr/bin/env bash
# Makes the large FAT32 benchmark image: an 8 GiB volume (sparse file, 4096-byte clusters) with 2,000
# folders of 100 files each, made by mkfs.fat and filled by one `mcopy -s` of a prepared tree (about half
# an hour); then every other file of nine folders in ten, and every tenth folder whole, are deleted the way
# mdel and mdeltree delete (delete_in_image.py: mdel itself needs about a second per hundred files here).
# The image is kept compressed as bench/work/large_fat32.img.tar.xz (sparse tar) with a counts file beside
# it; a second run finds them and does nothing.
#
# Needs mkfs.fat (dosfstools), mtools, GNU tar, xz and python3; no root and no mount.
#
# Usage: bench/make_large_fat32.sh [--force]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
work="$here/work"
name=large_fat32
archive="$work/$name.img.tar.xz"
counts="$work/$name.counts.tsv"

FOLDERS=2000
FILES_PER_FOLDER=100
SECTORS=$((8 * 1024 * 1024 * 2)) # 8 GiB in 512-byte sectors

if [[ "${1:-}" != "--force" && -s "$archive" && -s "$counts" ]]; then
    echo "$archive exists; nothing to do (--force makes it again)"
    exit 0
fi
for tool in mkfs.fat mcopy xz tar python3; do
    command -v "$tool" >/dev/null || { echo "make_large_fat32.sh: $tool is missing (apt-get install dosfstools mtools xz-utils python3)" >&2; exit 1; }
done

mkdir -p "$work"
image="$work/$name.img"
tree=$(mktemp -d /tmp/large-fat32-tree.XXXXXX)
trap 'rm -rf "$tree"' EXIT
rm -f "$image" "$archive" "$counts"
export MTOOLS_SKIP_CHECK=1 LANG=C.UTF-8 LC_ALL=C.UTF-8

started=$(date +%s)
truncate -s $((SECTORS * 512)) "$image"
mkfs.fat -F 32 -S 512 -s 8 -n BENCH -i 51C0FFEE --invariant "$image" >/dev/null
python3 - "$tree" "$FOLDERS" "$FILES_PER_FOLDER" <<'PY'
import os, sys
tree, folders, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for f in range(folders):
    folder = os.path.join(tree, "Folder %04d" % f)
    os.mkdir(folder)
    for i in range(files):
        with open(os.path.join(folder, "holiday photo %05d.jpg" % (f * files + i)), "wb") as handle:
            handle.write(b"\xff\xd8\xff\xe0" + bytes([(f + i) % 251]) * 300)
PY
mcopy -s -i "$image" "$tree"/* ::/
echo "filled in $(( $(date +%s) - started )) s"

# Every other file of each folder but every tenth, then every tenth folder whole.
python3 - "$FOLDERS" "$FILES_PER_FOLDER" >"$tree/deletes.txt" <<'PY'
import sys
folders, files = int(sys.argv[1]), int(sys.argv[2])
for f in range(folders):
    if f % 10 == 9:
        continue
    for i in range(0, files, 2):
        print("::/Folder %04d/holiday photo %05d.jpg" % (f, f * files + i))
for f in range(9, folders, 10):
    print("::/Folder %04d" % f)
PY
python3 "$here/delete_in_image.py" "$image" <"$tree/deletes.txt"
echo "deleted in $(( $(date +%s) - started )) s"

deleted_files=$(( FOLDERS * 9 / 10 * FILES_PER_FOLDER / 2 + (FOLDERS / 10) * FILES_PER_FOLDER ))
printf 'folders\tfiles\tdeleted_files\tdeleted_folders\n%d\t%d\t%d\t%d\n' "$FOLDERS" \
    $((FOLDERS * FILES_PER_FOLDER)) "$deleted_files" $((FOLDERS / 10)) >"$counts.part"
tar --sparse -C "$work" -cf - "$name.img" | xz -1 --threads=2 >"$archive"
mv "$counts.part" "$counts"
echo "made $archive ($(du -h "$archive" | cut -f1)); $image is kept for bench_fat32_scan.sh"
cat "$counts"
