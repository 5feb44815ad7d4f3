/*
 * Decides from a deleted entry's first bytes how it can be shown, and turns those bytes into
 * something to show. make_preview reads in two steps, first a short head that preview_kind
 * classifies, then as much as that kind allows, and lays the bytes out as text or hex or keeps
 * them raw for an image. decode_picture is the later step for images: it replaces the raw bytes
 * with a picture, or falls back to hex lines. Trouble on the way is gathered in the preview's
 * note.
 */
#include "app/logic/preview.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "app/logic/formatters.hpp"
#include "quillmere/scan.hpp"
#include "quillmere/utf16.hpp"

namespace quillmere::app {

namespace {

using Bytes = std::span<const std::byte>;

// Enough of the start to tell the kind: every signature and the BMP header size field fit in it.
constexpr std::size_t KIND_BYTES = 512;
constexpr std::size_t TAB_WIDTH = 4;
// Text may hold a few odd bytes (a damaged sector, a stray escape); more than one in this many is binary.
constexpr std::size_t TEXT_ODD_RATIO = 100;
constexpr std::size_t HEX_PER_LINE = 16;

constexpr std::array<unsigned char, 3> JPEG = {0xFF, 0xD8, 0xFF};
constexpr std::array<unsigned char, 8> PNG = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::array<unsigned char, 3> UTF8_BOM = {0xEF, 0xBB, 0xBF};
constexpr std::array<unsigned char, 2> UTF16LE_BOM = {0xFF, 0xFE};
constexpr std::array<unsigned char, 2> UTF16BE_BOM = {0xFE, 0xFF};
// A BMP's info header follows its 14-byte file header and begins with its own size, one of these.
constexpr std::size_t BMP_INFO_SIZE_AT = 14;
constexpr std::array<std::uint32_t, 6> BMP_INFO_SIZES = {12, 40, 52, 56, 108, 124};

unsigned char at(Bytes bytes, std::size_t i) {
    return std::to_integer<unsigned char>(bytes[i]);
}

template <std::size_t N> bool starts_with(Bytes bytes, const std::array<unsigned char, N>& signature) {
    // Short input must be turned away first, since at() checks no bounds.
    if (bytes.size() < N) {
        return false;
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (at(bytes, i) != signature[i]) {
            return false;
        }
    }
    return true;
}

bool starts_with_text(Bytes bytes, std::string_view text) {
    return bytes.size() >= text.size() &&
           std::equal(text.begin(), text.end(), bytes.begin(), [](char c, std::byte b) {
               return static_cast<unsigned char>(c) == std::to_integer<unsigned char>(b);
           });
}

bool is_bmp(Bytes bytes) {
    // Ordinary text can begin with the letters BM, so the header size at offset 14 must match as
    // well, which takes 14 + 4 = 18 bytes. The bytes 28 00 00 00 there give 40, one of the listed
    // sizes.
    if (!starts_with_text(bytes, "BM") || bytes.size() < BMP_INFO_SIZE_AT + 4) {
        return false;
    }
    // The top byte is widened before its shift: an unsigned char is promoted to int, and 0x80 or
    // more shifted by 24 would not fit in one.
    const std::uint32_t info_size = at(bytes, BMP_INFO_SIZE_AT) | (at(bytes, BMP_INFO_SIZE_AT + 1) << 8U) |
                                    (at(bytes, BMP_INFO_SIZE_AT + 2) << 16U) |
                                    (static_cast<std::uint32_t>(at(bytes, BMP_INFO_SIZE_AT + 3)) << 24U);
    return std::find(BMP_INFO_SIZES.begin(), BMP_INFO_SIZES.end(), info_size) != BMP_INFO_SIZES.end();
}

bool is_image(Bytes bytes) {
    return starts_with(bytes, JPEG) || starts_with(bytes, PNG) || starts_with_text(bytes, "GIF87a") ||
           starts_with_text(bytes, "GIF89a") || is_bmp(bytes);
}

bool is_control(char32_t point) {
    // Tab, newline, carriage return, form feed and escape are let through, so they do not count
    // against a text.
    return (point < 0x20 && point != '\t' && point != '\n' && point != '\r' && point != '\f' &&
            point != 0x1B) ||
           point == 0x7F;
}

// The bytes as UTF-8 text: UTF-16 by its byte-order mark, UTF-8 without its mark.
std::string as_utf8(Bytes bytes) {
    if (starts_with(bytes, UTF16LE_BOM)) {
        return utf16le_to_utf8(bytes.subspan(UTF16LE_BOM.size()));
    }
    if (starts_with(bytes, UTF16BE_BOM)) {
        // The input is read-only, so the swap works on a copy. An odd last byte has no partner and
        // stays where it is.
        std::vector<std::byte> swapped(bytes.begin() + UTF16BE_BOM.size(), bytes.end());
        for (std::size_t i = 0; i + 1 < swapped.size(); i += 2) {
            std::swap(swapped[i], swapped[i + 1]);
        }
        return utf16le_to_utf8(swapped);
    }
    if (starts_with(bytes, UTF8_BOM)) {
        bytes = bytes.subspan(UTF8_BOM.size());
    }
    // Built from pointer and length, so zero bytes stay in the string, where looks_like_text must
    // be able to find them.
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A multi-byte sequence cut by the end of what was read is no fault of the text.
std::size_t without_cut_sequence(std::string_view text) {
    std::size_t end = text.size();
    // Walks back over continuation bytes to the last lead byte. For a text ending in E2 82, the
    // lead is 2 bytes from the end but needs 3, so both bytes are dropped. Three continuation
    // bytes in a row end the loop with nothing dropped, as a complete four-byte sequence does.
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const auto c = static_cast<unsigned char>(text[text.size() - back]);
        if ((c & 0xC0U) != 0x80) {
            const std::size_t needed = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            if (needed > back) {
                end = text.size() - back;
            }
            break;
        }
    }
    return end;
}

bool looks_like_text(Bytes bytes) {
    if (starts_with(bytes, UTF16LE_BOM) || starts_with(bytes, UTF16BE_BOM)) {
        // The byte-order mark alone settles it; the characters after it are not examined.
        return true;
    }
    const std::string text = as_utf8(bytes);
    const std::string_view whole(text.data(), without_cut_sequence(text));
    std::size_t odd = 0;
    for (std::size_t i = 0; i < whole.size();) {
        const char32_t point = next_code_point(whole, i);
        if (point == 0) {
            // A single zero character is enough to call the bytes binary, whatever the share of
            // odd ones.
            return false;
        }
        odd += point == REPLACEMENT_CHARACTER || is_control(point) ? 1 : 0;
    }
    // The share is taken of bytes, not characters: 512 bytes allow 5 odd characters (500) but not
    // 6 (600), and below 100 bytes a single one means hex. Empty input passes as text.
    return odd * TEXT_ODD_RATIO <= whole.size();
}

bool all_zero(Bytes bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::byte b) { return b == std::byte{0}; });
}

} // namespace

