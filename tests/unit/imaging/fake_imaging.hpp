// Doubles for the imaging engine: a source with bad, slow and weakening sectors on a clock of its own,
// and an output image held in memory.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <ostream>
#include <set>
#include <vector>

#include "quillmere/imaging.hpp"

namespace quillmere {

inline void PrintTo(const RescueMap& map, std::ostream* out) {
    *out << "\n" << map.to_text();
}

} // namespace quillmere

namespace quillmere::testing {

inline constexpr std::uint64_t FAKE_SECTOR = 512;

// Bytes that differ from sector to sector, so that a byte written in the wrong place shows.
inline std::vector<std::byte> patterned(std::uint64_t size) {
    std::vector<std::byte> bytes(static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::byte>((i * 7 + i / FAKE_SECTOR) % 251 + 1);
    }
    return bytes;
}

class FakeClock {
public:
    std::chrono::steady_clock::time_point now{};
    Clock function() {
        return [this] { return now; };
    }
};

class FakeFailingSource final : public ImagingSource {
public:
    FakeFailingSource(std::vector<std::byte> bytes, FakeClock& clock)
        : bytes_(std::move(bytes)), clock_(clock) {}

    std::set<std::uint64_t> bad;                   // sector numbers that never read
    std::map<std::uint64_t, unsigned> fails_first; // sector -> reads that fail before it reads
    std::set<std::uint64_t> slow;                  // sectors that take `slow_time` to read
    std::chrono::milliseconds slow_time{5000};
    bool spreading = false; // every failed read makes the next sector after the area bad as well

    std::vector<std::pair<std::uint64_t, std::uint64_t>> reads; // (offset, size) in order
    std::map<std::uint64_t, unsigned> good_reads;               // sector -> reads that returned it

    ReadOutcome read(std::uint64_t offset, std::span<std::byte> out) override {
        reads.emplace_back(offset, out.size());
        const std::uint64_t first = offset / FAKE_SECTOR;
        const std::uint64_t last = (offset + out.size() - 1) / FAKE_SECTOR;
        bool failed = false;
        for (std::uint64_t s = first; s <= last; ++s) {
            if (slow.contains(s)) {
                clock_.now += slow_time;
            }
            auto weak = fails_first.find(s);
            if (weak != fails_first.end() && weak->second > 0) {
                --weak->second;
                failed = true;
            }
            failed = failed || bad.contains(s);
        }
        if (failed) {
            if (spreading) {
                bad.insert(last + 1);
            }
            return ReadOutcome::failed;
        }
        std::memcpy(out.data(), bytes_.data() + offset, out.size());
        for (std::uint64_t s = first; s <= last; ++s) {
            ++good_reads[s];
        }
        return ReadOutcome::ok;
    }
    [[nodiscard]] std::uint64_t size() const override { return bytes_.size(); }
    [[nodiscard]] std::uint64_t sector_size() const override { return FAKE_SECTOR; }

    // The source's bytes with the listed sectors zeroed: what a copy can hold.
    [[nodiscard]] std::vector<std::byte> without(const std::set<std::uint64_t>& sectors) const {
        auto copy = bytes_;
        for (const std::uint64_t s : sectors) {
            const std::uint64_t start = s * FAKE_SECTOR;
            if (start < copy.size()) {
                const auto end = std::min<std::uint64_t>(start + FAKE_SECTOR, copy.size());
                std::fill(copy.begin() + static_cast<std::ptrdiff_t>(start),
                          copy.begin() + static_cast<std::ptrdiff_t>(end), std::byte{0});
            }
        }
        return copy;
    }

private:
    std::vector<std::byte> bytes_;
    FakeClock& clock_;
};

class MemoryOutput final : public ImagingOutput {
public:
    explicit MemoryOutput(std::uint64_t size) : bytes(static_cast<std::size_t>(size)) {}
    void write_at(std::uint64_t offset, std::span<const std::byte> data) override {
        std::memcpy(bytes.data() + offset, data.data(), data.size());
        unflushed = true;
    }
    void flush_to_disk() override {
        ++flushes;
        unflushed = false;
    }
    std::vector<std::byte> bytes;
    unsigned flushes = 0;
    bool unflushed = false;
};

// The map a copy must end with: the listed sectors bad, everything else finished.
inline RescueMap expected_map(std::uint64_t size, const std::set<std::uint64_t>& bad) {
    RescueMap map(size);
    map.mark(0, size, BlockStatus::finished);
    for (const std::uint64_t s : bad) {
        const std::uint64_t start = s * FAKE_SECTOR;
        if (start < size) {
            map.mark(start, std::min(FAKE_SECTOR, size - start), BlockStatus::bad);
        }
    }
    map.phase = CopyPhase::finished;
    return map;
}

} // namespace quillmere::testing
