// Scripted chunk sequences for the recovery writer's tests.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "quillmere/contracts.hpp"
#include "quillmere/scan.hpp"

namespace quillmere::testing {

// A reader's cancellation error, as any reader makes one.
class TestReaderCancelled : public ReaderError, public ReadCancelled {
public:
    TestReaderCancelled() : ReaderError("the read was cancelled") {}
};

// Hands out the chunks in order; after `fail_after` chunks, raises `failure` instead. `before_each`
// runs before every chunk is handed out (to change the world mid-copy).
class ScriptedChunks final : public ByteChunks {
public:
    explicit ScriptedChunks(std::vector<std::vector<std::byte>> chunks) : chunks_(std::move(chunks)) {}

    std::optional<std::vector<std::byte>> next() override {
        if (before_each) {
            before_each(taken);
        }
        if (fail_after && taken == *fail_after) {
            ++taken;
            failure();
        }
        if (taken >= chunks_.size()) {
            return std::nullopt;
        }
        return chunks_[taken++];
    }

    std::size_t taken = 0;
    std::optional<std::size_t> fail_after;
    std::function<void()> failure = [] { throw std::runtime_error("cluster 77 could not be read"); };
    std::function<void(std::size_t)> before_each;

private:
    std::vector<std::vector<std::byte>> chunks_;
};

// `size` bytes counting 1, 2, ... 255, 1, 2, ... (never zero), starting after `start`.
inline std::vector<std::byte> pattern(std::size_t size, std::size_t start = 0) {
    std::vector<std::byte> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::byte>(1 + (start + i) % 255);
    }
    return bytes;
}

} // namespace quillmere::testing
