#!/usr/bin/env python3
"""Makes the carving benchmark image: a FAT32 card formatted by mkfs.fat whose free clusters hold the
photos of the card's earlier life, each written at a cluster boundary right after the previous one, as a
camera writes them. The photos are made by cjpeg from generated pictures of a few sizes (about 60 KB to
1.5 MB); the volume has no metadata for any of them, so every one is found by carving alone.

Usage: make_carve_card.py IMAGE SIZE_MIB
Needs mkfs.fat (dosfstools) and cjpeg (libjpeg-turbo-progs)."""
import random
import struct
import subprocess
import sys

CLUSTER_BYTES = 32768
# Picture sizes (width, height): a spread like a card's thumbnails, phone shots and camera photos.
SIZES = [(640, 480), (1024, 768), (1600, 1200), (2048, 1536)]


def picture(width, height, seed):
    # Smooth gradients with noise: compresses like a photo, not like flat colour or pure noise.
    rng = random.Random(seed)
    noise = bytes(rng.randrange(48) for _ in range(4096))
    rows = bytearray()
    for y in range(height):
        base = bytes((((x * 255) // width + y // 3) % 256) for x in range(width))
        row = bytearray(width * 3)
        row[0::3] = base
        row[1::3] = bytes(((b + y) % 256) for b in base)
        row[2::3] = bytes(((b ^ (y & 0xFF))) for b in base)
        start = (y * 97) % 2048
        for x in range(0, width * 3, 2048):
            chunk = noise[start:start + min(2048, width * 3 - x)]
            for index, value in enumerate(chunk):
                row[x + index] = (row[x + index] + value) % 256
        rows += row
    return bytes(rows)


def jpeg(width, height, seed, quality):
    ppm = b"P6\n%d %d\n255\n" % (width, height) + picture(width, height, seed)
    return subprocess.run(["cjpeg", "-quality", str(quality)], input=ppm, check=True,
                          capture_output=True).stdout


def data_area(image):
    with open(image, "rb") as volume:
        boot = volume.read(512)
    sector, per_cluster, reserved, fats = struct.unpack_from("<HBHB", boot, 11)
    fat_sectors = struct.unpack_from("<I", boot, 36)[0]
    total = struct.unpack_from("<I", boot, 32)[0]
    return (reserved + fats * fat_sectors) * sector, sector * per_cluster, total * sector


def main():
    image, size_mib = sys.argv[1], int(sys.argv[2])
    subprocess.run(["rm", "-f", image], check=True)
    subprocess.run(["mkfs.fat", "-F", "32", "-S", "512", "-s", str(CLUSTER_BYTES // 512), "-C", image,
                    str(size_mib * 1024)], check=True, capture_output=True)
    first, cluster, end = data_area(image)
    assert cluster == CLUSTER_BYTES
    photos = [jpeg(width, height, seed, quality)
              for seed, (width, height) in enumerate(SIZES) for quality in (75, 92)]
    rng = random.Random(7)
    # The first clusters stay free of photos: the root folder lives there.
    at = first + 4 * cluster
    count = written = 0
    with open(image, "r+b") as volume:
        while True:
            photo = rng.choice(photos)
            if at + len(photo) > end:
                break
            volume.seek(at)
            volume.write(photo)
            count += 1
            written += len(photo)
            at += (len(photo) + cluster - 1) // cluster * cluster
    print("%s: %d photos, %d bytes of them, %d-byte clusters" % (image, count, written, cluster))


if __name__ == "__main__":
    main()
