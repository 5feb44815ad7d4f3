// Doubles of the platform interfaces that answer the way Windows would.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/drives.hpp"
#include "platform/raw_device.hpp"

namespace quillmere::testing {

// A volume device over bytes in memory that records every read it is asked for.
class MemoryDevice final : public platform::RawDevice {
public:
    struct Log {
        std::vector<std::pair<std::uint64_t, std::size_t>> reads; // (offset, length asked)
        bool closed = false;
    };

    MemoryDevice(std::vector<std::byte> bytes, std::shared_ptr<Log> log, std::uint64_t reported_length,
                 std::size_t most_per_read = SIZE_MAX);

    std::size_t read(std::uint64_t offset, std::span<std::byte> out) override;
    std::uint64_t length() noexcept override { return reported_length_; }
    void close() noexcept override { log_->closed = true; }

    // Fails every read that touches [from, to) with this error.
    void fail_reads(std::uint64_t from, std::uint64_t to, std::error_code error);

private:
    std::vector<std::byte> bytes_;
    std::shared_ptr<Log> log_;
    std::uint64_t reported_length_;
    std::size_t most_per_read_;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> failing_;
    std::error_code error_;
};

// Bytes 0, 1, 2, ... 255, 0, 1, ... so that every position's content is known.
std::vector<std::byte> counting_bytes(std::size_t size);

// A drive interface scripted letter by letter.
class FakeDrives final : public platform::DriveInterface {
public:
    struct Drive {
        unsigned type = 3;
        std::optional<platform::VolumeInformation> information;
        std::optional<platform::DiskSpace> space;
    };

    std::optional<std::uint32_t> mask;
    std::map<char, Drive> drives;
    bool error_mode_switch_works = true;
    std::vector<std::string> calls; // "type C:\", "info C:\", "space C:\", "mode 32769", ...

    std::optional<std::uint32_t> logical_drives() override { return mask; }
    unsigned drive_type(const std::string& root) override;
    std::optional<platform::VolumeInformation> volume_information(const std::string& root) override;
    std::optional<platform::DiskSpace> disk_free_space(const std::string& root) override;
    std::optional<std::uint32_t> set_thread_error_mode(std::uint32_t mode) override;

    std::uint32_t current_mode = 0;
};

} // namespace quillmere::testing
