#!/usr/bin/env python3
"""Writes the FAT32 benchmark volume directly: an 8 GiB volume (4096-byte clusters, sparse on disk) with
2,000 folders of 100 files each, then half of the files deleted the way mtools' mdel and mdeltree delete.

Going through mcopy and mdel would take hours for this many files, so the volume is laid out here, byte for
byte as the FAT32 format describes it (boot sector with its backup, FSInfo, two FAT copies, folders with
long-name runs and their checksums). The layout follows what mcopy -s makes: the root folder first, then
each folder's own clusters followed by its files' clusters. A delete marks the short entry and its
long-name parts with 0xE5, keeps the upper half of the start cluster (as mtools and cameras do) and clears
the chain in both FAT copies. Every other file of nine folders in ten is deleted, and every tenth folder is
deleted whole with all it holds. fsck.fat -n checks the result, and the counts written beside it are what a
scan must find.

Usage: bench/make_large_fat32.py IMAGE COUNTS_TSV [--folders N] [--files-per-folder N]
"""
import argparse
import struct

SECTOR = 512
SECTORS_PER_CLUSTER = 8
CLUSTER = SECTOR * SECTORS_PER_CLUSTER
ENTRY = 32
RESERVED = 32
FATS = 2
VOLUME_SECTORS = 8 * 1024 * 1024 * 2  # 8 GiB
END = 0x0FFFFFFF
DATE = (44 << 9) | (6 << 5) | 15  # 2024-06-15
TIME = (10 << 11) | (30 << 5)  # 10:30:00


def lfn_checksum(short):
    total = 0
    for byte in short:
        total = (((total & 1) << 7) + (total >> 1) + byte) & 0xFF
    return total


def short_entry(short, attr, first, size):
    data = bytearray(ENTRY)
    data[0:11] = short
    data[11] = attr
    struct.pack_into("<7HI", data, 14, TIME, DATE, DATE, first >> 16, TIME, DATE, first & 0xFFFF, size)
    return data


def long_entries(name, short):
    """The long-name parts of `name`, in disk order (last part first)."""
    units = list(struct.unpack("<%dH" % len(name), name.encode("utf-16-le")))
    if len(units) % 13:
        units += [0] + [0xFFFF] * (12 - len(units) % 13)
    parts = len(units) // 13
    checksum = lfn_checksum(short)
    out = []
    for number in range(parts, 0, -1):
        piece = units[(number - 1) * 13:number * 13]
        data = bytearray(ENTRY)
        data[0] = number | (0x40 if number == parts else 0)
        struct.pack_into("<5H", data, 1, *piece[0:5])
        data[11] = 0x0F
        data[13] = checksum
        struct.pack_into("<6H", data, 14, *piece[5:11])
        struct.pack_into("<2H", data, 28, *piece[11:13])
        out.append(data)
    return out


def named_entries(name, short, attr, first, size, deleted):
    entries = long_entries(name, short) + [short_entry(short, attr, first, size)]
    if deleted:
        for entry in entries:
            entry[0] = 0xE5
    return b"".join(entries)


def geometry():
    """FAT size in sectors and cluster count, as mkfs.fat settles them."""
    fat_sectors = 1
    while True:
        clusters = (VOLUME_SECTORS - RESERVED - FATS * fat_sectors) // SECTORS_PER_CLUSTER
        needed = ((clusters + 2) * 4 + SECTOR - 1) // SECTOR
        if needed <= fat_sectors:
            return fat_sectors, clusters
        fat_sectors = needed


