/*
 * Serves device reads from bytes in memory and drive queries from a map keyed by letter. Reads and
 * the drive calls defined here are logged before they are answered, so refused and failed ones
 * show up in the log too.
 */
#include "support/fake_platform.hpp"

#include <algorithm>
#include <cstring>

namespace quillmere::testing {

MemoryDevice::MemoryDevice(std::vector<std::byte> bytes, std::shared_ptr<Log> log,
                           std::uint64_t reported_length, std::size_t most_per_read)
    : bytes_(std::move(bytes)), log_(std::move(log)), reported_length_(reported_length),
      most_per_read_(most_per_read) {}

std::size_t MemoryDevice::read(std::uint64_t offset, std::span<std::byte> out) {
    log_->reads.emplace_back(offset, out.size());
    // Both ranges are half-open: with 512 to 1024 failing, 512 bytes read at offset 0 still
    // succeed and 513 fail.
    if (failing_ && offset < failing_->second && offset + out.size() > failing_->first) {
        throw std::system_error(error_, "read");
    }
    // The reported length may exceed the stored bytes. This exit also keeps the subtraction below
    // from wrapping.
    if (offset >= bytes_.size()) {
        return 0;
    }
    const std::size_t n =
        std::min({out.size(), most_per_read_, static_cast<std::size_t>(bytes_.size() - offset)});
    std::memcpy(out.data(), bytes_.data() + offset, n);
    return n;
}

void MemoryDevice::fail_reads(std::uint64_t from, std::uint64_t to, std::error_code error) {
    failing_.emplace(from, to);
    error_ = error;
}

std::vector<std::byte> counting_bytes(std::size_t size) {
    std::vector<std::byte> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::byte>(i & 0xFF);
    }
    return bytes;
}

unsigned FakeDrives::drive_type(const std::string& root) {
    calls.push_back("type " + root);
    const auto found = drives.find(root.front());
    return found == drives.end() ? 1 : found->second.type;
}

std::optional<platform::VolumeInformation> FakeDrives::volume_information(const std::string& root) {
    calls.push_back("info " + root);
    // A letter that is not in the map makes at() throw std::out_of_range, where the two other
    // drive lookups give an answer.
    return drives.at(root.front()).information;
}

std::optional<platform::DiskSpace> FakeDrives::disk_free_space(const std::string& root) {
    calls.push_back("space " + root);
    const auto found = drives.find(root.front());
    return found == drives.end() ? std::nullopt : found->second.space;
}

std::optional<std::uint32_t> FakeDrives::set_thread_error_mode(std::uint32_t mode) {
    calls.push_back("mode " + std::to_string(mode));
    if (!error_mode_switch_works) {
        return std::nullopt;
    }
    // Hands back the mode that was in force, so a caller can restore it.
    return std::exchange(current_mode, mode);
}

} // namespace quillmere::testing
