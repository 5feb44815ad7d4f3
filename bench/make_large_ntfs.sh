#!/usr/bin/env bash
# Makes the large NTFS benchmark image: about 1,000,000 MFT records, a little over half of them deleted
# files, in a few thousand folders (a tenth of the folders deleted whole).
#
# The volume is made with mkntfs in a sparse file, filled through ntfs-3g (FUSE) by one Python process,
# and kept compressed as bench/work/large_ntfs.img.xz with a counts file beside it. A second run finds
# the archive and does nothing. Needs root, /dev/fuse, mkntfs, ntfs-3g and xz; takes several minutes.
#
# Usage: bench/make_large_ntfs.sh [--force]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
work="$here/work"
name=large_ntfs
archive="$work/$name.img.xz"
counts="$work/$name.counts.tsv"

# 2,500 folders of 399 files: 997,500 files + 2,500 folders + the 64 records NTFS keeps for itself.
FOLDERS=2500
FILES_PER_FOLDER=399
VOLUME_BYTES=$((4 * 1024 * 1024 * 1024))
CLUSTER_BYTES=4096

if [[ "${1:-}" != "--force" && -s "$archive" && -s "$counts" ]]; then
    echo "$archive exists; nothing to do (--force makes it again)"
    exit 0
fi

for tool in mkntfs ntfs-3g xz python3; do
    command -v "$tool" >/dev/null || { echo "make_large_ntfs.sh: $tool is missing (apt-get install ntfs-3g xz-utils python3)" >&2; exit 1; }
done

mkdir -p "$work"
image="$work/$name.img"
mnt="$work/mnt"
mkdir -p "$mnt"
rm -f "$image" "$archive" "$counts"

fuse_pid=""
cleanup() {
    if mountpoint -q "$mnt"; then umount "$mnt" || true; fi
    if [[ -n "$fuse_pid" ]]; then wait "$fuse_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

truncate -s "$VOLUME_BYTES" "$image"
mkntfs --force --quick --cluster-size "$CLUSTER_BYTES" --label bench "$image" >/dev/null 2>&1

# ntfs-3g in the foreground of a background job, so that its exit (every write flushed) can be awaited.
ntfs-3g -o no_detach "$image" "$mnt" &
fuse_pid=$!
for _ in $(seq 100); do mountpoint -q "$mnt" && break; sleep 0.1; done
mountpoint -q "$mnt" || { echo "make_large_ntfs.sh: ntfs-3g did not mount $image" >&2; exit 1; }

started=$(date +%s)
python3 "$here/populate_ntfs.py" "$mnt" --folders "$FOLDERS" --files-per-folder "$FILES_PER_FOLDER" >"$counts.part"
umount "$mnt"
wait "$fuse_pid"
fuse_pid=""
echo "filled in $(( $(date +%s) - started )) s"

xz --threads=2 -1 --keep --force "$image"
mv "$counts.part" "$counts"
echo "made $archive ($(du -h "$archive" | cut -f1)); $image is kept for bench_scan.sh"
cat "$counts"
