// The FAT32 reader as scan dispatch sees it.
#include <system_error>

#include "quillmere/fat32/internal.hpp"

namespace quillmere::fat32 {

namespace {

struct ReaderState final : ReaderGeometry {
    Fat32Geometry geometry;
    std::optional<FreeMap> free_map; // for many peeks in a row: read once instead of per candidate
    SettledStarts settled;           // what the scan's file-type test settled, with that free map
};

const ReaderState& state_of(const ReaderGeometry& geometry) {
    const auto* state = dynamic_cast<const ReaderState*>(&geometry);
    if (state == nullptr) {
        throw std::invalid_argument("the FAT32 reader was handed another reader's geometry");
    }
    return *state;
}

const Fat32Geometry& geometry_of(const ReaderGeometry& geometry) {
    return state_of(geometry).geometry;
}

class Fat32Parser final : public FileSystemParser {
public:
    [[nodiscard]] FileSystem file_system() const override { return FileSystem::fat32; }

    [[nodiscard]] std::shared_ptr<const ReaderGeometry> parse_boot(BlockSource& source) const override {
        auto state = std::make_shared<ReaderState>();
        state->geometry = fat32::parse_boot(source);
        return state;
    }

    // Only a volume whose start clusters can be ambiguous looks clusters up by the dozen per entry.
    [[nodiscard]] std::shared_ptr<const ReaderGeometry>
    prepare_peeks(BlockSource& source, std::shared_ptr<const ReaderGeometry> geometry) const override {
        const ReaderState& given = state_of(*geometry);
        if (given.geometry.highest_cluster() <= LOW_WORD_MAX || given.free_map) {
            return geometry;
        }
        auto state = std::make_shared<ReaderState>(given);
        try {
            state->free_map = read_free_map(source, state->geometry);
        } catch (const Fat32Error&) {
            return geometry; // a short table: each peek looks its clusters up itself, as the scan did
        } catch (const std::system_error&) {
            return geometry;
        }
        return state;
    }

    [[nodiscard]] ReaderScan scan(BlockSource& source, const ProgressFn& progress,
                                  const CancelFn& cancel) const override {
        ScanKnowledge learned;
        ReaderScan result = scan_learning(source, progress, cancel, learned);
        // The probe's peeks then read neither the table nor any start candidate again.
        if (learned.free_map) {
            auto state = std::make_shared<ReaderState>();
            state->geometry = learned.geometry;
            state->free_map = std::move(learned.free_map);
            state->settled = std::move(learned.settled);
            result.peeks = std::move(state);
        }
        return result;
    }

    [[nodiscard]] std::optional<std::vector<std::byte>> peek_data(BlockSource& source,
                                                                  const ReaderGeometry& geometry,
                                                                  const EntryHandle& entry,
                                                                  std::size_t size) const override {
        const ReaderState& state = state_of(geometry);
        return fat32::peek_data(source, state.geometry, entry.ref, size,
                                state.free_map ? &*state.free_map : nullptr, &state.settled);
    }

    [[nodiscard]] std::unique_ptr<ByteChunks> read_data(BlockSource& source,
                                                        std::shared_ptr<const ReaderGeometry> geometry,
                                                        const EntryHandle& entry, ProgressFn progress,
                                                        CancelFn cancel) const override {
        return fat32::read_data(source, geometry_of(*geometry), entry.ref, std::move(progress),
                                std::move(cancel));
    }

    [[nodiscard]] std::optional<ReaderScan> locate(BlockSource& source, std::string_view ref) const override {
        return fat32::locate_listed(source, ref);
    }
};

} // namespace

const FileSystemParser& parser() {
    static const Fat32Parser reader;
    return reader;
}

} // namespace quillmere::fat32
