// Shredding and the free-space wipe through the real Win32 layer, on a real NTFS volume: drive K: of the
// tests' Wine prefix is a folder on which shred-real-volume.sh has mounted a fresh NTFS image with
// ntfs-3g. This program lays out marked files, shreds, and (in a second run on the same volume) wipes; the
// script unmounts the volume after each run and looks at the image itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

// Before <windows.h>: the recovery header names constants that Windows defines as macros.
#include "quillmere/recover.hpp"
#include "unit/recover/chunks.hpp"

#include <windows.h>

#include "platform/win32/wide.hpp"
#include "quillmere/shred.hpp"

namespace quillmere {
namespace {

using platform::win32::widen;

const std::string DRIVE = QUILLMERE_SHRED_DRIVE;

std::string on_drive(const std::string& path) {
    return DRIVE + ":\\" + path;
}

// `size` bytes of `marker` repeated: the script searches the image for the marker.
void write_marked(const std::string& path, const std::string& marker, std::size_t size) {
    std::string bytes;
    while (bytes.size() < size) {
        bytes += marker;
    }
    bytes.resize(size);
    const HANDLE file = ::CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path << " error " << ::GetLastError();
    DWORD written = 0;
    EXPECT_NE(::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr), 0);
    EXPECT_EQ(written, bytes.size());
    ::FlushFileBuffers(file);
    ::CloseHandle(file);
}

void make_folder(const std::string& path) {
    ASSERT_NE(::CreateDirectoryW(widen(path).c_str(), nullptr), 0) << path << " error " << ::GetLastError();
}

bool exists(const std::string& path) {
    return ::GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

DWORD attributes(const std::string& path) {
    return ::GetFileAttributesW(widen(path).c_str());
}

const ShredResult* result_for(const std::vector<ShredResult>& results, const std::string& path) {
    for (const ShredResult& result : results) {
        if (result.path == path) {
            return &result;
        }
    }
    return nullptr;
}

// The small volume as a recovery destination that fills up (shred-real-volume.sh runs this on a volume of
// its own): the copy fails with the system's sentence, and its temporary file is gone.
TEST(RealVolume, RecoveryOntoAFullDriveFailsAndLeavesNothing) {
    const std::string dest = on_drive("recovered");
    std::vector<std::vector<std::byte>> chunks;
    constexpr std::size_t CHUNKS = 48; // more than the whole volume holds
    for (std::size_t i = 0; i < CHUNKS; ++i) {
        chunks.push_back(testing::pattern(std::size_t{1} << 20U, i));
    }
    testing::ScriptedChunks source(chunks);
    const DeletedEntry entry{.name = "video.mp4",
                             .size_bytes = std::uint64_t{CHUNKS} << 20U,
                             .status = EntryStatus::intact,
                             .ref = "mft:50:1"};
    const RecoverResult result = recover(entry, "Q", source, dest);
    EXPECT_EQ(result.outcome, RecoverOutcome::failed);
    EXPECT_TRUE(result.message.starts_with("writing to " + dest + " stopped after ")) << result.message;
    EXPECT_EQ(result.written_path, "");
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(widen(dest + "\\*").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    std::vector<std::wstring> left;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") {
            left.push_back(name);
        }
    } while (::FindNextFileW(search, &found) != 0);
    ::FindClose(search);
    EXPECT_TRUE(left.empty()) << left.size() << " files were left in " << dest;
    EXPECT_NE(::RemoveDirectoryW(widen(dest).c_str()), 0);
}

// A file whose path is longer than the classic 260-character limit is planned and shredded like any
// other (its folders are made here through the extended-length prefix).
TEST(RealVolume, ShredsAFileBeyondTheClassicPathLimit) {
    std::string folder = on_drive("long");
    make_folder(folder);
    for (char c = 'a'; c <= 'e'; ++c) {
        folder += "\\" + std::string(60, c);
        make_folder("\\\\?\\" + folder);
    }
    const std::string file = folder + "\\long-path-file.bin";
    ASSERT_GT(file.size(), 300u);
    write_marked("\\\\?\\" + file, "QuillmereMarkerLong#", 8 * 1024);
    const Shredder& shredder = system_shredder();
    const ShredPlan plan = shredder.plan({file});
    ASSERT_EQ(plan.items.size(), 1u);
    EXPECT_EQ(plan.items[0].refused, "") << plan.items[0].refused;
    const std::vector<ShredResult> results = shredder.shred(plan);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].outcome, ShredOutcome::shredded) << results[0].message;
    EXPECT_FALSE(exists("\\\\?\\" + file));
}

