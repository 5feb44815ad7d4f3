#!/bin/sh
# Makes the volume image behind a drive letter of the tests' Wine prefix. The letter itself is linked
# to IMAGE by wine-run.sh from the prefix's drive list, before Wine starts: Wine learns its drive
# letters only when its server starts.
#
#   wine-drive-image.sh PREFIX IMAGE SOURCE
#
# SOURCE is "mkntfs:BYTES" for a fresh empty NTFS volume of that size, or an image file to copy
# (.gz, .xz and .zst are decompressed; a .tar.xz or .tar.gz holds the image as its one member).
# IMAGE is replaced whole, so a reader never sees half of it.
set -eu

if [ $# -ne 3 ]; then
    echo "usage: $0 PREFIX IMAGE SOURCE" >&2
    exit 2
fi
prefix=$1
image=$2
source=$3
here=$(cd "$(dirname "$0")" && pwd)

"$here/../../scripts/wine-run.sh" "$prefix" --prepare

mkdir -p "$(dirname "$image")"
partial="$image.partial.$$"
trap 'rm -f "$partial"' EXIT
case $source in
mkntfs:*)
    mkntfs=$(command -v mkntfs || echo /sbin/mkntfs)
    truncate -s "${source#mkntfs:}" "$partial"
    "$mkntfs" -F -Q -q "$partial" >/dev/null 2>&1 || {
        echo "$0: mkntfs could not format $partial (is ntfs-3g installed?)" >&2
        exit 1
    }
    ;;
*.tar.xz | *.tar.gz) tar -xOf "$source" >"$partial" ;;
*.gz) gzip -dc "$source" >"$partial" ;;
*.xz) xz -dc "$source" >"$partial" ;;
*.zst) zstd -q -dc "$source" >"$partial" ;;
*) cp "$source" "$partial" ;;
esac
mv -f "$partial" "$image"
