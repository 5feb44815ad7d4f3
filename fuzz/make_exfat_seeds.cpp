// Writes small exFAT volumes to start the fuzzer from: 512-byte clusters, a folder tree and deleted files
// of every kind the reader tells apart.
#include <fstream>
#include <iostream>
#include <string>

#include "support/exfat_builder.hpp"

using namespace quillmere;
using namespace quillmere::exfat;
using namespace quillmere::exfat::testkit;

namespace {

// The folder must already exist, as the stream does not create it; the temporary closes the file
// when the statement ends.
void write(const std::string& path, const Bytes& image) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
}

// Shifts of 9 and 0 give 512-byte sectors and one sector to a cluster; exFAT numbers the 40
// clusters from 2 to 41.
VolumeBuilder small_volume() {
    return VolumeBuilder(Layout{.sector_shift = 9, .cluster_shift = 0, .cluster_count = 40});
}

} // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : ".";
    VolumeBuilder tree = small_volume();
    const std::uint32_t root = tree.root();
    tree.add_set(root, {.name = u"docs", .is_dir = true, .first_cluster = 10, .size = 1024});
    tree.set_used(10, 2);
    tree.add_set(10, {.name = u"a.txt", .deleted = true, .first_cluster = 20, .size = 700});
    // 1500 bytes need three clusters, chained as 22, 25, 26. The live file at 24 lies between
    // them, so reading on from 22 without the chain would pick up foreign data.
    tree.add_set(
        10, {.name = u"frag.bin", .deleted = true, .first_cluster = 22, .size = 1500, .no_fat_chain = false});
    tree.chain({22, 25, 26});
    // The next file's entries lie in this deleted folder's cluster, so they are reached only by
    // walking into it.
    tree.add_set(10, {.name = u"old", .is_dir = true, .deleted = true, .first_cluster = 30, .size = 512});
    tree.add_set(30, {.name = u"\u65e5\u672c.txt", .deleted = true, .first_cluster = 31, .size = 100});
    tree.add_set(root, {.name = u"live.bin", .first_cluster = 24, .size = 512});
    tree.set_used(24);
    tree.write_clusters(20, Bytes(700, std::byte{0x5A}));
    write(folder + "/seed-tree", tree.image());

    VolumeBuilder damaged = small_volume();
    // The 30-character name takes two name entries of 15, making a set of four. Keeping three
    // leaves the name as "a long name cut" and the set incomplete.
    Bytes cut = set_entries(
        {.name = u"a long name cut short by reuse", .deleted = true, .first_cluster = 12, .size = 900});
    cut.resize(3 * ENTRY_SIZE);
    damaged.add_raw(damaged.root(), cut);
    // The folder's first cluster is the root's own, so a walk has to notice that it has been there
    // already.
    damaged.add_set(damaged.root(),
                    {.name = u"loop", .is_dir = true, .first_cluster = damaged.root(), .size = 512});
    // The chain runs 12, 13, 12 and has no end, under a file of 900 bytes that needs two clusters.
    damaged.set_fat(12, 13);
    damaged.set_fat(13, 12);
    write(folder + "/seed-damaged", damaged.image());

    // As a quick format leaves a volume: the root names nothing, the old folders lie in free clusters.
    VolumeBuilder lost = small_volume();
    lost.add_set(10, {.name = u"photos", .is_dir = true, .first_cluster = 11, .size = 512});
    lost.add_set(10, {.name = u"in use.txt", .first_cluster = 20, .size = 700});
    lost.add_set(10, {.name = u"gone.txt", .deleted = true, .first_cluster = 24, .size = 300});
    // No chain is laid for this file though its entry asks for one; parts.bin below keeps its
    // chain of 30, 33, 34.
    lost.add_set(11, {.name = u"trip.jpg", .first_cluster = 25, .size = 1500, .no_fat_chain = false});
    lost.add_set(11, {.name = u"parts.bin", .first_cluster = 30, .size = 1200, .no_fat_chain = false});
    lost.chain({30, 33, 34});
    lost.write_clusters(20, Bytes(700, std::byte{0x5A}));
    write(folder + "/seed-lost-folders", lost.image());
    std::cout << "wrote seeds to " << folder << "\n";
    return 0;
}
