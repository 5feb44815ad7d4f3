// The exFAT reader as scan dispatch sees it.
#include "quillmere/exfat/internal.hpp"

namespace quillmere::exfat {

namespace {

// Carries the parsed geometry through dispatch as an opaque base object, so the later peeks and
// reads need not parse the boot region here again.
struct ReaderState final : ReaderGeometry {
    ExfatGeometry geometry;
};

// The pointer form of dynamic_cast yields null on a mismatch, which becomes invalid_argument here.
// The returned reference points into the caller's object and lives no longer than it.
const ReaderState& state_of(const ReaderGeometry& geometry) {
    const auto* state = dynamic_cast<const ReaderState*>(&geometry);
    if (state == nullptr) {
        throw std::invalid_argument("the exFAT reader was handed another reader's geometry");
    }
    return *state;
}

class ExfatParser final : public FileSystemParser {
public:
    [[nodiscard]] FileSystem file_system() const override { return FileSystem::exfat; }

    [[nodiscard]] std::shared_ptr<const ReaderGeometry> parse_boot(BlockSource& source) const override {
        auto state = std::make_shared<ReaderState>();
        state->geometry = exfat::parse_boot(source);
        return state;
    }

    [[nodiscard]] ReaderScan scan(BlockSource& source, const ProgressFn& progress,
                                  const CancelFn& cancel) const override {
        // The qualifier matters: a bare scan would name this member, hiding the namespace
        // function, and call itself without end.
        return exfat::scan(source, progress, cancel);
    }

    // Absent means only a scan can answer; a result with no entries means the reference is not one
    // the scan would list. An ExfatError from the boot parse or the identity check passes through
    // to the caller.
    [[nodiscard]] std::optional<ReaderScan> locate(BlockSource& source, std::string_view ref) const override {
        return exfat::locate_listed(source, ref);
    }

    [[nodiscard]] std::optional<std::vector<std::byte>> peek_data(BlockSource& source,
                                                                  const ReaderGeometry& geometry,
                                                                  const EntryHandle& entry,
                                                                  std::size_t size) const override {
        return exfat::peek_data(source, state_of(geometry).geometry, entry.ref, size);
    }

    [[nodiscard]] std::unique_ptr<ByteChunks> read_data(BlockSource& source,
                                                        std::shared_ptr<const ReaderGeometry> geometry,
                                                        const EntryHandle& entry, ProgressFn progress,
                                                        CancelFn cancel) const override {
        return exfat::read_data(source, state_of(*geometry).geometry, entry.ref, std::move(progress),
                                std::move(cancel));
    }
};

} // namespace

// Built once, on the first call; the reader holds no fields, so every caller can share the one
// const object.
const FileSystemParser& parser() {
    static const ExfatParser reader;
    return reader;
}

} // namespace quillmere::exfat