def boot_sectors(fat_sectors, free_count, next_free):
    boot = bytearray(SECTOR)
    boot[0:3] = b"\xEB\x58\x90"
    boot[3:11] = b"mkfs.fat"
    struct.pack_into("<HBHBHHBHHHII", boot, 11, SECTOR, SECTORS_PER_CLUSTER, RESERVED, FATS, 0, 0, 0xF8, 0,
                     32, 64, 0, VOLUME_SECTORS)
    struct.pack_into("<IHHIHH", boot, 36, fat_sectors, 0, 0, 2, 1, 6)
    boot[64] = 0x80
    boot[66] = 0x29
    struct.pack_into("<I", boot, 67, 0x51C0FFEE)
    boot[71:82] = b"BENCH      "
    boot[82:90] = b"FAT32   "
    boot[510:512] = b"\x55\xAA"
    info = bytearray(SECTOR)
    struct.pack_into("<I", info, 0, 0x41615252)
    struct.pack_into("<III", info, 484, 0x61417272, free_count, next_free)
    struct.pack_into("<I", info, 508, 0xAA550000)
    third = bytearray(SECTOR)
    third[510:512] = b"\x55\xAA"
    return bytes(boot) + bytes(info) + bytes(third)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("image")
    parser.add_argument("counts")
    parser.add_argument("--folders", type=int, default=2000)
    parser.add_argument("--files-per-folder", type=int, default=100)
    args = parser.parse_args()
    folders, per_folder = args.folders, args.files_per_folder

    fat_sectors, cluster_count = geometry()
    data_start = (RESERVED + FATS * fat_sectors) * SECTOR
    fat = bytearray((cluster_count + 2) * 4)
    struct.pack_into("<II", fat, 0, 0x0FFFFFF8, END)

    def offset(cluster):
        return data_start + (cluster - 2) * CLUSTER

    used = [0]

    def chain(first, count):
        used[0] += count
        for cluster in range(first, first + count):
            struct.pack_into("<I", fat, cluster * 4, cluster + 1 if cluster + 1 < first + count else END)

    def entries_clusters(count):
        return max(1, (count * ENTRY + CLUSTER - 1) // CLUSTER)

    def file_name(number):
        return "holiday photo %05d.jpg" % number

    root_first = 2
    root_clusters = entries_clusters(1 + folders * (len(long_entries("Folder 0000", b"F" * 11)) + 1))
    chain(root_first, root_clusters)
    next_free = root_first + root_clusters
    root = bytearray(short_entry(b"BENCH      ", 0x08, 0, 0))
    deleted_files = deleted_folders = live_files = 0
    with open(args.image, "wb") as image:
        image.truncate(VOLUME_SECTORS * SECTOR)
        for folder in range(folders):
            whole = folder % 10 == 9
            slots = 2 + per_folder * (len(long_entries(file_name(0), b"F" * 11)) + 1)
            folder_clusters = entries_clusters(slots + 1)  # room for the end mark
            folder_first = next_free
            next_free += folder_clusters
            if not whole:
                chain(folder_first, folder_clusters)
            short = b"FOLD%04d   " % folder
            root += named_entries("Folder %04d" % folder, short, 0x10, folder_first, 0, whole)
            entries = bytearray(short_entry(b".          ", 0x10, folder_first, 0))
            entries += short_entry(b"..         ", 0x10, 0, 0)
            for index in range(per_folder):
                number = folder * per_folder + index
                first = next_free
                next_free += 1
                content = b"\xff\xd8\xff\xe0" + bytes([(folder + index) % 251]) * 300
                deleted = whole or index % 2 == 0
                if not deleted:
                    chain(first, 1)
                entries += named_entries(file_name(number), b"HP%06dJPG" % number, 0x20, first,
                                         len(content), deleted)
                image.seek(offset(first))
                image.write(content)
                deleted_files += deleted
                live_files += not deleted
            deleted_folders += whole
            image.seek(offset(folder_first))
            image.write(entries)
        image.seek(offset(root_first))
        image.write(root)
        free_count = cluster_count - used[0]
        for copy in range(FATS):
            image.seek((RESERVED + copy * fat_sectors) * SECTOR)
            image.write(fat)
        boot = boot_sectors(fat_sectors, free_count, next_free)
        image.seek(0)
        image.write(boot)
        image.seek(6 * SECTOR)
        image.write(boot)

    with open(args.counts, "w") as counts:
        counts.write("folders\tfiles\tdeleted_files\tdeleted_folders\n")
        counts.write("%d\t%d\t%d\t%d\n" % (folders, live_files + deleted_files, deleted_files, deleted_folders))


if __name__ == "__main__":
    main()
