// The shred plan: a dry run that expands listed folders and marks every item that must not be shredded.
#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "quillmere/shred.hpp"
#include "quillmere/shred/internal.hpp"
#include "quillmere/text.hpp"

namespace quillmere {

using namespace shred_detail;

namespace {

// A listed folder whose entries are being walked.
struct Frame {
    ShredItem folder;
    std::vector<std::string> entries;
    std::size_t next = 0;
};

// An allowed item with the identity the shredder compares before it touches anything.
ShredItem allowed(const std::string& path, const platform::FileFacts& facts) {
    const bool is_dir = facts.kind == platform::FileKind::folder;
    return {.path = path,
            .size_bytes = is_dir ? 0 : facts.size,
            .is_dir = is_dir,
            .refused = "",
            .volume_serial = facts.volume_serial,
            .file_id = facts.file_id,
            .attributes = facts.attributes};
}

std::string outside_reason(const std::string& real, const std::string& listed_folder) {
    if (listed_folder.empty()) {
        return "";
    }
    std::string base = normalised(listed_folder);
    while (!base.empty() && base.back() == '\\') {
        base.pop_back();
    }
    if (inside(normalised(real), base)) {
        return "";
    }
    return "lies outside the listed folder " + listed_folder + " (its real location is " + real +
           "), and links are never followed";
}

std::string error_phrase(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return plain_error(caught);
    }
}

class Collector {
public:
    Collector(const Shredder& shredder, std::vector<ShredItem>& items, std::set<std::string>& seen)
        : shredder_(shredder), files_(shredder.files()), items_(items), seen_(seen) {}

    // Adds `path` and, for a folder, everything beneath it: entries in case-insensitive name order, each
    // folder after its contents. The walk keeps its own stack, so deep trees cannot exhaust the call stack.
    void collect(const std::string& path) {
        visit(path, "");
        const std::string listed_folder = stack_.empty() ? "" : stack_.front().folder.path;
        while (!stack_.empty()) {
            Frame& top = stack_.back();
            if (top.next < top.entries.size()) {
                const std::string entry = top.entries[top.next++];
                visit(entry, listed_folder); // may push a frame: `top` is not used after this
                continue;
            }
            items_.push_back(top.folder);
            stack_.pop_back();
        }
    }

private:
    bool is_plain_dir(const std::string& path) {
        const FactsOrError read = read_facts(files_, path);
        return read.facts && read.facts->kind == platform::FileKind::folder;
    }

    // A file's named streams belong to it and are shredded with it; a file whose streams cannot be listed
    // is refused, since shredding only its main data would leave the rest behind unsaid.
    ShredItem with_streams(ShredItem item) {
        try {
            for (const platform::StreamFacts& stream : files_.list_streams(item.path)) {
                item.streams.push_back({.name = stream.name, .size_bytes = stream.size});
            }
        } catch (const std::exception& error) {
            return {.path = item.path,
                    .size_bytes = 0,
                    .is_dir = false,
                    .refused =
                        "cannot be examined: its named streams cannot be listed: " + plain_error(error)};
        }
        return item;
    }

    // A listed name that ends in a dot or a space is used exactly as given; but when the name without
    // them (what ordinary Windows paths make of it) is an existing file, the list is ambiguous. Names
    // found inside a listed folder come from the folder itself and are not ambiguous.
    std::string other_name_reason(const std::string& full) {
        const std::string ordinary = without_trailing_dots_and_spaces(full);
        if (ordinary == full || !read_facts(files_, ordinary).facts) {
            return "";
        }
        return "ends in a dot or a space, which ordinary Windows paths drop, and so it could be taken for " +
               ordinary + ", which you did not list; list that one by its own name if you mean it";
    }

    // Everything found inside a listed folder must really lie inside it. A link that shows no reparse
    // mark (as under Wine) would otherwise carry the shred to whatever it leads to.
    void visit(const std::string& path, const std::string& listed_folder) {
        std::string full = exact_absolute(files_, path);
        std::string reason = listed_folder.empty() ? other_name_reason(full) : "";
        if (reason.empty()) {
            reason = shredder_.refusal_reason(full);
        }
        if (reason.empty()) {
            const std::string real = shredder_.real_path(full);
            reason = outside_reason(real, listed_folder);
            if (reason.empty()) {
                full = real;
            }
        }
        if (!seen_.insert(normalised(full)).second) {
            return;
        }
        if (!reason.empty()) {
            const bool is_dir = reason != NETWORK_SHARE_REASON && is_plain_dir(full);
            items_.push_back({.path = full, .size_bytes = 0, .is_dir = is_dir, .refused = reason});
            return;
        }
        const FactsOrError read = read_facts(files_, full);
        if (!read.facts) {
            items_.push_back({.path = full,
                              .size_bytes = 0,
                              .is_dir = false,
                              .refused = "cannot be examined: " + error_phrase(read.error)});
            return;
        }
        if (read.facts->kind != platform::FileKind::folder) {
            items_.push_back(with_streams(allowed(full, *read.facts)));
            return;
        }
        Frame frame{.folder = allowed(full, *read.facts), .entries = {}, .next = 0};
        try {
            frame.entries = files_.list_folder(full);
        } catch (const std::exception& error) {
            items_.push_back({.path = full,
                              .size_bytes = 0,
                              .is_dir = true,
                              .refused = "cannot be listed: " + plain_error(error)});
            return;
        }
        std::stable_sort(
            frame.entries.begin(), frame.entries.end(),
            [](const std::string& a, const std::string& b) { return normalised(a) < normalised(b); });
        stack_.push_back(std::move(frame));
    }

    const Shredder& shredder_;
    platform::ShredFileSystem& files_;
    std::vector<ShredItem>& items_;
    std::set<std::string>& seen_;
    std::vector<Frame> stack_;
};

} // namespace

ShredPlan Shredder::plan(const std::vector<std::string>& paths, int passes) const {
    if (passes != 1 && passes != 3) {
        throw std::invalid_argument("passes must be 1 or 3");
    }
    ShredPlan result;
    result.passes = passes;
    std::set<std::string> seen;
    Collector collector(*this, result.items, seen);
    for (const std::string& path : paths) {
        if (trim(path).empty()) {
            continue;
        }
        collector.collect(path);
    }
    std::set<std::string> letters;
    for (const ShredItem& item : result.items) {
        if (!item.refused.empty()) {
            ++result.refused_count;
            continue;
        }
        if (!item.is_dir) {
            result.total_bytes += item.size_bytes;
            for (const ShredStream& stream : item.streams) {
                result.total_bytes += stream.size_bytes;
            }
        }
        if (const std::string_view drive = drive_part(item.path); !drive.empty()) {
            letters.insert(to_upper_ascii(drive.substr(0, 1)));
        }
    }
    result.volume_letters.assign(letters.begin(), letters.end());
    return result;
}

} // namespace quillmere
