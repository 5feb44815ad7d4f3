/*
 * Models a small file system in memory: one map, keyed by lower-cased full path, whose entries
 * point at shared nodes holding content, attributes and streams. Tests build the tree with the add
 * functions and plant errors and hooks; the platform calls then typically make a path exact,
 * resolve it through links and look up the entry. Open files and fill files write straight into
 * the node and into the log and free space of the FakeShredFiles they refer to, so that object
 * must outlive them.
 */
#include "support/fake_shred_files.hpp"

#include <algorithm>
#include <stdexcept>

namespace quillmere::testing {

namespace {

// Produces the form used for map keys, so C:/Temp and c:\temp meet in one entry. The planted error
// maps are searched with it too, so their keys must be lower case with backslashes.
std::string lower(std::string text) {
    for (char& c : text) {
        if (c == '/') {
            c = '\\';
        } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

std::vector<std::string> split(const std::string& rest) {
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : rest) {
        if (c == '\\' || c == '/') {
            if (!piece.empty()) {
                pieces.push_back(piece);
            }
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty()) {
        pieces.push_back(piece);
    }
    return pieces;
}

std::string parent_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('\\');
    if (slash == std::string::npos) {
        return "";
    }
    return path.substr(0, slash == 2 ? 3 : slash);
}

std::string strip(std::string path) {
    // Three characters is the length of a drive root, whose backslash belongs to its key and must
    // stay.
    while (path.size() > 3 && path.back() == '\\') {
        path.pop_back();
    }
    return path;
}

[[noreturn]] void fail(std::errc error, const std::string& path) {
    throw std::system_error(std::make_error_code(error), path);
}

// A handle on a node. Sharing ownership keeps the node usable after its name is removed or
// renamed, while the path used in the log stays the one from the time of opening. A handle opened
// for overwriting marks the node for as long as it lives.
class FakeOpenFile final : public platform::OpenFile {
public:
    FakeOpenFile(FakeShredFiles& files, std::shared_ptr<FakeShredFiles::Node> node, std::string path,
                 std::string final_path, bool overwrite)
        : files_(files), node_(std::move(node)), path_(std::move(path)), final_(std::move(final_path)),
          overwrite_(overwrite) {
        if (overwrite_) {
            node_->open_for_overwrite = true;
        }
    }
    // A copy would clear the overwrite mark and log a close while the first handle is still open.
    FakeOpenFile(const FakeOpenFile&) = delete;
    FakeOpenFile& operator=(const FakeOpenFile&) = delete;
    ~FakeOpenFile() override {
        if (overwrite_) {
            node_->open_for_overwrite = false;
            files_.log.push_back("close " + path_);
        }
    }

    platform::FileFacts facts() override {
        platform::FileFacts facts;
        facts.kind = node_->kind;
        facts.attributes = node_->attributes;
        facts.reparse_tag = node_->reparse_tag;
        facts.link_count = node_->link_count;
        facts.file_id = node_->file_id;
        // The drive letter's character code stands in for a serial: 99 for a path on C:, 100 on
        // D:. Since the path is already resolved, a file reached through a junction to D: reports
        // 100.
        facts.volume_serial = static_cast<std::uint64_t>(lower(path_).front());
        facts.size = node_->content.size();
        return facts;
    }

    std::string final_path() override { return files_.final_path_override.value_or("\\\\?\\" + final_); }

    // Works without overwrite access, so a caller can clear the read-only attribute through an
    // attributes handle before it opens the file for writing.
    void set_attributes(std::uint32_t attributes) override {
        files_.log.push_back("attributes " + path_ + " " + std::to_string(attributes));
        node_->attributes = attributes;
    }

    void write_at(std::uint64_t offset, std::span<const std::byte> bytes) override {
        if (!overwrite_) {
            fail(std::errc::bad_file_descriptor, path_);
        }
        // Thrown before the log line and the copy, so a failed write leaves neither a trace nor a
        // change.
        if (files_.write_error) {
            throw std::system_error(*files_.write_error, path_);
        }
        files_.log.push_back("write " + path_ + " " + std::to_string(offset) + " " +
                             std::to_string(bytes.size()));
        // Grows the file only when the write passes its end: 4 bytes at offset 8 of a 10-byte file
        // make it 12. A gap before the offset is filled with zeros.
        if (node_->content.size() < offset + bytes.size()) {
            node_->content.resize(offset + bytes.size());
        }
        std::copy(bytes.begin(), bytes.end(), node_->content.begin() + static_cast<std::ptrdiff_t>(offset));
    }

    void flush() override { files_.log.push_back("flush " + path_); }

    void truncate_to_zero() override {
        files_.log.push_back("truncate " + path_);
        node_->content.clear();
    }

private:
    FakeShredFiles& files_;
    std::shared_ptr<FakeShredFiles::Node> node_;
    std::string path_;
    std::string final_;
    bool overwrite_;
};

// Counts the bytes written but does not keep them: the node's content stays empty and only its
// fill size grows, so filling a large volume costs no memory.
class FakeFillFile final : public platform::FillFile {
public:
    FakeFillFile(FakeShredFiles& files, std::shared_ptr<FakeShredFiles::Node> node, std::string path)
        : files_(files), node_(std::move(node)), path_(std::move(path)) {}

    [[nodiscard]] std::size_t alignment() const override { return files_.fill_alignment; }

    std::size_t write(std::span<const std::byte> bytes) override {
        // An empty write passes this test. The alignment is a divisor here and must not be set to
        // 0.
        if (bytes.size() % files_.fill_alignment != 0) {
            throw std::logic_error("an unbuffered write must be whole sectors");
        }
        if (files_.fill_write_error) {
            throw std::system_error(*files_.fill_write_error, path_);
        }
        // There are no partial writes: with 1000 bytes free, 1024 are refused outright and
        // counted, while 512 succeed and leave 488.
        if (bytes.size() > files_.free_space) {
            ++files_.refused_fill_writes;
            fail(std::errc::no_space_on_device, path_);
        }
        node_->fill_size += bytes.size();
        // delete_file tests the same flag, so space that was not taken here is not given back
        // there.
        if (!files_.free_never_falls) {
            files_.free_space -= bytes.size();
        }
        files_.fill_writes.push_back(bytes.size());
        // The hook runs after the accounting, so it sees the reduced free space and may change it
        // for the next write.
        if (files_.after_fill_write) {
            files_.after_fill_write(path_);
        }
        return bytes.size();
    }

    void flush() override { files_.log.push_back("flush " + path_); }

private:
    FakeShredFiles& files_;
    std::shared_ptr<FakeShredFiles::Node> node_;
    std::string path_;
};

} // namespace

std::vector<std::byte> filled(std::size_t size, std::byte value) {
    return std::vector<std::byte>(size, value);
}

FakeShredFiles::FakeShredFiles() {
    for (const char* drive : {"C:", "D:", "E:"}) {
        add_folder(std::string(drive) + "\\");
    }
}

// Creates missing parents first, down from the drive root, so adding C:\a\b also adds C:\a. The
// recursion stops at a path of three characters, the root. A path that already has an entry gets
// its existing node back unchanged, with the spelling it was first given.
std::shared_ptr<FakeShredFiles::Node> FakeShredFiles::add_folder(const std::string& path) {
    const std::string clean = strip(path);
    if (auto it = entries_.find(lower(clean)); it != entries_.end()) {
        return it->second.node;
    }
    if (clean.size() > 3) {
        add_folder(parent_of(clean));
    }
    auto folder = std::make_shared<Node>();
    folder->kind = platform::FileKind::folder;
    folder->attributes = platform::ATTRIBUTE_DIRECTORY;
    folder->file_id = next_id_++;
    entries_[lower(clean)] = Entry{.spelled = clean, .node = folder, .redirect = "", .alias = false};
    return folder;
}

// Takes a full path with backslashes, since dots are not resolved and the parent is found by
// backslash alone. Adding a path again replaces its entry with a new node and a new id; handles
// that are open keep the old node.
std::shared_ptr<FakeShredFiles::Node>
FakeShredFiles::add_file(const std::string& path, std::vector<std::byte> content, std::uint32_t attributes) {
    add_folder(parent_of(path));
    auto file = std::make_shared<Node>();
    file->content = std::move(content);
    file->attributes = attributes;
    file->file_id = next_id_++;
    entries_[lower(path)] = Entry{.spelled = path, .node = file, .redirect = "", .alias = false};
    return file;
}

// The file must have been added before. A stream carries its file's id and hangs on the node, not
// in the path map, so folder lists do not show it and every hard link to the file shares it.
std::shared_ptr<FakeShredFiles::Node>
FakeShredFiles::add_stream(const std::string& file, const std::string& name, std::vector<std::byte> content) {
    auto stream = std::make_shared<Node>();
    stream->content = std::move(content);
    stream->file_id = node(file)->file_id;
    node(file)->streams[name] = stream;
    return stream;
}

// Both names point at one node, so content, attributes and link count change for both at once. The
// existing name must be there already, and the parent of the new one is not created.
void FakeShredFiles::add_hard_link(const std::string& existing, const std::string& path) {
    auto shared = node(existing);
    shared->link_count += 1;
    entries_[lower(path)] = Entry{.spelled = path, .node = shared, .redirect = "", .alias = false};
}

// The link has a folder node of its own, which is what a lookup of the junction itself finds;
// paths that go on below it continue at the target. The target is stored as text and need not
// exist yet.
void FakeShredFiles::add_junction(const std::string& path, const std::string& target, std::uint32_t tag) {
    add_folder(parent_of(path));
    auto link = std::make_shared<Node>();
    link->kind = platform::FileKind::folder;
    link->attributes = platform::ATTRIBUTE_DIRECTORY | platform::ATTRIBUTE_REPARSE_POINT;
    link->reparse_tag = tag;
    link->file_id = next_id_++;
    entries_[lower(path)] = Entry{.spelled = path, .node = link, .redirect = target, .alias = false};
}

// Differs from a junction in its kind and in lacking the directory attribute, so delete_file
// accepts it where it refuses a junction.
void FakeShredFiles::add_symlink(const std::string& path, const std::string& target) {
    add_folder(parent_of(path));
    auto link = std::make_shared<Node>();
    link->kind = platform::FileKind::symlink;
    link->attributes = platform::ATTRIBUTE_REPARSE_POINT;
    link->reparse_tag = 0xA000000C;
    link->file_id = next_id_++;
    entries_[lower(path)] = Entry{.spelled = path, .node = link, .redirect = target, .alias = false};
}

// Borrows the target's own node, so the facts show no reparse point and only the resolved path
// gives the redirection away. The target must exist by now, because its node is looked up here.
void FakeShredFiles::add_silent_link(const std::string& path, const std::string& target) {
    add_folder(parent_of(path));
    entries_[lower(path)] = Entry{.spelled = path, .node = node(target), .redirect = target, .alias = false};
}

// An alias has no node: entry treats it as absent, folder lists skip it, and resolve replaces it
// even as the last name. The path may be a bare drive such as S:.
void FakeShredFiles::add_alias(const std::string& path, const std::string& target) {
    entries_[lower(strip(path))] =
        Entry{.spelled = strip(path), .node = nullptr, .redirect = target, .alias = true};
}

// Drops one name and lowers the link count; the node itself lives on while another name or an open
// handle holds it. Entries below a folder are not removed, so callers check first that it is
// empty.
void FakeShredFiles::remove(const std::string& path) {
    const std::string key = lower(resolve(exact(path), false));
    if (auto it = entries_.find(key); it != entries_.end()) {
        if (it->second.node) {
            it->second.node->link_count -= 1;
        }
        entries_.erase(it);
    }
}

std::shared_ptr<FakeShredFiles::Node> FakeShredFiles::node(const std::string& path) const {
    const Entry* found = entry(resolve(path, false));
    return found == nullptr ? nullptr : found->node;
}

// A link counts as existing even if its target is gone, because the last name is not followed.
// Dots are not resolved here, unlike in the calls that go through exact.
bool FakeShredFiles::exists(const std::string& path) const {
    return entry(resolve(path, false)) != nullptr;
}

std::vector<std::string> FakeShredFiles::names_in(const std::string& folder) const {
    std::vector<std::string> names;
    const std::string key = lower(strip(resolve(folder, true)));
    for (const auto& [child, found] : entries_) {
        // A drive root is its own parent and would otherwise list itself. Results come in the
        // order of the lower-cased paths.
        if (!found.alias && child != key && parent_of(child) == key) {
            names.push_back(found.spelled.substr(found.spelled.find_last_of('\\') + 1));
        }
    }
    return names;
}

// The pointer leads into the map and is good only until that entry is erased.
const FakeShredFiles::Entry* FakeShredFiles::entry(const std::string& resolved) const {
    const auto it = entries_.find(lower(strip(resolved)));
    return it == entries_.end() || it->second.alias ? nullptr : &it->second;
}

// Walks the path name by name and continues at the target whenever it meets a redirect. With C:\j
// leading to D:\t, C:\j\f becomes D:\t\f. C:\j alone becomes D:\t only if the last name is
// followed, which lets callers inspect or delete the link itself. Targets are resolved recursively
// with no limit, so links must not form a cycle.
std::string FakeShredFiles::resolve(const std::string& path, bool follow_final) const {
    if (path.size() < 2 || path[1] != ':') {
        return path;
    }
    std::string current = path.substr(0, 2);
    // Roots are keyed with their backslash, so a bare C: finds nothing here; only an entry added
    // for the bare drive matches.
    if (auto it = entries_.find(lower(current)); it != entries_.end() && !it->second.redirect.empty()) {
        current = strip(resolve(it->second.redirect, true));
    }
    const std::vector<std::string> pieces = split(path.substr(2));
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::string candidate = strip(current) + (current.ends_with('\\') ? "" : "\\") + pieces[i];
        const auto it = entries_.find(lower(candidate));
        if (it == entries_.end()) {
            // An unknown name is kept as typed and the walk goes on, so the path of a file yet to
            // be made still gets its parents resolved.
            current = candidate;
            continue;
        }
        const bool last = i + 1 == pieces.size();
        if (!it->second.redirect.empty() && (!last || follow_final || it->second.alias)) {
            current = strip(resolve(it->second.redirect, true));
        } else {
            // Takes over the stored spelling, so c:\TEMP comes back as C:\Temp if it was added
            // that way.
            current = it->second.spelled;
        }
    }
    return pieces.empty() ? current.substr(0, 2) + "\\" : current;
}

// Makes a path absolute by text alone, before links are considered. With C:\w as the current
// folder, ..\a/.\b becomes C:\a\b. Dots and spaces at the end of a name survive, so callers can
// still tell a name that ends in a dot from one that does not.
std::string FakeShredFiles::exact(const std::string& path) const {
    std::string text = path;
    std::replace(text.begin(), text.end(), '/', '\\');
    // Network and device paths only get their slashes turned; dots in them stay.
    if (text.starts_with("\\\\")) {
        return text;
    }
    if (text.size() < 2 || text[1] != ':') {
        text = current_folder + "\\" + text;
    }
    std::vector<std::string> kept;
    for (const std::string& piece : split(text.substr(2))) {
        if (piece == ".") {
            continue;
        }
        if (piece == "..") {
            // Going up from the root stays at the root.
            if (!kept.empty()) {
                kept.pop_back();
            }
            continue;
        }
        kept.push_back(piece);
    }
    std::string out = text.substr(0, 2);
    if (kept.empty()) {
        return out + "\\";
    }
    for (const std::string& piece : kept) {
        out += "\\" + piece;
    }
    return out;
}

std::string FakeShredFiles::absolute_path(const std::string& path) {
    // GetFullPathNameW drops dots and spaces at the end of the last name.
    std::string full = exact(path);
    const std::size_t name = full.find_last_of('\\') + 1;
    std::size_t end = full.size();
    while (end > name && (full[end - 1] == '.' || full[end - 1] == ' ')) {
        --end;
    }
    // A last name made up of nothing but dots and spaces is kept whole, as is a drive root, where
    // there is no name to trim.
    return end > name ? full.substr(0, end) : full;
}

std::optional<std::string> FakeShredFiles::real_path(const std::string& path) {
    const std::string resolved = resolve(path, true);
    if (entry(resolved) == nullptr) {
        return std::nullopt;
    }
    return resolved;
}

platform::FileFacts FakeShredFiles::path_facts(const std::string& path) {
    // This error is looked up by the path as the caller gave it, whereas open, rename, delete and
    // remove errors go by the resolved path.
    if (auto it = facts_errors.find(lower(path)); it != facts_errors.end()) {
        throw std::system_error(it->second, path);
    }
    const std::string resolved = resolve(exact(path), false);
    const Entry* found = entry(resolved);
    if (found == nullptr) {
        fail(std::errc::no_such_file_or_directory, path);
    }
    // A view without overwrite access neither marks the node nor logs anything, so asking for
    // facts leaves no trace.
    FakeOpenFile view(*this, found->node, resolved, resolved, false);
    return view.facts();
}

// Follows a link in the last place, where path_facts reports on the link itself. A junction to a
// missing target is thus no folder here.
bool FakeShredFiles::is_folder(const std::string& path) {
    const Entry* found = entry(resolve(exact(path), true));
    return found != nullptr && found->node->kind == platform::FileKind::folder;
}

unsigned FakeShredFiles::drive_type(const std::string& root) {
    // The letter is raised to upper case, so the map needs capital keys. The root must not be
    // empty.
    const auto it =
        drive_types.find(static_cast<char>(std::toupper(static_cast<unsigned char>(root.front()))));
    return it == drive_types.end() ? platform::DRIVE_TYPE_FIXED : it->second;
}

std::optional<std::string> FakeShredFiles::environment(const std::string& name) {
    const auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
}

std::vector<std::string> FakeShredFiles::list_folder(const std::string& folder) {
    if (auto it = list_errors.find(lower(folder)); it != list_errors.end()) {
        throw std::system_error(it->second, folder);
    }
    const Entry* found = entry(resolve(exact(folder), true));
    if (found == nullptr) {
        fail(std::errc::no_such_file_or_directory, folder);
    }
    if (found->node->kind != platform::FileKind::folder) {
        fail(std::errc::not_a_directory, folder);
    }
    std::vector<std::string> paths;
    for (const std::string& name : names_in(exact(folder))) {
        // The paths keep the folder as the caller spelled it: listing a junction C:\j gives
        // C:\j\f, not the target's path.
        paths.push_back(strip(folder) + (folder.ends_with('\\') ? "" : "\\") + name);
    }
    return paths;
}

std::vector<platform::StreamFacts> FakeShredFiles::list_streams(const std::string& path) {
    if (stream_list_error) {
        throw std::system_error(*stream_list_error, path);
    }
    const Entry* found = entry(resolve(exact(path), false));
    if (found == nullptr) {
        fail(std::errc::no_such_file_or_directory, path);
    }
    std::vector<platform::StreamFacts> streams;
    for (const auto& [name, stream] : found->node->streams) {
        streams.push_back({.name = name, .size = stream->content.size()});
    }
    return streams;
}

std::unique_ptr<platform::OpenFile> FakeShredFiles::open_existing(const std::string& path, Access access) {
    // The hook runs before the lookup, so a test can swap or remove the file at the last moment
    // and the open meets the changed tree.
    if (before_open) {
        before_open(path, access);
    }
    // "C:\a\file:name:$DATA": a named stream of the file.
    if (const std::size_t colon = path.find(':', 2); colon != std::string::npos) {
        const std::string file = resolve(exact(path.substr(0, colon)), false);
        const std::string rest = path.substr(colon + 1);
        // For C:\a\f:s:$DATA the file is C:\a\f and the stream s. Without a second colon the whole
        // rest is the name, and its case must match.
        const std::string name = rest.substr(0, rest.find(':'));
        const Entry* found = entry(file);
        if (found == nullptr || found->node->streams.count(name) == 0) {
            fail(std::errc::no_such_file_or_directory, path);
        }
        const std::string stream_path = file + ":" + name + ":$DATA";
        log.push_back("open-rw " + stream_path);
        if (auto it = open_errors.find(lower(stream_path)); it != open_errors.end()) {
            throw std::system_error(it->second, path);
        }
        return std::make_unique<FakeOpenFile>(*this, found->node->streams.at(name), stream_path, file,
                                              access == Access::overwrite);
    }
    const std::string resolved = resolve(exact(path), false);
    const Entry* found = entry(resolved);
    if (found == nullptr) {
        fail(std::errc::no_such_file_or_directory, path);
    }
    const bool overwrite = access == Access::overwrite;
    // Logged before the planted error and the permission test, so refused attempts are recorded as
    // well. A missing file has already failed by then and is not.
    log.push_back((overwrite ? "open-rw " : "open-attributes ") + resolved);
    if (overwrite) {
        if (auto it = open_errors.find(lower(resolved)); it != open_errors.end()) {
            throw std::system_error(it->second, path);
        }
        // Only overwriting is refused; a folder or a read-only file can still be opened for its
        // attributes.
        if (found->node->kind == platform::FileKind::folder ||
            (read_only_blocks_writing && (found->node->attributes & platform::ATTRIBUTE_READONLY) != 0)) {
            fail(std::errc::permission_denied, path);
        }
    }
    return std::make_unique<FakeOpenFile>(*this, found->node, resolved, resolved, overwrite);
}

void FakeShredFiles::rename_no_replace(const std::string& from, const std::string& to) {
    const std::string source = resolve(exact(from), false);
    if (auto it = rename_errors.find(lower(source)); it != rename_errors.end()) {
        throw std::system_error(it->second, from);
    }
    if (entry(source) == nullptr) {
        fail(std::errc::no_such_file_or_directory, from);
    }
    const std::string target = resolve(exact(to), false);
    // Any entry blocks the name, an alias included. Changing only the case fails too, since both
    // spellings have the same key.
    if (entries_.count(lower(target)) != 0) {
        fail(std::errc::file_exists, to);
    }
    log.push_back("rename " + source + " " + target);
    const std::string old_key = lower(source);
    std::map<std::string, Entry> moved;
    for (auto it = entries_.begin(); it != entries_.end();) {
        // Everything below a folder moves along with it. The added backslash keeps C:\ab in place
        // when C:\a is renamed.
        if (it->first == old_key || it->first.starts_with(old_key + "\\")) {
            Entry entry_copy = it->second;
            entry_copy.spelled = target + entry_copy.spelled.substr(source.size());
            // Collected apart and merged after the loop, so that the walk over the map does not
            // meet entries already moved.
            moved[lower(entry_copy.spelled)] = entry_copy;
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    entries_.merge(moved);
}

void FakeShredFiles::delete_file(const std::string& path) {
    const std::string resolved = resolve(exact(path), false);
    if (auto it = delete_errors.find(lower(resolved)); it != delete_errors.end()) {
        throw std::system_error(it->second, path);
    }
    const Entry* found = entry(resolved);
    if (found == nullptr) {
        fail(std::errc::no_such_file_or_directory, path);
    }
    if (found->node->kind == platform::FileKind::folder ||
        (found->node->attributes & platform::ATTRIBUTE_READONLY) != 0) {
        fail(std::errc::permission_denied, path);
    }
    if (found->node->is_fill && !free_never_falls) {
        // Must happen before remove, which erases the entry that found points to.
        free_space += found->node->fill_size;
    }
    if (found->node->is_small) {
        ++free_records; // the index keeps its clusters, and a grown table stays grown
    }
    log.push_back("delete " + resolved);
    remove(resolved);
}

void FakeShredFiles::remove_folder(const std::string& path) {
    const std::string resolved = resolve(exact(path), false);
    if (auto it = remove_errors.find(lower(resolved)); it != remove_errors.end()) {
        throw std::system_error(it->second, path);
    }
    const Entry* found = entry(resolved);
    if (found == nullptr) {
        fail(std::errc::no_such_file_or_directory, path);
    }
    if (!names_in(resolved).empty()) {
        fail(std::errc::directory_not_empty, path);
    }
    log.push_back("rmdir " + resolved);
    remove(resolved);
}

void FakeShredFiles::create_folder(const std::string& path) {
    // add_folder would quietly return an existing folder, so the clash has to be caught first.
    if (exists(path)) {
        fail(std::errc::file_exists, path);
    }
    log.push_back("mkdir " + path);
    add_folder(path);
}

std::unique_ptr<platform::FillFile> FakeShredFiles::create_fill_file(const std::string& path) {
    if (exists(path)) {
        fail(std::errc::file_exists, path);
    }
    log.push_back("create " + path);
    auto file = add_file(path, {});
    // The mark lets delete_file return the space this file has taken. Creating it takes none.
    file->is_fill = true;
    return std::make_unique<FakeFillFile>(*this, file, path);
}

// Charges each name for index space and for one record, taken from the free records or, when there
// are none, by growing the table. With 1100 bytes free, 100 per name and 1024 per record, creation
// fails without a free record, as 1000 is too little, and with one succeeds and leaves 1000.
void FakeShredFiles::create_small_file(const std::string& path, std::span<const std::byte> bytes) {
    if (exists(path)) {
        fail(std::errc::file_exists, path);
    }
    if (free_space < index_bytes_per_name) {
        fail(std::errc::no_space_on_device, path);
    }
    // The test above has made sure that this subtraction stays at zero or more. Both tests precede
    // any charge, so a refused file changes nothing.
    if (free_records == 0 && free_space - index_bytes_per_name < record_bytes) {
        fail(std::errc::no_space_on_device, path);
    }
    free_space -= index_bytes_per_name;
    if (free_records > 0) {
        --free_records;
    } else {
        free_space -= record_bytes;
        ++table_grown_records;
    }
    log.push_back("small " + path);
    auto file = add_file(path, {bytes.begin(), bytes.end()});
    file->is_small = true;
    // This copy remains after the file is deleted, so a test can still check what was written.
    small_file_contents.emplace_back(bytes.begin(), bytes.end());
    if (after_small_file) {
        after_small_file(path);
    }
}

// All drives share one pool of free space, whichever root is asked for.
std::optional<std::uint64_t> FakeShredFiles::free_bytes(const std::string& /*root*/) {
    return free_space;
}

} // namespace quillmere::testing