TEST(RealVolume, ShredsAndLeavesEverythingElseAlone) {
    const Shredder& shredder = system_shredder();
    make_folder(on_drive("docs"));
    write_marked(on_drive("docs\\resident.txt"), "QuillmereMarkerResident#", 300);
    write_marked(on_drive("docs\\big.bin"), "QuillmereMarkerBig#", 300 * 1024);
    write_marked(on_drive("docs\\Read Only Notes.txt"), "QuillmereMarkerReadOnly#", 100 * 1024);
    ASSERT_NE(
        ::SetFileAttributesW(widen(on_drive("docs\\Read Only Notes.txt")).c_str(), FILE_ATTRIBUTE_READONLY),
        0);
    write_marked(on_drive("docs\\held.txt"), "QuillmereMarkerHeld#", 40 * 1024);
    ASSERT_NE(::SetFileAttributesW(widen(on_drive("docs\\held.txt")).c_str(), FILE_ATTRIBUTE_READONLY), 0);
    ASSERT_NE(attributes(on_drive("docs\\held.txt")) & FILE_ATTRIBUTE_READONLY, 0u);
    ASSERT_NE(attributes(on_drive("docs\\Read Only Notes.txt")) & FILE_ATTRIBUTE_READONLY, 0u);
    make_folder(on_drive("tree"));
    make_folder(on_drive("tree\\a"));
    make_folder(on_drive("tree\\a\\b"));
    write_marked(on_drive("tree\\a\\one.txt"), "QuillmereMarkerTreeOne#", 20 * 1024);
    write_marked(on_drive("tree\\a\\b\\two.txt"), "QuillmereMarkerTreeTwo#", 3000);
    write_marked(on_drive("tree\\three.dat"), "QuillmereMarkerTreeThree#", 50);
    make_folder(on_drive("linked"));
    write_marked(on_drive("linked\\first.txt"), "QuillmereMarkerLinked#", 30 * 1024);
    ASSERT_NE(::CreateHardLinkW(widen(on_drive("linked\\second.txt")).c_str(),
                                widen(on_drive("linked\\first.txt")).c_str(), nullptr),
              0);
    make_folder(on_drive("swap"));
    write_marked(on_drive("swap\\planned.txt"), "QuillmereMarkerPlanned#", 30 * 1024);
    write_marked(on_drive("swap\\keep.txt"), "QuillmereMarkerKeep#", 30 * 1024);
    write_marked(on_drive("deleted.bin"), "QuillmereMarkerDeleted#", 1024 * 1024);
    ASSERT_NE(::DeleteFileW(widen(on_drive("deleted.bin")).c_str()), 0);

    const ShredPlan plan =
        shredder.plan({on_drive("docs\\resident.txt"), on_drive("docs\\big.bin"),
                       on_drive("docs\\Read Only Notes.txt"), on_drive("docs\\held.txt"), on_drive("tree"),
                       on_drive("linked\\first.txt"), on_drive("swap\\planned.txt")});
    ASSERT_EQ(plan.items.size(), 12u);
    EXPECT_EQ(plan.refused_count, 1u);
    EXPECT_EQ(plan.volume_letters, std::vector<std::string>{DRIVE});
    for (const ShredItem& item : plan.items) {
        EXPECT_EQ(item.path.rfind(DRIVE + ":\\", 0), 0u) << item.path << ": " << item.refused;
    }

    // Between plan and shred: the planned name becomes a second name of another file, and another program
    // holds a read-only file open.
    ASSERT_NE(::DeleteFileW(widen(on_drive("swap\\planned.txt")).c_str()), 0);
    ASSERT_NE(::CreateHardLinkW(widen(on_drive("swap\\planned.txt")).c_str(),
                                widen(on_drive("swap\\keep.txt")).c_str(), nullptr),
              0);
    const HANDLE held =
        ::CreateFileW(widen(on_drive("docs\\held.txt")).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const std::vector<ShredResult> results = shredder.shred(plan);
    ::CloseHandle(held);

    for (const ShredResult& result : results) {
        std::printf("%s: %s: %s\n", result.path.c_str(), std::string(to_text(result.outcome)).c_str(),
                    result.message.c_str());
    }
    for (const char* path :
         {"docs\\resident.txt", "docs\\big.bin", "docs\\Read Only Notes.txt", "tree\\a\\one.txt",
          "tree\\a\\b\\two.txt", "tree\\three.dat", "tree\\a\\b", "tree\\a", "tree"}) {
        const ShredResult* result = result_for(results, on_drive(path));
        ASSERT_NE(result, nullptr) << path;
        EXPECT_EQ(result->outcome, ShredOutcome::shredded) << path << ": " << result->message;
        EXPECT_FALSE(exists(on_drive(path))) << path;
    }
    EXPECT_EQ(result_for(results, on_drive("linked\\first.txt"))->outcome, ShredOutcome::refused);
    const ShredResult* swapped = result_for(results, on_drive("swap\\planned.txt"));
    EXPECT_EQ(swapped->outcome, ShredOutcome::refused);
    EXPECT_EQ(swapped->bytes_overwritten, 0u);
    const ShredResult* held_result = result_for(results, on_drive("docs\\held.txt"));
    EXPECT_EQ(held_result->outcome, ShredOutcome::failed) << held_result->message;
    EXPECT_NE(attributes(on_drive("docs\\held.txt")) & FILE_ATTRIBUTE_READONLY, 0u) << "the mark is restored";
    EXPECT_TRUE(exists(on_drive("docs")));
}

// Small files with marked names and contents are made and deleted: NTFS keeps both in the freed file
// records. The wipe must overwrite them there (the script searches the image for the markers, in UTF-8
// and in UTF-16, after the unmount).
TEST(RealVolume, WipesTheFreeSpaceAndTheFreeFileRecords) {
    const Shredder& shredder = system_shredder();
    constexpr int SMALL_FILES = 400;
    make_folder(on_drive("smalls"));
    for (int i = 0; i < SMALL_FILES; ++i) {
        const std::string number = std::to_string(1000 + i);
        write_marked(on_drive("smalls\\QmGoneName" + number + ".txt"), "QuillmereMarkerSmall" + number + "#",
                     200 + static_cast<std::size_t>(i % 400));
    }
    for (int i = 0; i < SMALL_FILES; ++i) {
        const std::string path = on_drive("smalls\\QmGoneName" + std::to_string(1000 + i) + ".txt");
        ASSERT_NE(::DeleteFileW(widen(path).c_str()), 0) << path;
    }
    ASSERT_NE(::RemoveDirectoryW(widen(on_drive("smalls")).c_str()), 0);

    // A cancelled wipe leaves nothing; then a full one fills the drive to the last cluster and the file
    // table to its last free record.
    int chunks = 0;
    const WipeFreeResult cancelled = shredder.wipe_free_space(
        DRIVE, no_progress, [&] { return ++chunks > 3; }, 1024 * 1024);
    EXPECT_EQ(cancelled.outcome, WipeOutcome::cancelled) << cancelled.message;
    EXPECT_FALSE(exists(wipe_folder_for(DRIVE)));
    std::uint64_t records = 0;
    const WipeFreeResult wiped =
        shredder.wipe_free_space(DRIVE, [&](std::uint64_t done, std::uint64_t, std::string_view text) {
            if (text.starts_with(WIPE_RECORDS_STEP)) {
                records = done;
            }
        });
    std::printf("wipe: %s: %s\n", std::string(to_text(wiped.outcome)).c_str(), wiped.message.c_str());
    EXPECT_EQ(wiped.outcome, WipeOutcome::done) << wiped.message;
    EXPECT_GT(wiped.bytes_written, 1024u * 1024u);
    EXPECT_GE(records, static_cast<std::uint64_t>(SMALL_FILES));
    EXPECT_NE(
        wiped.message.find("free file records with random bytes, so the names and small files of deleted "
                           "files kept in them are gone too"),
        std::string::npos);
    EXPECT_FALSE(exists(wipe_folder_for(DRIVE)));
}

} // namespace
} // namespace quillmere
