// The reader table: one line per file system that has a reader.
#include <array>
#include <utility>

#include "quillmere/exfat.hpp"
#include "quillmere/fat32.hpp"
#include "quillmere/ntfs.hpp"
#include "quillmere/scan/readers.hpp"

namespace quillmere {

const FileSystemParser* registered_reader(FileSystem file_system) {
    using Entry = std::pair<FileSystem, const FileSystemParser& (*)()>;
    static constexpr std::array READERS{
        Entry{FileSystem::ntfs, &ntfs::parser},
        Entry{FileSystem::fat32, &fat32::parser},
        Entry{FileSystem::exfat, &exfat::parser},
    };
    for (const auto& [word, reader] : READERS) {
        if (word == file_system) {
            return &reader();
        }
    }
    return nullptr;
}

} // namespace quillmere
