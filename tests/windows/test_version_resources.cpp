// The programs we ship say which build they are: Explorer's Properties > Details shows their version
// resource, and each carries its manifest inside, as the download holds nothing else beside them.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/wide.hpp"
#include "quillmere/contracts.hpp"

namespace quillmere {
namespace {

struct Program {
    const char* path;
    const char* description_word;
    bool has_icon = false;
};

std::vector<Program> shipped_programs() {
    std::vector<Program> programs{{QUILLMERE_CLI_PROGRAM, "command line"}};
#ifdef QUILLMERE_WINDOW_PROGRAM
    programs.push_back({QUILLMERE_WINDOW_PROGRAM, "recover", true});
#endif
    return programs;
}

// The whole version resource of a program, or nothing when it has none.
std::vector<std::byte> version_block(const std::wstring& path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) {
        return {};
    }
    std::vector<std::byte> block(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) {
        return {};
    }
    return block;
}

// One string of the U.S. English, Unicode table, or "" when the resource lacks it.
std::string version_string(std::vector<std::byte>& block, const wchar_t* name) {
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    void* value = nullptr;
    UINT characters = 0;
    if (!VerQueryValueW(block.data(), key.c_str(), &value, &characters) || characters == 0) {
        return "";
    }
    return platform::win32::narrow(static_cast<const wchar_t*>(value));
}

// Whether the program holds the resource `id` of type `type`.
bool has_resource(const std::wstring& path, WORD id, WORD type) {
    HMODULE module =
        LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr) {
        return false;
    }
    const bool found = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(type)) != nullptr;
    FreeLibrary(module);
    return found;
}

constexpr WORD MANIFEST_ID = 1;
constexpr WORD MANIFEST_TYPE = 24;   // RT_MANIFEST
constexpr WORD ICON_ID = 101;        // APP_ICON_ID of the window
constexpr WORD GROUP_ICON_TYPE = 14; // RT_GROUP_ICON

TEST(VersionResources, EveryShippedProgramNamesProductVersionAndWhatItIs) {
    for (const Program& program : shipped_programs()) {
        SCOPED_TRACE(program.path);
        const std::wstring path = platform::win32::widen(program.path);
        std::vector<std::byte> block = version_block(path);
        ASSERT_FALSE(block.empty()) << "no version resource";
        EXPECT_EQ(version_string(block, L"ProductName"), APP_NAME);
        EXPECT_EQ(version_string(block, L"ProductVersion"), VERSION);
        EXPECT_EQ(version_string(block, L"FileVersion"), VERSION);
        EXPECT_NE(version_string(block, L"FileDescription").find(program.description_word),
                  std::string::npos);

        // The fixed part carries the same version as numbers, which Windows compares.
        void* fixed = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &fixed, &length));
        ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
        const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
        const std::string numbers = std::to_string(HIWORD(info->dwProductVersionMS)) + "." +
                                    std::to_string(LOWORD(info->dwProductVersionMS)) + "." +
                                    std::to_string(HIWORD(info->dwProductVersionLS));
        EXPECT_EQ(numbers, VERSION);

        EXPECT_TRUE(has_resource(path, MANIFEST_ID, MANIFEST_TYPE)) << "no embedded manifest";
        EXPECT_EQ(has_resource(path, ICON_ID, GROUP_ICON_TYPE), program.has_icon) << "the program's icon";
    }
}

} // namespace
} // namespace quillmere