PreviewKind preview_kind(std::span<const std::byte> head) {
    // Signatures are tried first because those of GIF are plain ASCII, and a short head could
    // otherwise pass as text.
    if (is_image(head)) {
        return PreviewKind::image;
    }
    return looks_like_text(head) ? PreviewKind::text : PreviewKind::hex;
}

std::string text_page(std::span<const std::byte> bytes) {
    const std::string text = as_utf8(bytes);
    const std::string_view whole(text.data(), without_cut_sequence(text));
    std::string page;
    std::size_t lines = 0;
    std::size_t column = 0;
    bool cut = false;
    for (std::size_t i = 0; i < whole.size() && lines < PREVIEW_PAGE_LINES;) {
        const char32_t point = next_code_point(whole, i);
        if (point == '\n') {
            page += '\n';
            ++lines;
            column = 0;
            cut = false;
            continue;
        }
        // Dropping the carriage return leaves a plain newline from a CRLF pair. Once `cut` is set,
        // the rest of the line is read but not shown, until the next newline resets it.
        if (point == '\r' || cut) {
            continue;
        }
        // A line of exactly 160 characters gets no ellipsis; the 161st brings it, once per line.
        if (column >= PREVIEW_LINE_CHARS) {
            page += "\xE2\x80\xA6"; // an ellipsis: the line goes on
            cut = true;
            continue;
        }
        if (point == '\t') {
            // A tab at column 5 gives 4 - 1 = 3 spaces, up to column 8. The line limit of 160 is a
            // multiple of 4, so a tab cannot overshoot it.
            const std::size_t spaces = TAB_WIDTH - column % TAB_WIDTH;
            page.append(spaces, ' ');
            column += spaces;
            continue;
        }
        append_utf8(page, is_control(point) || point == 0 ? REPLACEMENT_CHARACTER : point);
        ++column;
    }
    // A last line without its newline gets one, while an empty page stays empty.
    if (!page.empty() && page.back() != '\n') {
        page += '\n';
    }
    return page;
}

std::string hex_lines(std::span<const std::byte> bytes) {
    const std::size_t shown = std::min(bytes.size(), PREVIEW_HEX_BYTES);
    std::string out;
    for (std::size_t line = 0; line < shown; line += HEX_PER_LINE) {
        std::array<char, 16> offset{};
        std::snprintf(offset.data(), offset.size(), "%08zx ", line);
        out += offset.data();
        std::string chars;
        for (std::size_t k = 0; k < HEX_PER_LINE; ++k) {
            if (line + k < shown) {
                std::array<char, 4> hex{};
                const unsigned char c = at(bytes, line + k);
                // A space, two digits and the terminating zero fill the four characters exactly.
                std::snprintf(hex.data(), hex.size(), " %02x", c);
                out += hex.data();
                chars += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
            } else {
                // As wide as one printed byte, so the text column of a short last line stays
                // aligned: 20 bytes leave 12 such gaps on the line at 00000010.
                out += "   ";
            }
        }
        out += "  |" + chars + "|\n";
    }
    return out;
}

