// Named $DATA streams (alternate data streams). A deleted file's or folder's streams are listed and read
// like a file's main stream: for the time it takes, the record shows the stream as its data, so that
// grading, the cluster layout and reading need no second path.
#include <utility>

#include "quillmere/ntfs/internal.hpp"

namespace quillmere::ntfs {

namespace {

const NamedStream* find_stream(const RecordAttributes& attributes, std::string_view name) {
    for (const NamedStream& stream : attributes.streams) {
        if (stream.name == name) {
            return &stream;
        }
    }
    return nullptr;
}

RecordAttributes showing(const RecordAttributes& own, const NamedStream& stream) {
    RecordAttributes view = own;
    view.data = stream.data;
    view.streams.clear();
    view.stream_pieces.clear();
    // A problem with the pieces of the main stream says nothing about this one; its own pieces do.
    view.extension_problem = stream.problem;
    view.named_stream_shown = true;
    return view;
}

} // namespace

void for_each_named_stream(const MftRecord& record, const std::function<void(const std::string&)>& visit) {
    if (record.attributes().streams.empty()) {
        return;
    }
    RecordAttributes own = record.attributes();
    for (const NamedStream& stream : own.streams) {
        record.adopt_attributes(showing(own, stream));
        try {
            visit(stream.name);
        } catch (...) {
            record.adopt_attributes(std::move(own));
            throw;
        }
    }
    record.adopt_attributes(std::move(own));
}

bool select_stream(const MftRecord& record, std::string_view name) {
    const NamedStream* stream = find_stream(record.attributes(), name);
    if (stream == nullptr) {
        return false;
    }
    record.adopt_attributes(showing(record.attributes(), *stream));
    return true;
}

} // namespace quillmere::ntfs
