#!/usr/bin/env python3
"""Writes the exFAT benchmark volume directly: 200,000 files in 2,000 folders, half of them deleted.

Going through exfat-fuse would take hours for this many files, so the volume is laid out here, byte for
byte as the exFAT format describes it (boot region with its checksum, FAT, allocation bitmap, up-case
table, folders with checksummed entry sets and name hashes). fsck.exfat (exfatprogs) checks the result,
and the counts written beside it are what a scan must find.

Usage: bench/make_large_exfat.py IMAGE COUNTS_TSV [--folders N] [--files-per-folder N]
"""
import argparse
import struct

SECTOR = 512
CLUSTER = 4096
ENTRY = 32
FAT_START_SECTOR = 128


def rotate_add16(total, byte):
    return ((((total & 1) << 15) | (total >> 1)) + byte) & 0xFFFF


def rotate_add32(total, byte):
    return ((((total & 1) << 31) | (total >> 1)) + byte) & 0xFFFFFFFF


def upcase(unit):
    return unit - 32 if 0x61 <= unit <= 0x7A else unit


def name_hash(name):
    total = 0
    for unit in struct.unpack("<%dH" % len(name), name.encode("utf-16-le")):
        value = upcase(unit)
        total = rotate_add16(total, value & 0xFF)
        total = rotate_add16(total, value >> 8)
    return total


def entry_set(name, is_dir, first_cluster, size, deleted, stamp):
    units = name.encode("utf-16-le")
    names = (len(name) + 14) // 15
    data = bytearray((2 + names) * ENTRY)
    data[0] = 0x85
    data[1] = 1 + names
    struct.pack_into("<H", data, 4, 0x10 if is_dir else 0x20)
    struct.pack_into("<III", data, 8, stamp, stamp, stamp)
    data[21] = 0
    data[22:25] = b"\x80\x80\x80"  # UTC offsets valid, +0
    data[32] = 0xC0
    data[33] = 0x03  # allocation possible, no FAT chain
    data[35] = len(name)
    struct.pack_into("<H", data, 36, name_hash(name))
    struct.pack_into("<Q", data, 40, size)
    struct.pack_into("<IQ", data, 52, first_cluster, size)
    for i in range(names):
        at = (2 + i) * ENTRY
        data[at] = 0xC1
        piece = units[30 * i:30 * (i + 1)]
        data[at + 2:at + 2 + len(piece)] = piece
    total = 0
    for i, byte in enumerate(data):
        if i not in (2, 3):
            total = rotate_add16(total, byte)
    struct.pack_into("<H", data, 2, total)
    if deleted:
        for at in range(0, len(data), ENTRY):
            data[at] &= 0x7F
    return bytes(data)


def upcase_table():
    table = b"".join(struct.pack("<H", upcase(unit)) for unit in range(128))
    total = 0
    for byte in table:
        total = rotate_add32(total, byte)
    return table, total


