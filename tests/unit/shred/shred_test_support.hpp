// What the shred tests share: a fake file system laid out like a Windows PC, and random sources.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <span>
#include <string>

#include "quillmere/shred.hpp"
#include "support/fake_shred_files.hpp"

namespace quillmere::testing {

// Bytes from a script first, then a counter, so that every run draws the same names.
class ScriptedRandom {
public:
    std::deque<std::byte> script;
    unsigned counter = 0;

    RandomFn fn() {
        return [this](std::span<std::byte> out) {
            for (std::byte& b : out) {
                if (!script.empty()) {
                    b = script.front();
                    script.pop_front();
                } else {
                    b = static_cast<std::byte>(counter++ * 37 + 11);
                }
            }
            return out.size();
        };
    }
};

class ShredTest : public ::testing::Test {
protected:
    void SetUp() override {
        files.env["USERPROFILE"] = "C:\\Users\\Ann";
        files.add_folder("C:\\Windows\\Temp");
        files.add_folder("C:\\Users\\Ann");
        files.add_folder("D:\\Tools\\Quillmere");
    }

    // A shredder made after the test has set the environment up.
    const Shredder& shredder() {
        if (!shredder_) {
            shredder_ = std::make_unique<Shredder>(files, random.fn());
        }
        return *shredder_;
    }

    FakeShredFiles files;
    ScriptedRandom random;

private:
    std::unique_ptr<Shredder> shredder_;
};

} // namespace quillmere::testing
