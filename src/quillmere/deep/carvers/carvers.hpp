// The carvers, one file per format, and the small helpers they share.
#pragma once

#include "quillmere/deep/carve.hpp"

namespace quillmere::deep {

const Carver& jpeg_carver();
const Carver& png_carver();
const Carver& zip_carver();
const Carver& gif_carver();
const Carver& bmp_carver();
const Carver& isobmff_carver();
const Carver& riff_carver();
const Carver& pdf_carver();
const Carver& tiff_carver();
const Carver& ole2_carver();
const Carver& sqlite_carver();
const Carver& ogg_carver();
const Carver& flac_carver();
const Carver& mp3_carver();
const Carver& seven_zip_carver();
const Carver& rar_carver();

// "2019-12-24 23-48-46" from an EXIF or similar "2019:12:24 23:48:46" stamp, with its time; absent when it
// is not one.
struct Stamp {
    std::string text;
    DateTime when;
};
std::optional<Stamp> read_stamp(std::string_view text);
// "2019-12-24 23-48-46" for a time.
std::string stamp_text(DateTime when);

// Text from a file's metadata made fit for a file name: control characters and those Windows refuses
// become spaces, runs of spaces one, no leading or trailing spaces or dots, at most a bounded length;
// empty when nothing printable is left or it is not UTF-8.
std::string name_worthy(std::string_view text);

// Single-byte text read as Latin-1 (a Windows code page but for 0x80-0x9F), up to its first NUL, in UTF-8.
std::string latin1_text(ByteView text);

// The CRC-32 of `length` bytes from `at`; absent when they do not all lie inside the reader's limit.
std::optional<std::uint32_t> crc32_of(CarveReader& reader, std::uint64_t at, std::uint64_t length);
// The same, carried on from `state` (crc32_update's running value) and not finished.
std::optional<std::uint32_t> crc32_carried(CarveReader& reader, std::uint64_t at, std::uint64_t length,
                                           std::uint32_t state);

} // namespace quillmere::deep
