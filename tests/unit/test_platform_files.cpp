// The read-only file source of the platform layer, over the real file system.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/files.hpp"

namespace quillmere::platform {
namespace {

namespace fs = std::filesystem;

// A folder of its own under the system's temporary folder, removed afterwards.
class PlatformFiles : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = fs::temp_directory_path() / ("quillmere-files-" + std::string(test->name()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // Writes `size` patterned bytes to `name` (UTF-8) in the folder and returns its UTF-8 path.
    std::string write_file(const std::u8string& name, std::size_t size) {
        const fs::path path = folder_ / fs::path(name);
        std::vector<char> bytes(size);
        for (std::size_t i = 0; i < size; ++i) {
            bytes[i] = static_cast<char>(std::to_integer<unsigned char>(expected(i)));
        }
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
        return utf8(path);
    }

    static std::string utf8(const fs::path& path) {
        const std::u8string text = path.u8string();
        return {text.begin(), text.end()};
    }

    static std::byte expected(std::size_t i) { return static_cast<std::byte>(i * 7 + i / 251); }

    fs::path folder_;
};

TEST_F(PlatformFiles, ReadsAFileWithANonAsciiNameAtAnyOffset) {
    const std::size_t size = 10'000;
    const auto file = open_read_only(write_file(u8"Überweisung März – 日本.img", size));
    EXPECT_EQ(file->length(), size);

    std::array<std::byte, 20> middle{};
    ASSERT_EQ(file->read(4090, middle), middle.size());
    for (std::size_t i = 0; i < middle.size(); ++i) {
        EXPECT_EQ(middle[i], expected(4090 + i)) << "byte " << 4090 + i;
    }

    std::array<std::byte, 100> at_end{};
    EXPECT_EQ(file->read(size - 10, at_end), 10u); // fewer at the end
    EXPECT_EQ(at_end[9], expected(size - 1));
    EXPECT_EQ(file->read(size, at_end), 0u); // none past it
    EXPECT_EQ(file->read(size + 12'345, at_end), 0u);
}

TEST_F(PlatformFiles, ReadsASparseFileAsItsHolesAndItsDataAcrossTheirBorders) {
    // Data at 1 MiB and in the last 100 bytes, holes everywhere else (where the file system has them).
    constexpr std::uint64_t MIB = 1U << 20U;
    const fs::path path = folder_ / "sparse.img";
    const std::string data(8192, 'd');
    {
        std::ofstream out(path, std::ios::binary);
        out.seekp(static_cast<std::streamoff>(MIB));
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        out.seekp(static_cast<std::streamoff>(8 * MIB - 100));
        out.write(data.data(), 100);
    }
    const auto file = open_read_only(utf8(path));
    ASSERT_EQ(file->length(), 8 * MIB);

    struct Case {
        std::uint64_t offset;
        std::size_t size;
        std::size_t arrived;
        std::size_t data_from; // bytes [data_from, data_to) of the answer are 'd', the rest zeros
        std::size_t data_to;
    };
    for (const Case& c : {
             Case{4096, 16, 16, 0, 0},                    // wholly in a hole
             Case{MIB - 8, 16, 16, 8, 16},                // a hole running into data
             Case{MIB + 8192 - 8, 16, 16, 0, 8},          // data running into a hole
             Case{MIB - 4096, 16384, 16384, 4096, 12288}, // a hole, all the data, a hole
             Case{8 * MIB - 200, 400, 200, 100, 200},     // a hole, data, then the end of the file
             Case{8 * MIB - 300, 100, 100, 0, 0},         // a hole just before the end
             Case{8 * MIB, 16, 0, 0, 0},                  // past the end
         }) {
        std::vector<std::byte> out(c.size, std::byte{0x55});
        EXPECT_EQ(file->read(c.offset, out), c.arrived) << "at " << c.offset;
        for (std::size_t i = 0; i < c.arrived; ++i) {
            const auto want = i >= c.data_from && i < c.data_to ? std::byte{'d'} : std::byte{0};
            ASSERT_EQ(out[i], want) << "at " << c.offset << ", byte " << i;
        }
    }
    // What the file knows to be zeros (all of a hole, or nothing where the file system cannot tell) never
    // reaches into data, past the limit or past the end.
    EXPECT_LE(file->known_zeros(4096, 100), 100U);
    EXPECT_LE(file->known_zeros(MIB - 8, 100), 8U);
    EXPECT_EQ(file->known_zeros(MIB + 100, 16), 0U);
    EXPECT_LE(file->known_zeros(8 * MIB - 150, 100), 50U);
    EXPECT_EQ(file->known_zeros(8 * MIB, 16), 0U);
}

// Folders nested below `base` whose full path is longer than the classic Windows limit of 260
// characters. Removed by renaming each level to a short name first, top down: the standard library's
// own removal cannot reach that deep on Windows.
class DeepFolders {
public:
    DeepFolders(fs::path base, int levels) : base_(std::move(base)) {
        fs::path deep = base_;
        for (int level = 0; level < levels; ++level) {
            parts_.push_back("folder-" + std::to_string(level) + std::string(50, 'x'));
            deep /= parts_.back();
        }
        fs::create_directories(deep);
    }
    DeepFolders(const DeepFolders&) = delete;
    DeepFolders& operator=(const DeepFolders&) = delete;
    ~DeepFolders() {
        std::error_code ignored;
        fs::path shortened = base_;
        for (std::size_t level = 0; level < parts_.size(); ++level) {
            const fs::path brief = shortened / std::to_string(level);
            fs::rename(shortened / parts_[level], brief, ignored);
            shortened = brief;
        }
        fs::remove_all(base_ / "0", ignored);
    }

    // "folder-0xxx/folder-1xxx/.../" with forward slashes.
    [[nodiscard]] std::string relative() const {
        std::string text;
        for (const auto& part : parts_) {
            text += part + "/";
        }
        return text;
    }

private:
    fs::path base_;
    std::vector<std::string> parts_;
};

TEST_F(PlatformFiles, OpensAPathLongerThanTheClassicLimit) {
    // Given with forward slashes: on Windows this opens through the extended-length form, which takes
    // backslashes only.
    const DeepFolders deep(folder_, 6);
    const std::string path = utf8(folder_) + "/" + deep.relative() + "image.img";
    ASSERT_GT(path.size(), 300u);
    {
        std::vector<char> bytes(5000);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<char>(std::to_integer<unsigned char>(expected(i)));
        }
        std::ofstream(fs::path(std::u8string(path.begin(), path.end())), std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const auto file = open_read_only(path);
    EXPECT_EQ(file->length(), 5000u);
    std::array<std::byte, 8> bytes{};
    ASSERT_EQ(file->read(4992, bytes), bytes.size());
    EXPECT_EQ(bytes[7], expected(4999));
}

TEST_F(PlatformFiles, OpenErrorsCarryTheSystemsCode) {
    try {
        open_read_only(utf8(folder_ / "missing.img"));
        FAIL() << "a missing file opened";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory) << error.code().message();
        EXPECT_FALSE(error.code().message().empty());
    }
    try {
        open_read_only(utf8(folder_));
        FAIL() << "a folder opened as a file";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::is_a_directory) << error.code().message();
    }
}

TEST_F(PlatformFiles, AbsolutePathKeepsNonAsciiNames) {
    const std::u8string name = u8"Ångström.img";
    const std::string path = write_file(name, 1);
    const fs::path previous = fs::current_path();
    fs::current_path(folder_);
    const std::string absolute = absolute_path(std::string(name.begin(), name.end()));
    fs::current_path(previous);
    EXPECT_EQ(fs::path(std::u8string(absolute.begin(), absolute.end())),
              fs::path(std::u8string(path.begin(), path.end())));
    EXPECT_EQ(absolute_path(""), "");
}

} // namespace
} // namespace quillmere::platform
