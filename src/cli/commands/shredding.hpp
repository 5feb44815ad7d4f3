// The shred and wipe commands over a given shredder, so that they can be run over a double.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/app.hpp"
#include "quillmere/shred.hpp"

namespace quillmere::cli {

// The file-system name of a drive root such as "C:\\" ("NTFS", "FAT32", "exFAT"), "" when unknown.
using FileSystemOf = std::function<std::string(const std::string& root)>;

struct ShredOptions {
    std::vector<std::string> paths;
    int passes = 1;
    std::string confirm;
    FileSystemOf file_system_of; // the system's answer when empty
};

// Prints the plan, asks for the word SHRED (or takes --confirm SHRED), shreds, and prints one result line
// per item. Nothing is touched without the word.
int run_shred(const ShredOptions& options, Console& console, const Shredder& shredder);

// Wipes the free space of one drive with a progress line; Ctrl-C cancels and cleans up.
int run_wipe(const std::string& letter, Console& console, const Shredder& shredder);

// Removes what an interrupted wipe left on the drive (its wipe folder, when it holds nothing but fill
// files), by the same rules as the window's offer.
int run_remove_leftovers(const std::string& letter, Console& console, const Shredder& shredder);

// Whether this build shreds and wipes: the refusal rules know what Windows needs, and nothing like them
// exists for other systems.
bool shredding_available();

} // namespace quillmere::cli
