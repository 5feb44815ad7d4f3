// Temporary files for tests, removed when the test ends.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quillmere::testing {

class TempFile {
public:
    // Two live objects with the same `name` share one path: the later one overwrites the file, and
    // the first to end removes it for both. Tests that overlap need different names.
    TempFile(const std::string& name, const std::vector<std::byte>& bytes)
        : path_(std::filesystem::temp_directory_path() / ("quillmere-test-" + name)) {
        std::ofstream file(path_, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // A copy would remove the file while the other object still refers to it.
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        // With an error code `remove` reports a failure here instead of throwing, since an
        // exception leaving a destructor would end the test program.
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }

    [[nodiscard]] std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// A 512-byte boot sector carrying `signature` at `offset`, the rest zeros.
inline std::vector<std::byte> boot_sector_with(std::size_t offset, const std::string& signature,
                                               std::size_t size = 512) {
    std::vector<std::byte> bytes(size);
    for (std::size_t i = 0; i < signature.size(); ++i) {
        bytes[offset + i] = static_cast<std::byte>(signature[i]);
    }
    return bytes;
}

} // namespace quillmere::testing
