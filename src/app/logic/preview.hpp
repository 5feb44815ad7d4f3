// What the preview of a deleted file shows, decided without a window: an image for the decoder, the first
// page of text, or the first bytes as hex. Read through the same entry reader as `cat`, never writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/images.hpp"
#include "quillmere/contracts.hpp"
#include "quillmere/scan.hpp"

namespace quillmere::app {

// The most bytes read for an image; a larger one is not shown.
inline constexpr std::uint64_t PREVIEW_IMAGE_BYTES = std::uint64_t{16} << 20U;
// The most bytes read to show text or hex.
inline constexpr std::uint64_t PREVIEW_TEXT_BYTES = std::uint64_t{64} << 10U;
// The first page of text: this many lines, each cut at this many characters.
inline constexpr std::size_t PREVIEW_PAGE_LINES = 60;
inline constexpr std::size_t PREVIEW_LINE_CHARS = 160;
// The bytes a hex view shows, 16 to a line.
inline constexpr std::size_t PREVIEW_HEX_BYTES = 1024;
// A picture is decoded at most this large (scaled down with its shape kept), in pixels.
inline constexpr unsigned PREVIEW_PICTURE_WIDTH = 1280;
inline constexpr unsigned PREVIEW_PICTURE_HEIGHT = 960;

enum class PreviewKind { image, text, hex, folder };

struct Preview {
    PreviewKind kind = PreviewKind::hex;
    // The text page or the hex lines, lines ending in "\n".
    std::string text;
    // The image file's bytes, for the system's image decoder, and the picture they decode to.
    std::vector<std::byte> image;
    std::optional<platform::DecodedImage> picture;
    // What the user should know about what is shown: a read that stopped, an image too large, ...
    std::string note;
};

// The kind the first bytes show: JPEG, PNG, GIF and BMP by their signatures (never by the name, which a
// deleted entry may have lost), text when they decode as UTF-8 or UTF-16 with few control characters,
// otherwise hex.
PreviewKind preview_kind(std::span<const std::byte> head);

// The first page of `bytes` as text (UTF-8, or UTF-16 with its byte-order mark), as UTF-8.
std::string text_page(std::span<const std::byte> bytes);

// "00000000  4d 5a 90 00 ...  |MZ..|" lines of the first PREVIEW_HEX_BYTES of `bytes`.
std::string hex_lines(std::span<const std::byte> bytes);

// Reads the entry's first bytes from `chunks` (at most PREVIEW_IMAGE_BYTES for an image, else
// PREVIEW_TEXT_BYTES), asking `cancel` before every chunk, and prepares the preview; none when cancelled.
// A read error shows what was read before it, with a note that says so.
std::optional<Preview> make_preview(const DeletedEntry& entry, ByteChunks& chunks, const CancelFn& cancel);

// (encoded bytes, largest width, largest height, the problem as a sentence) -> the picture, or none.
using PictureDecoder = std::function<std::optional<platform::DecodedImage>(
    std::span<const std::byte> encoded, unsigned max_width, unsigned max_height, std::string& problem)>;

// Decodes an image preview's bytes into its picture (and lets the bytes go); a picture the decoder
// cannot read is shown as the hex of its first bytes, with a note that says why.
void decode_picture(Preview& preview, const PictureDecoder& decode);

} // namespace quillmere::app
