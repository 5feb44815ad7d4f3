// RIFF (WAV, AVI, WEBP): the header states the file's length; the chunks inside (an id, a length, the data
// padded to an even length) must tile it exactly, lists walked into one level deep. That finds the end and
// shows a cut-short file (its chunks run into foreign bytes), but nothing checks the samples themselves, so
// a whole one is "unknown". An INFO list's INAM chunk gives its title.
#include <algorithm>
#include <array>

#include "quillmere/deep/carvers/carvers.hpp"

namespace quillmere::deep {

namespace {

constexpr std::string_view SIGNATURE = "RIFF";
constexpr std::uint64_t HEADER = 12;
constexpr std::uint64_t CHUNK_HEADER = 8;
constexpr std::uint64_t FORM_AT = 8;
constexpr std::size_t ID_BYTES = 4;
constexpr std::size_t MAX_CHUNKS = 1 << 20;
constexpr std::size_t MAX_TITLE = 256;
constexpr std::string_view LIST = "LIST";
constexpr std::string_view INFO = "INFO";
constexpr std::string_view TITLE = "INAM";

struct Form {
    std::string_view id;
    std::string_view kind;
};
constexpr std::array<Form, 3> FORMS{{{"WAVE", "wav"}, {"AVI ", "avi"}, {"WEBP", "webp"}}};

constexpr std::string_view NOTHING_TO_CHECK =
    "its chunks fill it exactly, but nothing in the format checks the samples themselves";

bool printable_id(ByteView id) {
    return std::ranges::all_of(id, [](std::byte b) {
        const auto c = std::to_integer<unsigned char>(b);
        return c >= ' ' && c <= '~';
    });
}

// Walks the chunks in [at, end): true when they fill it exactly; `broke_at` says where they stopped.
bool chunks_fill(CarveReader& reader, std::uint64_t at, std::uint64_t end, std::uint64_t& broke_at,
                 std::string& title, bool nested) {
    for (std::size_t count = 0; at < end && count < MAX_CHUNKS; ++count) {
        broke_at = at;
        std::array<std::byte, ID_BYTES> id{};
        const auto length = reader.le32(at + ID_BYTES);
        if (!reader.read(at, id) || !length || !printable_id(id)) {
            return false;
        }
        const std::uint64_t data = at + CHUNK_HEADER;
        const std::uint64_t next = data + *length + (*length % 2);
        if (next > end || !reader.holds(data, *length)) {
            return false; // past the stated end, or past the end of the volume
        }
        std::array<std::byte, ID_BYTES> form{};
        if (!nested && bytes_equal(id, 0, LIST) && *length >= ID_BYTES && reader.read(data, form)) {
            std::string inner_title;
            if (!chunks_fill(reader, data + ID_BYTES, data + *length, broke_at, inner_title, true)) {
                return false;
            }
            if (bytes_equal(form, 0, INFO) && title.empty()) {
                title = inner_title;
            }
        }
        if (nested && bytes_equal(id, 0, TITLE) && title.empty()) {
            const std::vector<std::byte> text = reader.bytes(data, std::min<std::size_t>(*length, MAX_TITLE));
            title.assign(reinterpret_cast<const char*>(text.data()), text.size());
            title.erase(std::ranges::find(title, '\0'), title.end());
        }
        at = next;
    }
    broke_at = at;
    return at == end;
}

class RiffCarver final : public Carver {
public:
    [[nodiscard]] std::string_view type() const override { return "riff"; }
    [[nodiscard]] std::string_view extension() const override { return "riff"; }

    [[nodiscard]] bool recognises(ByteView head) const override {
        return bytes_equal(head, 0, SIGNATURE) && std::ranges::any_of(FORMS, [&](const Form& form) {
                   return bytes_equal(head, FORM_AT, form.id);
               });
    }

    [[nodiscard]] std::optional<Carved> carve(CarveReader& reader) const override {
        const std::vector<std::byte> header = reader.bytes(0, HEADER);
        if (header.size() < HEADER || !recognises(header)) {
            return std::nullopt;
        }
        const std::uint64_t end = CHUNK_HEADER + u32(header, ID_BYTES);
        std::uint64_t broke_at = HEADER;
        std::string title;
        Carved carved = chunks_fill(reader, HEADER, end, broke_at, title, false)
                            ? carved_unchecked(end, NOTHING_TO_CHECK)
                            : carved_broken(broke_at, "a chunk does not fit the file its header states");
        if (carved.length <= HEADER) {
            return std::nullopt; // not one chunk fits: nothing says it is a RIFF file
        }
        for (const Form& form : FORMS) {
            if (bytes_equal(header, FORM_AT, form.id)) {
                carved.kind = std::string(form.kind);
                carved.extension = std::string(form.kind);
            }
        }
        carved.title = title;
        return carved;
    }
};

} // namespace

const Carver& riff_carver() {
    static const RiffCarver carver;
    return carver;
}

} // namespace quillmere::deep