def boot_region(volume_sectors, fat_sectors, heap_sector, cluster_count, root_cluster, percent):
    boot = bytearray(SECTOR)
    boot[0:3] = b"\xEB\x76\x90"
    boot[3:11] = b"EXFAT   "
    struct.pack_into("<QQIIIII", boot, 64, 0, volume_sectors, FAT_START_SECTOR, fat_sectors, heap_sector,
                     cluster_count, root_cluster)
    struct.pack_into("<IHH", boot, 100, 0x51C0B3E5, 0x0100, 0)
    boot[108] = 9
    boot[109] = 3
    boot[110] = 1
    boot[111] = 0x80
    boot[112] = percent
    boot[510:512] = b"\x55\xAA"
    sectors = [bytes(boot)]
    for _ in range(8):  # extended boot sectors
        sectors.append(bytes(SECTOR - 4) + b"\x00\x00\x55\xAA")
    sectors += [bytes(SECTOR), bytes(SECTOR)]  # OEM parameters, reserved
    total = 0
    for index, sector in enumerate(sectors):
        for offset, byte in enumerate(sector):
            if index == 0 and offset in (106, 107, 112):
                continue
            total = rotate_add32(total, byte)
    sectors.append(struct.pack("<I", total) * (SECTOR // 4))
    return b"".join(sectors)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("image")
    parser.add_argument("counts")
    parser.add_argument("--folders", type=int, default=2000)
    parser.add_argument("--files-per-folder", type=int, default=100)
    args = parser.parse_args()

    stamp = (44 << 25) | (6 << 21) | (15 << 16) | (10 << 11) | (30 << 5)  # 2024-06-15 10:30:00
    folders = args.folders
    per_folder = args.files_per_folder
    def file_name(folder, number):
        return "IMG_%04d_%02d.JPG" % (folder, number) if number < 100 else "IMG_%04d_%d.JPG" % (folder, number)

    def set_size(name):
        return (2 + (len(name) + 14) // 15) * ENTRY

    folder_bytes = max(sum(set_size(file_name(f, n)) for n in range(per_folder)) for f in range(folders))
    folder_clusters = (folder_bytes + CLUSTER) // CLUSTER  # room for the end mark
    root_bytes = 3 * ENTRY + folders * set_size("Folder 0000") + ENTRY
    root_clusters = (root_bytes + CLUSTER - 1) // CLUSTER
    file_clusters = [1 + (n % 3 == 0) for n in range(per_folder)]  # 1 or 2 clusters each
    data_clusters = folders * (folder_clusters + sum(file_clusters))
    cluster_count = 64 + root_clusters + data_clusters
    bitmap_bytes = (cluster_count + 7) // 8
    bitmap_clusters = (bitmap_bytes + CLUSTER - 1) // CLUSTER
    cluster_count += bitmap_clusters
    bitmap_bytes = (cluster_count + 7) // 8
    fat_sectors = ((cluster_count + 2) * 4 + SECTOR - 1) // SECTOR
    heap_sector = (FAT_START_SECTOR + fat_sectors + 7) // 8 * 8
    volume_sectors = heap_sector + cluster_count * (CLUSTER // SECTOR)

    def offset(cluster):
        return heap_sector * SECTOR + (cluster - 2) * CLUSTER

    fat = bytearray((cluster_count + 2) * 4)
    struct.pack_into("<II", fat, 0, 0xFFFFFFF8, 0xFFFFFFFF)
    bitmap = bytearray(bitmap_bytes)

    def allocate(first, count, chain, used=True):
        for cluster in range(first, first + count):
            if used:
                bitmap[(cluster - 2) // 8] |= 1 << ((cluster - 2) % 8)
            if chain:
                following = cluster + 1 if cluster + 1 < first + count else 0xFFFFFFFF
                struct.pack_into("<I", fat, cluster * 4, following)

    bitmap_first = 2
    allocate(bitmap_first, bitmap_clusters, True)
    upcase_cluster = bitmap_first + bitmap_clusters
    allocate(upcase_cluster, 1, True)
    root = upcase_cluster + 1
    allocate(root, root_clusters, True)
    next_free = root + root_clusters

    table, table_sum = upcase_table()
    root_entries = bytearray()
    root_entries += bytes([0x83]) + bytes(31)  # empty volume label
    bitmap_entry = bytearray(ENTRY)
    bitmap_entry[0] = 0x81
    struct.pack_into("<IQ", bitmap_entry, 20, bitmap_first, bitmap_bytes)
    upcase_entry = bytearray(ENTRY)
    upcase_entry[0] = 0x82
    struct.pack_into("<I", upcase_entry, 4, table_sum)
    struct.pack_into("<IQ", upcase_entry, 20, upcase_cluster, len(table))
    root_entries += bitmap_entry + upcase_entry

    deleted_files = 0
    live_files = 0
    with open(args.image, "wb") as image:
        image.truncate(volume_sectors * SECTOR)
        for folder in range(folders):
            folder_first = next_free
            next_free += folder_clusters
            allocate(folder_first, folder_clusters, False)
            name = "Folder %04d" % folder
            root_entries += entry_set(name, True, folder_first, folder_clusters * CLUSTER, False, stamp)
            entries = bytearray()
            for number in range(per_folder):
                count = file_clusters[number]
                first = next_free
                next_free += count
                size = count * CLUSTER - 100 - number
                deleted = number % 2 == 1
                allocate(first, count, False, used=not deleted)
                entries += entry_set(file_name(folder, number), False, first, size, deleted, stamp)
                image.seek(offset(first))
                image.write(b"%s %d %d\n" % (b"JPEG", folder, number))
                deleted_files += deleted
                live_files += not deleted
            image.seek(offset(folder_first))
            image.write(entries)
        image.seek(offset(root))
        image.write(root_entries)
        image.seek(offset(upcase_cluster))
        image.write(table)
        image.seek(offset(bitmap_first))
        image.write(bitmap)
        image.seek(FAT_START_SECTOR * SECTOR)
        image.write(fat)
        used = sum(bin(byte).count("1") for byte in bitmap)
        region = boot_region(volume_sectors, fat_sectors, heap_sector, cluster_count, root,
                             used * 100 // cluster_count)
        image.seek(0)
        image.write(region)
        image.seek(12 * SECTOR)
        image.write(region)

    with open(args.counts, "w") as counts:
        counts.write("folders\tlive_files\tdeleted_files\tdeleted_folders\n")
        counts.write("%d\t%d\t%d\t0\n" % (folders, live_files, deleted_files))


if __name__ == "__main__":
    main()
