// Deleted files whose name cannot be found. NTFS moves a file's name out to an extension record when its
// record fills up; once that record is emptied or given to another file, the file has no name left, yet
// its record may still say where every byte lies. Such a file is listed under a name made from its record
// number, in a folder no record leads to, so that it can be graded, read and weighed against the files
// whose clusters it took.
#include "quillmere/ntfs/internal.hpp"

namespace quillmere::ntfs {

namespace {

// No folder record has this number (a table that large cannot exist): the stand-in name's folder is lost.
constexpr std::uint64_t NO_FOLDER = RECORD_NUMBER_MASK;
constexpr std::uint16_t NO_FOLDER_SEQUENCE = 0xFFFF;

} // namespace

bool listed_without_name(const MftRecord& record) {
    return record.base_record() == 0 && !record.in_use() && record.has_attribute_list() &&
           record.file_name() == nullptr;
}

std::string nameless_name(std::uint64_t record_number) {
    return "(record " + std::to_string(record_number) + ")";
}

FileNameAttr nameless_file_name(const MftRecord& record) {
    FileNameAttr name;
    name.parent = NO_FOLDER;
    name.parent_seq = NO_FOLDER_SEQUENCE;
    name.name = nameless_name(record.number());
    name.name_space = NAMESPACE_POSIX;
    return name;
}

std::string with_lost_name_note(const MftRecord& record, const std::string& note) {
    const std::string& problem = record.attributes().name_problem;
    std::string noted = problem.empty() ? std::string("the file's name is lost") : problem;
    if (!note.empty()) {
        noted += "; " + note;
    }
    return noted;
}

} // namespace quillmere::ntfs
