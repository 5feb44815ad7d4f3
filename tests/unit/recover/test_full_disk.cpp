// A destination that fills up: a small NTFS volume mounted through ntfs-3g. Needs root, FUSE, mkntfs and
// ntfs-3g; skipped with the reason otherwise.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "quillmere/recover.hpp"
#include "unit/recover/chunks.hpp"
#include "unit/recover/recover_test_support.hpp"

namespace quillmere {
namespace {

// Recovers a file larger than a small mounted volume and checks that the failure is reported and
// leaves nothing behind. Setup goes through shell commands whose output is dropped and whose exit
// status alone decides success. Missing rights or tools skip the test, but once those are present
// a failed mount counts as a failure.
bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A 4 MiB NTFS volume mounted in a temporary folder, unmounted and removed at the end.
class SmallNtfsMount {
public:
    explicit SmallNtfsMount(const std::filesystem::path& base)
        : image_(base / "small.img"), mount_point_(base / "mnt") {
        std::filesystem::create_directories(mount_point_);
        const std::string image = image_.string();
        // Each step needs the one before it, and the chain stops at the first that fails. The
        // image is a regular file rather than a block device, which mkntfs accepts only when
        // forced with -F.
        mounted_ = run("truncate -s 4M '" + image + "'") && run("mkntfs -F -f -q '" + image + "'") &&
                   run("ntfs-3g '" + image + "' '" + mount_point_.string() + "'");
    }
    SmallNtfsMount(const SmallNtfsMount&) = delete;
    SmallNtfsMount& operator=(const SmallNtfsMount&) = delete;
    ~SmallNtfsMount() {
        if (mounted_) {
            run("umount '" + mount_point_.string() + "'");
        }
    }
    [[nodiscard]] bool mounted() const { return mounted_; }
    [[nodiscard]] const std::filesystem::path& mount_point() const { return mount_point_; }

private:
    std::filesystem::path image_;
    std::filesystem::path mount_point_;
    bool mounted_ = false;
};

TEST(RecoverWriterFullDisk, RemovesTheTemporaryFileAndFails) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting an NTFS image through ntfs-3g needs root";
    }
    if (!std::filesystem::exists("/dev/fuse") || !run("command -v mkntfs") || !run("command -v ntfs-3g")) {
        GTEST_SKIP() << "needs /dev/fuse, mkntfs and ntfs-3g (Debian ntfs-3g, fuse3)";
    }
    testing::TempFolder base;
    // Declared after base so that it is destroyed first: the volume must be unmounted before the
    // folder holding its image and mount point is removed.
    const SmallNtfsMount volume(base.path());
    ASSERT_TRUE(volume.mounted()) << "could not make and mount a small NTFS image";

    const std::string dest = (volume.mount_point() / "out").string();
    std::vector<std::vector<std::byte>> chunks;
    // Sixteen chunks of 1 MiB make 16 MiB, four times the volume, so space must run out partway.
    // The shifting start makes neighbouring chunks differ.
    for (std::size_t i = 0; i < 16; ++i) {
        chunks.push_back(testing::pattern(std::size_t{1} << 20U, i));
    }
    testing::ScriptedChunks source(chunks);
    const DeletedEntry entry{
        .name = "video.mp4", .size_bytes = 16U << 20U, .status = EntryStatus::intact, .ref = "mft:50:1"};
    const auto result = recover(entry, "Q", source, dest);
    EXPECT_EQ(result.outcome, RecoverOutcome::failed);
    // How many bytes fit depends on the file system's own overhead, so only the text around the
    // number is compared.
    EXPECT_TRUE(result.message.starts_with("writing to " + dest + " stopped after ")) << result.message;
    EXPECT_TRUE(result.message.ends_with(" bytes: No space left on device")) << result.message;
    EXPECT_EQ(result.written_path, "");
    // Zero although the message names a partial count, because the partial file is not kept.
    EXPECT_EQ(result.bytes_written, 0u);
    EXPECT_TRUE(std::filesystem::is_empty(dest)) << "something was left in " << dest;
}

} // namespace
} // namespace quillmere
