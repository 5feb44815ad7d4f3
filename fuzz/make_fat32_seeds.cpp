// Writes small FAT32 volumes to start the fuzzer from: 512-byte clusters, long names, a deleted folder
// that spans two clusters, a Windows-style delete and a damaged chain.
#include <fstream>
#include <string>

#include "support/fat32_builder.hpp"

using namespace quillmere;
using namespace quillmere::fat32;
using namespace quillmere::fat32::testkit;

namespace {

// Binary mode keeps the image's bytes as they are; the folder must already exist.
void write(const std::string& path, const Bytes& image) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
}

// The pattern repeats every 251 bytes, which does not divide 512, so the clusters of a file
// differ: with seed 1 the first cluster starts with 1 and the second with 71.
Bytes content(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::byte>((i * 7 + seed) % 251);
    }
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : ".";

    Fat32Builder tree({.clusters = 64, .reserved_sectors = 1});
    const auto docs = tree.make_dir(2, "DOCS~1", u"Documents");
    // 700 bytes take two clusters, so recovery has to find more than the first.
    tree.remove(tree.add_file(docs.first_cluster, "LETTER~1TXT", content(700, 1), u"Letter to Anna.txt"));
    tree.add_file(docs.first_cluster, "KEEP    TXT", content(100, 2));
    const auto album = tree.make_dir(2, "ALBUM");
    // Two digits and three blanks fill the eight-character name field: "IMG10   JPG" is the eleven
    // characters of a short name.
    for (int i = 0; i < 10; ++i) {
        tree.remove(tree.add_file(album.first_cluster, "IMG" + std::to_string(10 + i) + "   JPG",
                                  content(300, static_cast<std::uint8_t>(i)), u"",
                                  40 + static_cast<std::uint64_t>(i)));
    }
    // Removed after its files, so these are deleted entries inside a deleted folder.
    tree.remove(album);
    tree.remove(tree.add_file(2, "EMPTY   TXT", {}));
    write(folder + "/seed-tree", tree.image());

    Fat32Builder damaged({.clusters = 64, .reserved_sectors = 1});
    const auto loop = damaged.make_dir(2, "LOOP");
    // The folder lists itself as its own subfolder, a loop in the tree.
    damaged.append_raw(loop.first_cluster, short_entry("SELF", ATTR_DIRECTORY, loop.first_cluster, 0));
    damaged.remove(damaged.add_file(loop.first_cluster, "BIG     BIN", content(2000, 3)));
    // The folder's cluster names itself as the next one, a second loop, this time in the chain.
    damaged.set_fat(loop.first_cluster, static_cast<std::uint32_t>(loop.first_cluster));
    damaged.remove(damaged.add_file(2, "WINDOWS JPG", content(600, 4)), true);
    write(folder + "/seed-damaged", damaged.image());
    return 0;
}
