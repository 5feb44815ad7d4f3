// The NTFS reader as scan dispatch sees it.
#include "quillmere/ntfs/internal.hpp"

namespace quillmere::ntfs {

namespace {

// What dispatch holds between calls: the boot-sector geometry and, once the probe has asked for it, the
// table's location, so that many peeks do not each read record 0 again.
struct ReaderState final : ReaderGeometry {
    NtfsGeometry geometry;
    // Empty until prepare_peeks fills it. Both data methods accept that: peek_data then passes a
    // null table pointer, read_data the empty optional.
    std::optional<MftInfo> mft;
};

// The result refers into the caller's object, so it must not outlive that geometry. A geometry of
// another type ends in std::invalid_argument rather than a bad cast.
const ReaderState& state_of(const ReaderGeometry& geometry) {
    const auto* state = dynamic_cast<const ReaderState*>(&geometry);
    if (state == nullptr) {
        throw std::invalid_argument("the NTFS reader was handed another reader's geometry");
    }
    return *state;
}

// The named stream the entry's reference names, if any ("mft:20:2:stream").
std::optional<std::string> stream_of(const EntryHandle& entry) {
    // An entry without a reference names no stream, and split_ref is not called on the empty
    // string.
    if (entry.ref.empty()) {
        return std::nullopt;
    }
    return split_ref(entry.ref).stream;
}

// Keeps no members of its own: what lasts between calls is in the ReaderState that the caller
// hands back, which is why every method can be const and one instance can serve all callers.
class NtfsParser final : public FileSystemParser {
public:
    [[nodiscard]] FileSystem file_system() const override { return FileSystem::ntfs; }

    [[nodiscard]] std::shared_ptr<const ReaderGeometry> parse_boot(BlockSource& source) const override {
        auto state = std::make_shared<ReaderState>();
        // The namespace must be spelled out, since the bare name would find this method instead of
        // the free function.
        state->geometry = ntfs::parse_boot(source);
        return state;
    }

    [[nodiscard]] std::shared_ptr<const ReaderGeometry>
    prepare_peeks(BlockSource& source, std::shared_ptr<const ReaderGeometry> geometry) const override {
        const ReaderState& state = state_of(*geometry);
        // With the table already located, the same pointer goes back and nothing is read from the
        // source.
        if (state.mft) {
            return geometry;
        }
        // The geometry handed in is const and may have other holders, so the table is added to a
        // copy. Only the returned pointer carries it, and if load_mft throws, the caller's
        // geometry is unchanged.
        auto loaded = std::make_shared<ReaderState>(state);
        loaded->mft = load_mft(source, state.geometry);
        return loaded;
    }

    [[nodiscard]] ReaderScan scan(BlockSource& source, const ProgressFn& progress,
                                  const CancelFn& cancel) const override {
        return ntfs::scan(source, progress, cancel);
    }

    [[nodiscard]] std::optional<ReaderScan> locate(BlockSource& source, std::string_view ref) const override {
        return ntfs::locate(source, ref);
    }

    [[nodiscard]] EntryLookup lookup(BlockSource& source) const override { return ntfs::lookup(source); }

    [[nodiscard]] std::optional<std::vector<std::byte>> peek_data(BlockSource& source,
                                                                  const ReaderGeometry& geometry,
                                                                  const EntryHandle& entry,
                                                                  std::size_t size) const override {
        const ReaderState& state = state_of(geometry);
        return ntfs::peek_data(source, state.geometry, entry.record, size, state.mft ? &*state.mft : nullptr,
                               entry.expected_sequence, entry.expected_name, entry.clusters_only,
                               stream_of(entry));
    }

    [[nodiscard]] std::unique_ptr<ByteChunks> read_data(BlockSource& source,
                                                        std::shared_ptr<const ReaderGeometry> geometry,
                                                        const EntryHandle& entry, ProgressFn progress,
                                                        CancelFn cancel) const override {
        const ReaderState& state = state_of(*geometry);
        // The geometry parameter keeps the object behind `state` alive until this call returns.
        return ntfs::read_data(source, state.geometry, entry.record, std::move(progress), std::move(cancel),
                               state.mft, entry.expected_sequence, entry.expected_name, stream_of(entry));
    }
};

} // namespace

// Built on the first call, which is thread-safe for a local static, and kept until the program
// exits, so callers may hold on to the reference.
const FileSystemParser& parser() {
    static const NtfsParser reader;
    return reader;
}

} // namespace quillmere::ntfs
