#!/usr/bin/env python3
"""Deletes files and folders of a FAT32 image the way mtools' mdel and mdeltree do, but in one pass over
the image: byte 0 of the short entry and of its long-name parts becomes 0xE5 (the upper half of the start
cluster is kept), and the cluster chain is cleared in every FAT copy. mdel takes about a second per hundred
files on a volume of two million clusters, which is too slow for the benchmark's 110,000 deletes.

Usage: delete_in_image.py IMAGE < PATHS     (one path per line: "::/Folder 0001/holiday photo 00100.jpg"
                                             deletes a file, "::/Folder 0009" a folder and all it holds)
"""
import struct
import sys

sys.path.insert(0, __import__("os").path.join(__import__("os").path.dirname(__file__), "../tests/fixtures/fat32"))
import fat_image  # noqa: E402


def main():
    image = fat_image.Image(sys.argv[1])
    table = image.fat_table()
    image.fat_table = lambda: table  # read the table once: every folder listing follows a chain in it
    handle = open(image.path, "r+b")
    freed = []

    def free_chain(first):
        for cluster in image.chain(first, table):
            table[cluster] = 0
            freed.append(cluster)

    def mark(offsets):
        for offset in offsets:
            handle.seek(offset)
            handle.write(b"\xe5")

    def delete_tree(folder_first):
        for name, (offset, lfn, entry) in image.listing(folder_first).items():
            if name in (".", ".."):
                continue
            if entry[11] & 0x10:
                delete_tree(fat_image.start_cluster(entry))
            mark(lfn + [offset])
            if fat_image.start_cluster(entry):
                free_chain(fat_image.start_cluster(entry))

    by_folder = {}
    for line in sys.stdin:
        path = line.rstrip("\n").removeprefix("::")
        if path:
            parent, _, name = path.rpartition("/")
            by_folder.setdefault(parent, []).append(name)
    root = image.listing(image.root)
    done = 0
    for parent, names in by_folder.items():
        if parent == "":
            for name in names:
                offset, lfn, entry = root[name]
                delete_tree(fat_image.start_cluster(entry))
                mark(lfn + [offset])
                free_chain(fat_image.start_cluster(entry))
                done += 1
            continue
        folder = fat_image.start_cluster(root[parent.strip("/")][2])
        listing = image.listing(folder)
        for name in names:
            if name not in listing:
                continue  # deleted already (by mdel)
            offset, lfn, entry = listing[name]
            mark(lfn + [offset])
            free_chain(fat_image.start_cluster(entry))
            done += 1
    handle.flush()
    # The whole table at once, into every copy (mtools leaves the top four bits of each entry at 0).
    packed = struct.pack("<%dI" % len(table), *table)
    for copy in range(image.fats):
        handle.seek((image.reserved + copy * image.fat_sectors) * image.bytes_per_sector)
        handle.write(packed)
    handle.close()
    print("deleted %d entries, freed %d clusters" % (done, len(freed)))


if __name__ == "__main__":
    main()
