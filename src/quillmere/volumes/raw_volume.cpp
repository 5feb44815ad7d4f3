/*
 * Reads arbitrary byte ranges from a raw volume through reads that start on sector bounds.
 * RawVolume reduces its argument to a drive letter, opens the device path made from it and settles
 * the volume's size, which later bounds every read. Its read_into goes through aligned_read_into,
 * which widens the request to whole sectors, uses an aligned bounce buffer where the caller's
 * memory does not fit, and fills with zeros whatever the device does not deliver. Once close has
 * run, read_into throws.
 */
#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <system_error>

#include "quillmere/text.hpp"
#include "quillmere/volumes.hpp"

namespace quillmere {

// Returns one upper-case letter, or an empty string for anything that does not name a drive.
// "\\.\c:\" loses its prefix, then the trailing backslash, then the colon, and gives "C"; "CD:"
// gives "".
std::string clean_letter(std::string_view letter) {
    std::string_view text = trim(letter);
    // Behind a device prefix only "C:" names the drive: "\\.\C" is a device called C.
    const bool device = text.starts_with("\\\\.\\") || text.starts_with("\\\\?\\");
    if (device) {
        text.remove_prefix(4);
    }
    // Separators go before the colon is looked for, because "C:\" does not end with one.
    while (!text.empty() && (text.back() == '\\' || text.back() == '/')) {
        text.remove_suffix(1);
    }
    if (text.ends_with(':')) {
        text.remove_suffix(1);
    } else if (device) {
        return "";
    }
    if (text.size() != 1) {
        return "";
    }
    const char c = text.front();
    if (c >= 'a' && c <= 'z') {
        return std::string(1, static_cast<char>(c - 'a' + 'A'));
    }
    if (c >= 'A' && c <= 'Z') {
        return std::string(1, c);
    }
    return "";
}

// Adds no trailing backslash: "\\.\C:" opens the volume itself, "\\.\C:\" would mean its root
// folder. The letter is used as given, so callers clean it first where needed.
std::string device_path_of(std::string_view letter) {
    return "\\\\.\\" + std::string(letter) + ":";
}

namespace {

// Memory aligned to the device's sector, as unbuffered reads require of the buffer itself.
class AlignedBuffer {
public:
    // The alignment must be a power of two, and it is kept because the aligned delete has to be
    // given the same value. The memory starts uninitialised.
    AlignedBuffer(std::size_t size, std::size_t alignment)
        : alignment_(alignment),
          data_(static_cast<std::byte*>(::operator new[](size, std::align_val_t(alignment)))), size_(size) {}
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    ~AlignedBuffer() { ::operator delete[](data_, std::align_val_t(alignment_)); }

    [[nodiscard]] std::span<std::byte> span() { return {data_, size_}; }

private:
    std::size_t alignment_;
    std::byte* data_;
    std::size_t size_;
};

bool is_aligned(const void* pointer, std::uint64_t sector) {
    return reinterpret_cast<std::uintptr_t>(pointer) % sector == 0;
}

// Reads `out.size()` bytes at `start` in as few reads as the device allows; returns how many arrived.
std::size_t read_span(platform::RawDevice& raw, std::uint64_t start, std::span<std::byte> out) {
    std::size_t got = 0;
    while (got < out.size()) {
        const std::size_t n = raw.read(start + got, out.subspan(got));
        // A read of 0 bytes is taken as the end of the data; without this break the loop would
        // never finish.
        if (n == 0) {
            break;
        }
        got += n;
    }
    return got;
}

} // namespace

// Fills all of `out` or throws. With 512-byte sectors, 100 bytes at offset 1000 give start 512,
// end 1536, want 1024 and skip 488, so two sectors are read and the middle is copied out.
void aligned_read_into(platform::RawDevice& raw, std::uint64_t offset, std::span<std::byte> out,
                       std::uint64_t total, std::uint64_t sector) {
    check_not_negative(offset, out.size());
    if (out.empty()) {
        return;
    }
    // Wholly past the end: zeros, without touching the device.
    if (offset >= total) {
        std::memset(out.data(), 0, out.size());
        return;
    }
    const std::uint64_t start = offset / sector * sector;
    const std::uint64_t requested_end = offset + out.size();
    const std::uint64_t end = std::min((requested_end + sector - 1) / sector * sector, total);
    const auto want = static_cast<std::size_t>(end - start);
    const auto skip = static_cast<std::size_t>(offset - start);

    std::size_t got = 0;
    // The direct path needs all three: an aligned start, a length that equals the widened one, and
    // aligned memory.
    if (skip == 0 && want == out.size() && is_aligned(out.data(), sector)) {
        got = read_span(raw, start, out); // already aligned: no bounce buffer
        std::memset(out.data() + got, 0, out.size() - got);
        return;
    }
    AlignedBuffer buffer(want, static_cast<std::size_t>(sector));
    got = read_span(raw, start, buffer.span());
    // `got` counts from `start`, so the skipped bytes come off first. In the example above, 500
    // bytes read leave 12 to copy and 88 to zero; 488 or fewer leave none.
    const std::size_t available = got > skip ? std::min(got - skip, out.size()) : 0;
    std::memcpy(out.data(), buffer.span().data() + skip, available);
    std::memset(out.data() + available, 0, out.size() - available);
}

std::vector<std::byte> aligned_read(platform::RawDevice& raw, std::uint64_t offset, std::uint64_t size,
                                    std::uint64_t total, std::uint64_t sector) {
    check_not_negative(offset, size);
    std::vector<std::byte> bytes(static_cast<std::size_t>(size));
    aligned_read_into(raw, offset, bytes, total, sector);
    return bytes;
}

// Returns 0 for "not known", which loses to any real length in the constructor's max.
std::uint64_t free_space_total(std::string_view letter, platform::DriveInterface* drives) {
    if (drives == nullptr) {
        return 0;
    }
    try {
        const auto space = drives->disk_free_space(std::string(letter) + ":\\");
        return space ? space->total_bytes : 0;
    } catch (...) {
        return 0;
    }
}

RawVolume::RawVolume(std::string_view letter_or_path, const DeviceOpener& open,
                     platform::DriveInterface* drives)
    : letter_(clean_letter(letter_or_path)) {
    if (letter_.empty()) {
        throw std::invalid_argument("not a drive letter: '" + std::string(letter_or_path) + "'");
    }
    device_path_ = device_path_of(letter_);
    device_ = open(device_path_);
    // The length query is exact; the free-space total is the fallback where the query is missing. On
    // FAT32 that total counts data clusters only, which would put the last clusters past the end, hence
    // the larger of the two.
    size_ = std::max(device_->length(), free_space_total(letter_, drives));
    if (size_ == 0) {
        // The destructor does not run when a constructor throws, so the device is closed here.
        close();
        throw SystemErrorText(std::make_error_code(std::errc::io_error),
                              "cannot determine the size of volume " + letter_ + ":");
    }
}

RawVolume::~RawVolume() {
    close();
}

void RawVolume::read_into(std::uint64_t offset, std::span<std::byte> out) {
    if (!device_) {
        throw std::logic_error("read from a closed volume " + letter_ + ":");
    }
    aligned_read_into(*device_, offset, out, size_);
}

// Resetting the pointer makes a second call do nothing, so the destructor may follow an explicit
// close.
void RawVolume::close() noexcept {
    if (device_) {
        device_->close();
        device_.reset();
    }
}

} // namespace quillmere
