#!/usr/bin/env bash
# Makes the recovery benchmark's input once: a 640 MiB NTFS volume holding six deleted files of random
# bytes (96 MiB each, 576 MiB in all), with their SHA-256 beside it. Random bytes, so that a copy that
# reads zeros or the wrong clusters shows. Keeps bench/work/recover_ntfs.img (a sparse file) and
# bench/work/recover_ntfs.sha256; a second run does nothing. Needs root, FUSE, mkntfs and ntfs-3g.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
work="$here/work"
image="$work/recover_ntfs.img"
sums="$work/recover_ntfs.sha256"
files=6
mib_each=96

if [[ -s "$image" && -s "$sums" ]]; then
    exit 0
fi
[[ $(id -u) -eq 0 ]] || { echo "make_recover_ntfs.sh: needs root to mount through ntfs-3g" >&2; exit 1; }
mkdir -p "$work"
partial="$image.partial"
mount_point=$(mktemp -d /tmp/quillmere-recover-bench.XXXXXX)
cleanup() {
    mountpoint -q "$mount_point" && umount "$mount_point"
    rmdir "$mount_point"
    rm -f "$partial"
}
trap cleanup EXIT

truncate -s 640M "$partial"
mkntfs --fast --force --quiet --label RecoverBench "$partial" 2>/dev/null
ntfs-3g "$partial" "$mount_point"
: >"$sums.partial"
for i in $(seq 1 "$files"); do
    name="movie$i.bin"
    head -c "$((mib_each << 20))" /dev/urandom >"$mount_point/$name"
    (cd "$mount_point" && sha256sum "$name") >>"$sums.partial"
done
sync
rm "$mount_point"/movie*.bin
umount "$mount_point"
mv "$partial" "$image"
mv "$sums.partial" "$sums"
echo "made $image: $files deleted files of $mib_each MiB"
