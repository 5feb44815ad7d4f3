#!/usr/bin/env python3
"""Fills a mounted NTFS volume with many small files in a few thousand folders, then deletes about half.

Runs as one long-lived process: starting a process per file would make the benchmark input take hours.
Prints a summary line of tab-separated counts that make_large_ntfs.sh keeps beside the image.
"""
import argparse
import os
import sys

# Every NONRESIDENT_EVERY-th file is larger than a record can hold, so that the scan also has data runs
# to grade against $Bitmap; the others stay inside their records.
NONRESIDENT_EVERY = 50
NONRESIDENT_BYTES = 8192
RESIDENT_BYTES = 48
# Every FOLDER_DELETE_EVERY-th folder is deleted whole, so that the scan rebuilds paths through deleted folders.
FOLDER_DELETE_EVERY = 10


def content(number, size):
    """Patterned bytes: cheap to make, and compress well."""
    stamp = b"file %09d " % number
    return (stamp * (size // len(stamp) + 1))[:size]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("root", help="mount point of the empty NTFS volume")
    parser.add_argument("--folders", type=int, required=True)
    parser.add_argument("--files-per-folder", type=int, required=True)
    args = parser.parse_args()

    created_files = 0
    for folder in range(args.folders):
        folder_path = os.path.join(args.root, "set%05d" % folder)
        os.mkdir(folder_path)
        for index in range(args.files_per_folder):
            number = folder * args.files_per_folder + index
            size = NONRESIDENT_BYTES if number % NONRESIDENT_EVERY == 0 else RESIDENT_BYTES
            with open(os.path.join(folder_path, "item%06d.dat" % index), "wb") as handle:
                handle.write(content(number, size))
            created_files += 1
        if folder % 100 == 99:
            print("created %d folders, %d files" % (folder + 1, created_files), file=sys.stderr, flush=True)

    deleted_files = 0
    deleted_folders = 0
    for folder in range(args.folders):
        folder_path = os.path.join(args.root, "set%05d" % folder)
        whole = folder % FOLDER_DELETE_EVERY == FOLDER_DELETE_EVERY - 1
        for index in range(args.files_per_folder):
            if whole or index % 2 == 0:
                os.unlink(os.path.join(folder_path, "item%06d.dat" % index))
                deleted_files += 1
        if whole:
            os.rmdir(folder_path)
            deleted_folders += 1
        if folder % 100 == 99:
            print("deleted in %d folders" % (folder + 1), file=sys.stderr, flush=True)

    print("folders\tfiles\tdeleted_files\tdeleted_folders")
    print("%d\t%d\t%d\t%d" % (args.folders, created_files, deleted_files, deleted_folders))


if __name__ == "__main__":
    main()