std::optional<Preview> make_preview(const DeletedEntry& entry, ByteChunks& chunks, const CancelFn& cancel) {
    Preview preview;
    // Folders are answered before `chunks` or `cancel` is touched.
    if (entry.is_dir) {
        preview.kind = PreviewKind::folder;
        preview.note =
            "A folder has no bytes of its own: the files in it are listed with it on the Scan tab.";
        return preview;
    }
    std::vector<std::byte> bytes;
    std::string problem;
    bool ended = false;
    // Reads on until `want` bytes are there or the entry ends; false when the user stopped it.
    const auto fill = [&](std::uint64_t want) {
        // Whole chunks are appended, so `bytes` may end up longer than `want`. A later call goes
        // on from there, and reads nothing if enough is present or the entry has ended.
        while (!ended && bytes.size() < want) {
            if (cancel()) {
                return false;
            }
            std::optional<std::vector<std::byte>> chunk;
            try {
                chunk = chunks.next();
            } catch (const ReadCancelled&) {
                // A stop raised inside the reader counts like one seen by `cancel`; this handler
                // stands before the general one so that it does not become a note.
                return false;
            } catch (const std::exception& error) {
                // `chunk` is still empty after an error, so reading ends below as it does at the
                // end of the entry, and the bytes already gathered are kept.
                problem = error.what();
            }
            if (!chunk) {
                ended = true;
            } else {
                bytes.insert(bytes.end(), chunk->begin(), chunk->end());
            }
        }
        return true;
    };
    // Only the head is asked for at first, because the kind decides how much more is worth
    // reading: up to 16 MiB for an image, 64 KiB otherwise.
    if (!fill(std::min<std::uint64_t>(entry.size_bytes, KIND_BYTES))) {
        return std::nullopt;
    }
    preview.kind = preview_kind(bytes);
    if (preview.kind == PreviewKind::image && entry.size_bytes > PREVIEW_IMAGE_BYTES) {
        // Changed before the limit is worked out, so an image that is too large costs 64 KiB of
        // reading at most.
        preview.kind = PreviewKind::hex;
        preview.note = "The image is larger than " + human_size(PREVIEW_IMAGE_BYTES) +
                       ", so only its first bytes are shown.";
    }
    const std::uint64_t limit = std::min(
        entry.size_bytes, preview.kind == PreviewKind::image ? PREVIEW_IMAGE_BYTES : PREVIEW_TEXT_BYTES);
    if (!fill(limit)) {
        return std::nullopt;
    }
    // Cuts off what the last chunk brought beyond the limit or the entry's size.
    bytes.resize(std::min<std::uint64_t>(bytes.size(), limit));

    std::string read_note;
    if (!problem.empty()) {
        read_note = bytes.empty()
                        ? "No bytes could be read: " + problem
                        : "Only the first " + human_size(bytes.size()) + " could be read: " + problem;
    } else if (entry.size_bytes == 0) {
        // Tested ahead of all_zero, which also holds for no bytes at all.
        read_note = "The file is empty.";
    } else if (all_zero(bytes)) {
        read_note = "Every byte read is zero: the drive or a wipe may have erased this file.";
    }
    if (!read_note.empty()) {
        preview.note += (preview.note.empty() ? "" : " ") + read_note;
    }
    if (preview.kind == PreviewKind::image) {
        preview.image = std::move(bytes);
    } else if (preview.kind == PreviewKind::text) {
        preview.text = text_page(bytes);
    } else {
        preview.text = hex_lines(bytes);
    }
    return preview;
}

void decode_picture(Preview& preview, const PictureDecoder& decode) {
    // Other kinds are left untouched. For an image `decode` must hold a function, since calling an
    // empty std::function throws std::bad_function_call.
    if (preview.kind != PreviewKind::image) {
        return;
    }
    std::string problem;
    preview.picture = decode(preview.image, PREVIEW_PICTURE_WIDTH, PREVIEW_PICTURE_HEIGHT, problem);
    if (!preview.picture) {
        preview.kind = PreviewKind::hex;
        preview.text = hex_lines(preview.image);
        const std::string why = "The picture could not be shown (" + problem +
                                "; it may be damaged or cut short), so its first bytes are.";
        // The reason goes in front of a note that make_preview left, such as one about a read that
        // stopped early.
        preview.note = preview.note.empty() ? why : why + " " + preview.note;
    }
    // Comes last because the hex fallback still reads these bytes. clear() alone would keep the
    // capacity, so shrink_to_fit asks for the memory to be released.
    preview.image.clear();
    preview.image.shrink_to_fit();
}

} // namespace quillmere::app
