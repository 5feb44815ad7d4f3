// One reader per file system for dispatch to call, whichever scan listed the entry: the deep scan's
// references go to the file system's deep-scan reader, everything else to the ordinary reader untouched.
#include <array>
#include <utility>

#include "quillmere/deep.hpp"
#include "quillmere/deep/carve.hpp"
#include "quillmere/exfat/finder.hpp"
#include "quillmere/fat32/finder.hpp"
#include "quillmere/ntfs/finder.hpp"

namespace quillmere::deep {

namespace {

// Finds the deep-scan reader by a linear search of the table, giving null for a file system not in
// it, which with_deep_refs turns into no router at all. The table names the same three file
// systems as finder_maker in extend.cpp; one added only there would have deep entries listed with
// no router to read them.
const FileSystemParser* deep_reader(FileSystem file_system) {
    using Entry = std::pair<FileSystem, const FileSystemParser& (*)()>;
    // Holds functions rather than readers, so only the matching file system's reader is asked for.
    static constexpr std::array READERS{
        Entry{FileSystem::fat32, &fat32::deep_parser},
        Entry{FileSystem::exfat, &exfat::deep_parser},
        Entry{FileSystem::ntfs, &ntfs::deep_parser},
    };
    for (const auto& [word, reader] : READERS) {
        if (word == file_system) {
            return &reader();
        }
    }
    return nullptr;
}

// Picks a reader by the reference's form alone, so entries of both scans can share one list. It
// keeps plain references to the two readers and owns neither, so both must outlive it.
class RoutingParser final : public FileSystemParser {
public:
    RoutingParser(const FileSystemParser& ordinary, const FileSystemParser& deep)
        : ordinary_(ordinary), deep_(deep) {}

    [[nodiscard]] FileSystem file_system() const override { return ordinary_.file_system(); }

    // The ordinary reader makes the geometry even for deep and carved entries: peek_data and
    // read_data pass on what they are given, whichever reader the reference picks.
    [[nodiscard]] std::shared_ptr<const ReaderGeometry> parse_boot(BlockSource& source) const override {
        return ordinary_.parse_boot(source);
    }

    [[nodiscard]] std::shared_ptr<const ReaderGeometry>
    prepare_peeks(BlockSource& source, std::shared_ptr<const ReaderGeometry> geometry) const override {
        return ordinary_.prepare_peeks(source, std::move(geometry));
    }

    // Runs the ordinary scan only; extend_scan joins the deep entries to its result separately.
    [[nodiscard]] ReaderScan scan(BlockSource& source, const ProgressFn& progress,
                                  const CancelFn& cancel) const override {
        return ordinary_.scan(source, progress, cancel);
    }

    [[nodiscard]] std::optional<std::vector<std::byte>> peek_data(BlockSource& source,
                                                                  const ReaderGeometry& geometry,
                                                                  const EntryHandle& entry,
                                                                  std::size_t size) const override {
        return reader_of(entry.ref).peek_data(source, geometry, entry, size);
    }

    [[nodiscard]] std::unique_ptr<ByteChunks> read_data(BlockSource& source,
                                                        std::shared_ptr<const ReaderGeometry> geometry,
                                                        const EntryHandle& entry, ProgressFn progress,
                                                        CancelFn cancel) const override {
        return reader_of(entry.ref).read_data(source, std::move(geometry), entry, std::move(progress),
                                              std::move(cancel));
    }

    [[nodiscard]] std::optional<ReaderScan> locate(BlockSource& source, std::string_view ref) const override {
        return reader_of(ref).locate(source, ref);
    }

    // The returned function holds this router and the source by reference, so both must outlive
    // it. Its two inner lookups start empty and are filled on first use without a lock, so calls
    // must not overlap.
    [[nodiscard]] EntryLookup lookup(BlockSource& source) const override {
        // The ordinary lookup may read what all its lookups share: only made when an ordinary one comes.
        auto ordinary = std::make_shared<EntryLookup>();
        // Carved files' lookups share the allocation map, read once for all of them.
        auto carved = std::make_shared<EntryLookup>();
        return [this, &source, ordinary, carved](std::string_view ref) -> std::optional<ReaderScan> {
            if (is_carve_ref(ref)) {
                // If making the lookup throws, the slot stays empty and the next carved reference
                // tries again.
                if (!*carved) {
                    *carved = carve_parser(file_system()).lookup(source);
                }
                return (*carved)(ref);
            }
            if (is_deep_ref(ref)) {
                // Carved references have already returned, so reader_of gives deep_ here; each
                // such reference is located on its own, with nothing kept between calls.
                return reader_of(ref).locate(source, ref);
            }
            if (!*ordinary) {
                *ordinary = ordinary_.lookup(source);
            }
            return (*ordinary)(ref);
        };
    }

private:
    // The carve test comes first, as in lookup, so a reference that passes both tests goes to the
    // carving reader in either path.
    [[nodiscard]] const FileSystemParser& reader_of(std::string_view ref) const {
        if (is_carve_ref(ref)) {
            return carve_parser(ordinary_.file_system());
        }
        return is_deep_ref(ref) ? deep_ : ordinary_;
    }

    const FileSystemParser& ordinary_;
    const FileSystemParser& deep_;
};

} // namespace

// The caller owns the router but must keep `ordinary` alive as long as it is used.
std::unique_ptr<FileSystemParser> with_deep_refs(FileSystem file_system, const FileSystemParser& ordinary) {
    const FileSystemParser* deep = deep_reader(file_system);
    if (deep == nullptr) {
        return nullptr;
    }
    return std::make_unique<RoutingParser>(ordinary, *deep);
}

} // namespace quillmere::deep
