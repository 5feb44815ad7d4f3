// An in-memory file system that answers the shredding calls the way Windows would: drive letters,
// names compared without regard to case, junctions and symbolic links that are never followed at the
// final component, 8.3 aliases and subst drives that always are, hard links, read-only marks, and a
// free-space counter for the wipe. Every call that changes something is logged.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "platform/shred_files.hpp"

namespace quillmere::testing {

class FakeShredFiles final : public platform::ShredFileSystem {
public:
    struct Node {
        platform::FileKind kind = platform::FileKind::regular;
        std::uint32_t attributes = 0;
        std::uint32_t reparse_tag = 0;
        std::uint32_t link_count = 1;
        std::uint64_t file_id = 0;
        std::vector<std::byte> content;
        std::uint64_t fill_size = 0; // fill files keep only their size
        bool is_fill = false;
        bool is_small = false; // holds one record of the file table
        bool open_for_overwrite = false;
        std::map<std::string, std::shared_ptr<Node>> streams; // named data streams by name
    };

    FakeShredFiles();

    // Building the tree. Parent folders are made as needed; paths are absolute ("C:\a\b").
    std::shared_ptr<Node> add_folder(const std::string& path);
    std::shared_ptr<Node> add_file(const std::string& path, std::vector<std::byte> content,
                                   std::uint32_t attributes = 0);
    // A named data stream of an existing file; it answers with the file's ID, as Windows does.
    std::shared_ptr<Node> add_stream(const std::string& file, const std::string& name,
                                     std::vector<std::byte> content);
    void add_hard_link(const std::string& existing, const std::string& path);
    // A junction (reparse-point folder) at `path` leading to `target`.
    void add_junction(const std::string& path, const std::string& target, std::uint32_t tag = 0xA0000003);
    // A symbolic link to a file.
    void add_symlink(const std::string& path, const std::string& target);
    // A symbolic link that shows no reparse mark and answers with its target's facts (as under Wine):
    // listed in its folder like any entry, resolved by real paths.
    void add_silent_link(const std::string& path, const std::string& target);
    // A name that Windows resolves silently to `target` (an 8.3 short name, or a subst drive "S:").
    void add_alias(const std::string& path, const std::string& target);
    void remove(const std::string& path);
    [[nodiscard]] std::shared_ptr<Node> node(const std::string& path) const;
    [[nodiscard]] bool exists(const std::string& path) const;
    // Names in a folder as they are spelled.
    [[nodiscard]] std::vector<std::string> names_in(const std::string& folder) const;

    // Scripting.
    std::map<char, unsigned> drive_types;
    std::map<std::string, std::string> env;
    std::vector<std::string> programs = {"D:\\Tools\\Quillmere"};
    std::string current_folder = "D:\\work";
    std::map<std::string, std::error_code> open_errors;   // normalised path -> error of an overwrite open
    std::map<std::string, std::error_code> facts_errors;  // normalised path -> error of path_facts
    std::map<std::string, std::error_code> list_errors;   // normalised path -> error of list_folder
    std::map<std::string, std::error_code> rename_errors; // normalised source path -> error
    std::map<std::string, std::error_code> delete_errors; // normalised path -> error of delete_file
    std::map<std::string, std::error_code> remove_errors; // normalised path -> error of remove_folder
    bool read_only_blocks_writing = true;                 // false: an administrator's open succeeds anyway
    std::optional<std::error_code> stream_list_error;     // every list_streams fails
    std::optional<std::error_code> write_error;           // every data write of a shredded file fails
    std::optional<std::string> final_path_override;       // what the next handles say their final path is
    std::function<void(const std::string& path, Access access)> before_open; // runs at every open
    std::function<void(const std::string& path)> after_fill_write;           // runs after each fill write

    // Free space of the wipe. Writes take it away unless `free_never_falls`; a write larger than what is
    // left fails with the disk-full error and writes nothing, as NTFS does.
    std::uint64_t free_space = 0;
    bool free_never_falls = false;
    std::size_t fill_alignment = 4096;
    std::optional<std::error_code> fill_write_error; // e.g. a quota limit
    std::vector<std::uint64_t> fill_writes;          // sizes of the fill writes that went through
    std::size_t refused_fill_writes = 0;             // fill writes refused because the drive was full

    // The file table of the file-table step: what file_table() answers, its free records, and what every
    // name costs the folder's index. A small file takes a free record, else grows the table by one record
    // out of the free space; with neither left, or no room for its name, the disk is full.
    std::optional<platform::FileTableFacts> table;
    std::uint64_t free_records = 0;
    std::uint64_t record_bytes = 1024;
    std::uint64_t index_bytes_per_name = 0;
    std::uint64_t table_grown_records = 0;                         // records the table grew by
    std::function<void(const std::string& path)> after_small_file; // runs after each small file
    std::vector<std::vector<std::byte>> small_file_contents;       // in the order they were made

    std::vector<std::string> log; // "open-rw C:\x", "write C:\x 0 1048576", "attributes C:\x 1", ...

    // platform::ShredFileSystem
    std::string absolute_path(const std::string& path) override;
    std::optional<std::string> real_path(const std::string& path) override;
    platform::FileFacts path_facts(const std::string& path) override;
    bool is_folder(const std::string& path) override;
    unsigned drive_type(const std::string& root) override;
    std::optional<std::string> environment(const std::string& name) override;
    std::vector<std::string> program_folders() override { return programs; }
    std::vector<std::string> list_folder(const std::string& folder) override;
    std::vector<platform::StreamFacts> list_streams(const std::string& path) override;
    std::unique_ptr<platform::OpenFile> open_existing(const std::string& path, Access access) override;
    void rename_no_replace(const std::string& from, const std::string& to) override;
    void delete_file(const std::string& path) override;
    void remove_folder(const std::string& path) override;
    void create_folder(const std::string& path) override;
    std::unique_ptr<platform::FillFile> create_fill_file(const std::string& path) override;
    void create_small_file(const std::string& path, std::span<const std::byte> bytes) override;
    std::optional<std::uint64_t> free_bytes(const std::string& root) override;
    std::optional<platform::FileTableFacts> file_table(const std::string& /*root*/) override { return table; }

    struct Entry {
        std::string spelled;
        std::shared_ptr<Node> node;
        std::string redirect; // junction, link, alias or subst target
        bool alias = false;   // followed even as the final component
    };

    // The path with every link along it followed (the final one only when `follow_final`), spelled as
    // stored; the same text when nothing is there.
    [[nodiscard]] std::string resolve(const std::string& path, bool follow_final) const;
    [[nodiscard]] const Entry* entry(const std::string& resolved) const;

private:
    // The absolute form of `path` with its names exactly as given (what a "\\?\" path reaches).
    [[nodiscard]] std::string exact(const std::string& path) const;

    std::map<std::string, Entry> entries_;
    std::uint64_t next_id_ = 100;
};

// Bytes of one value.
std::vector<std::byte> filled(std::size_t size, std::byte value);

} // namespace quillmere::testing
