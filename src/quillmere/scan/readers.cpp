// The reader table: one line per file system that has a reader. One whose file system has a deep-scan
// reader is handed out as it also reads the deep scan's references.
#include <array>
#include <memory>
#include <utility>

#include "quillmere/deep.hpp"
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
    static const std::array ROUTED{
        deep::with_deep_refs(READERS[0].first, READERS[0].second()),
        deep::with_deep_refs(READERS[1].first, READERS[1].second()),
        deep::with_deep_refs(READERS[2].first, READERS[2].second()),
    };
    for (std::size_t at = 0; at < READERS.size(); ++at) {
        if (READERS[at].first == file_system) {
            return ROUTED[at] ? ROUTED[at].get() : &READERS[at].second();
        }
    }
    return nullptr;
}

} // namespace quillmere
