// The table of file types by their first bytes. Each key lists alternatives; an alternative is one or two
// marks (bytes at an offset) that must all be there. Only types whose start is fixed enough to tell them
// from other data are listed: a type that is not here is never said to fit.
#include "quillmere/signatures.hpp"

#include <algorithm>
#include <vector>

namespace quillmere {

namespace {

struct Mark {
    std::size_t offset = 0;
    std::string_view bytes;
};

struct Alternative {
    Mark first;
    Mark second; // empty bytes: no second mark
};

struct FileType {
    std::string_view key;
    std::vector<Alternative> alternatives;
};

using namespace std::string_view_literals;

// A transport stream's packets are 188 bytes long and each begins with 0x47; a Blu-ray or AVCHD stream
// (.m2ts, .mts) puts a 4-byte time code before each, making them 192 bytes long.
constexpr std::size_t TS_PACKET = 188;
constexpr std::size_t BDAV_PACKET = 192;
constexpr std::size_t BDAV_TIME_CODE = 4;

const std::vector<FileType>& file_types() {
    static const std::vector<FileType> table = [] {
        const Alternative jpeg{{0, "\xFF\xD8\xFF"sv}, {}};
        const Alternative tiff_le{{0, "II*\x00"sv}, {}};
        const Alternative tiff_be{{0, "MM\x00*"sv}, {}};
        const Alternative ftyp{{4, "ftyp"sv}, {}}; // ISO base media: MP4, MOV, HEIC, 3GP, CR3, AVIF
        const Alternative riff{{0, "RIFF"sv}, {}}; // AVI, WAV, WebP
        const Alternative ebml{{0, "\x1A\x45\xDF\xA3"sv}, {}}; // Matroska, WebM
        const Alternative zip{{0, "PK\x03\x04"sv}, {}};
        const Alternative ole{{0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv}, {}};
        const Alternative exe{{0, "MZ"sv}, {}};
        const Alternative mpeg_ps{{0, "\x00\x00\x01\xBA"sv}, {}};
        const Alternative mpeg_video{{0, "\x00\x00\x01\xB3"sv}, {}};
        const Alternative ts{{0, "\x47"sv}, {TS_PACKET, "\x47"sv}};
        const Alternative bdav{{BDAV_TIME_CODE, "\x47"sv}, {BDAV_TIME_CODE + BDAV_PACKET, "\x47"sv}};
        const Alternative ogg{{0, "OggS"sv}, {}};
        const std::vector<Alternative> tiff{tiff_le, tiff_be};
        const std::vector<Alternative> office{ole, zip}; // .doc and .docx share their first three letters
        const std::vector<Alternative> stream{ts, bdav};
        return std::vector<FileType>{
            {"JPG", {jpeg}},
            {"JPE", {jpeg}},
            {"JFI", {jpeg}},
            {"PNG", {{{0, "\x89PNG"sv}, {}}}},
            {"GIF", {{{0, "GIF8"sv}, {}}}},
            {"BMP", {{{0, "BM"sv}, {}}}},
            {"TIF", tiff},
            {"CR2", tiff},
            {"NEF", tiff},
            {"ARW", tiff},
            {"DNG", tiff},
            {"PEF", tiff},
            {"ORF", {{{0, "IIRO"sv}, {}}, {{0, "IIRS"sv}, {}}, {{0, "MMOR"sv}, {}}}},
            {"RW2", {{{0, "IIU\x00"sv}, {}}}},
            {"CR3", {ftyp}},
            {"HEI", {ftyp}},
            {"WEB", {riff, ebml}},
            {"PSD", {{{0, "8BPS"sv}, {}}}},
            {"PDF", {{{0, "%PDF"sv}, {}}}},
            {"RTF", {{{0, "{\\rtf"sv}, {}}}},
            {"DOC", office},
            {"XLS", office},
            {"PPT", office},
            {"MSI", {ole}},
            {"MSG", {ole}},
            {"ODT", {zip}},
            {"ODS", {zip}},
            {"ODP", {zip}},
            {"ZIP", {zip}},
            {"JAR", {zip}},
            {"APK", {zip}},
            {"EPU", {zip}},
            {"RAR", {{{0, "Rar!\x1A\x07"sv}, {}}}},
            {"7Z", {{{0, "7z\xBC\xAF\x27\x1C"sv}, {}}}},
            {"GZ", {{{0, "\x1F\x8B"sv}, {}}}},
            {"MP4", {ftyp}},
            {"MOV", {ftyp, {{4, "moov"sv}, {}}, {{4, "mdat"sv}, {}}, {{4, "wide"sv}, {}}}},
            {"M4A", {ftyp}},
            {"M4V", {ftyp}},
            {"3GP", {ftyp}},
            {"3G2", {ftyp}},
            {"AVI", {riff, ftyp}}, // .avi, and .avif, which keeps the same three letters
            {"WAV", {riff}},
            {"MKV", {ebml}},
            {"MPG", {mpeg_ps, mpeg_video}},
            {"MPE", {mpeg_ps, mpeg_video}},
            {"VOB", {mpeg_ps}},
            {"TS", stream},
            {"MTS", stream},
            {"M2T", stream},
            {"MP3",
             {{{0, "ID3"sv}, {}},
              {{0, "\xFF\xFB"sv}, {}},
              {{0, "\xFF\xFA"sv}, {}},
              {{0, "\xFF\xF3"sv}, {}},
              {{0, "\xFF\xF2"sv}, {}}}},
            {"FLA", {{{0, "fLaC"sv}, {}}}},
            {"OGG", {ogg}},
            {"OGV", {ogg}},
            {"OGA", {ogg}},
            {"OPU", {ogg}},
            {"EXE", {exe}},
            {"DLL", {exe}},
        };
    }();
    return table;
}

const FileType* file_type(std::string_view extension_key) {
    const auto& table = file_types();
    const auto found = std::find_if(table.begin(), table.end(),
                                    [&](const FileType& type) { return type.key == extension_key; });
    return found == table.end() ? nullptr : &*found;
}

bool has_mark(ByteView head, const Mark& mark) {
    return mark.bytes.empty() || bytes_equal(head, mark.offset, mark.bytes);
}

} // namespace

bool knows_file_type(std::string_view extension_key) {
    return file_type(extension_key) != nullptr;
}

bool begins_as_file_type(std::string_view extension_key, ByteView head) {
    const FileType* type = file_type(extension_key);
    if (type == nullptr) {
        return false;
    }
    const ByteView looked_at = head.first(std::min(head.size(), FILE_TYPE_HEAD_BYTES));
    return std::any_of(
        type->alternatives.begin(), type->alternatives.end(), [&](const Alternative& alternative) {
            return has_mark(looked_at, alternative.first) && has_mark(looked_at, alternative.second);
        });
}

} // namespace quillmere
