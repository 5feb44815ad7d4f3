/*
 * Writes a scan result to a stream as aligned columns, JSON or CSV, and a list of drives as
 * aligned columns. write_table, write_csv, write_json and write_drives each gather text in a
 * Buffered tied to the stream, which passes on the rest when it is destroyed. JSON and CSV entries
 * are formatted in blocks, partly on a helper thread, each block in a string of its own, and
 * written in list order. Aligned columns need all rows measured before the first is written, so
 * they are made on the calling thread alone. Escaping differs by form, but bytes above 0x7F are
 * not escaped in any.
 */
#include "cli/output.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <functional>

#include "cli/output_blocks.hpp"
#include "quillmere/text.hpp"

namespace quillmere::cli {

namespace {

using namespace std::chrono;

// Entries formatted as one block of text, on one of two threads, for the JSON and CSV lists.
constexpr std::size_t ENTRY_BLOCK = 4096;

// Collects text and hands it to the stream in large pieces: a scan can list millions of entries, and
// one stream operation per field would cost more than the scan itself.
class Buffered {
public:
    // The extra 4096 bytes leave room for the line that crosses FLUSH_AT, so that a line of
    // ordinary length causes no reallocation just before the flush.
    explicit Buffered(std::ostream& out) : out_(&out) { text_.reserve(FLUSH_AT + 4096); }
    // Gathers into `text` (taken over, handed back when this goes) and passes nothing on.
    explicit Buffered(std::string& text) : target_(&text) { text_.swap(text); }
    // A copy would hold the same gathered text and pass it on a second time when destroyed.
    Buffered(const Buffered&) = delete;
    Buffered& operator=(const Buffered&) = delete;
    ~Buffered() {
        // With a target, the swap hands over the text together with its memory, and the flush
        // below does nothing because out_ is null. With a stream, the flush writes the tail that
        // did not reach FLUSH_AT.
        if (target_ != nullptr) {
            text_.swap(*target_);
        }
        flush();
    }

    // Gathers without testing the size: text moves on in end_line, write_through, flush and the
    // destructor, so what was appended to the current line can still be trimmed.
    Buffered& operator<<(std::string_view text) {
        text_ += text;
        return *this;
    }
    Buffered& operator<<(char c) {
        text_ += c;
        return *this;
    }
    // A digit computed from a 64-bit value must be cast to char first: '0' + 3 in 64 bits would
    // land here and print 51, not 3.
    Buffered& operator<<(std::uint64_t value) {
        // The largest 64-bit value, 18446744073709551615, has 20 digits, so to_chars cannot run
        // out of room and its error code needs no test.
        std::array<char, 24> digits{};
        const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
        text_.append(digits.data(), end);
        return *this;
    }

    // Ends a line, passing the text on once enough has gathered.
    void end_line(std::string_view ending = "\n") {
        text_ += ending;
        if (text_.size() >= FLUSH_AT) {
            flush();
        }
    }

    std::string& text() { return text_; }

    void trim_line_end() {
        while (!text_.empty() && text_.back() == ' ') {
            text_.pop_back();
        }
    }

    void flush() {
        // Without a stream the text stays and keeps gathering, whatever its size, until the
        // destructor hands it to the target.
        if (out_ != nullptr) {
            out_->write(text_.data(), static_cast<std::streamsize>(text_.size()));
            text_.clear();
        }
    }

    // Passes on what has gathered, then `text` as it stands.
    void write_through(std::string_view text) {
        // What was gathered earlier has to go first, or a block of entries would overtake the
        // header or the opening bracket written before it. The block itself is then written
        // without being copied into text_.
        flush();
        if (out_ != nullptr) {
            out_->write(text.data(), static_cast<std::streamsize>(text.size()));
        }
    }

private:
    static constexpr std::size_t FLUSH_AT = 1 << 20;
    // Exactly one of out_ and target_ is set, by the constructor used; that choice decides whether
    // text goes to a stream or back to a string.
    std::ostream* out_ = nullptr;
    std::string* target_ = nullptr;
    std::string text_;
};

// Keeps the last two decimal digits: 7 gives "07", and 123 would give "23", so values must be
// below 100.
void append_two_digits(std::string& out, unsigned value) {
    out += static_cast<char>('0' + value / 10 % 10);
    out += static_cast<char>('0' + value % 10);
}

// "2024-05-01T12:30:00" (date, "T", time), then ".000250" when there is a fraction of a second.
void append_iso(std::string& out, const DateTime& time, char separator, bool with_fraction) {
    // floor rounds towards the past, also before 1970, so the time of day is not negative: one
    // second before the epoch gives 1969-12-31 and 23:59:59, where truncation would give the wrong
    // day.
    const auto day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    const int year = static_cast<int>(date.year());
    std::array<char, 16> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), year).ptr;
    // Pads the year to four digits, so 987 becomes "0987". A five-digit year makes the difference
    // -1, which must be raised to 0 before the cast turns it into a huge count.
    out.append(static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, 4 - (end - digits.data()))), '0');
    out.append(digits.data(), end);
    out += '-';
    append_two_digits(out, static_cast<unsigned>(date.month()));
    out += '-';
    append_two_digits(out, static_cast<unsigned>(date.day()));
    out += separator;
    append_two_digits(out, static_cast<unsigned>(clock.hours().count()));
    out += ':';
    append_two_digits(out, static_cast<unsigned>(clock.minutes().count()));
    out += ':';
    append_two_digits(out, static_cast<unsigned>(clock.seconds().count()));
    if (const auto fraction = clock.subseconds().count(); with_fraction && fraction != 0) {
        out += '.';
        const std::string micro = std::to_string(fraction);
        // The fraction is taken as a count of microseconds, so leading zeros matter: 250 has three
        // digits and gets three zeros, giving "000250". The min keeps the unsigned subtraction
        // from wrapping.
        out.append(6 - std::min<std::size_t>(6, micro.size()), '0');
        out += micro;
    }
}

std::string status_counts(const ScanStats& stats) {
    return group_digits(stats.intact) + " intact, " + group_digits(stats.partly) + " partly overwritten, " +
           group_digits(stats.overwritten) + " overwritten, " + group_digits(stats.unknown) + " unknown";
}

// ---- JSON ----

bool needs_json_escape(char c) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would count as below 0x20;
    // the cast keeps them out of the escapes.
    return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
}

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    // Most texts need no escape at all: they are appended in one piece.
    const auto plain_end = std::find_if(text.begin(), text.end(), needs_json_escape);
    // The plain part goes in unchanged and the loop below starts at the first character that needs
    // an escape. With none, the prefix is the whole text and the loop does not run.
    out.append(text.begin(), plain_end);
    text.remove_prefix(static_cast<std::size_t>(plain_end - text.begin()));
    for (char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                constexpr std::string_view HEX = "0123456789abcdef";
                out += "\\u00";
                out += HEX[static_cast<unsigned char>(c) >> 4];
                out += HEX[static_cast<unsigned char>(c) & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// A JSON member "name": value, with the comma that separates it from the one before.
class JsonObject {
public:
    // The braces follow the object's lifetime: the closing one is written by the destructor, so
    // the object must go out of scope before anything that belongs after it is written.
    explicit JsonObject(Buffered& out) : out_(out) { out_ << '{'; }
    JsonObject(const JsonObject&) = delete;
    JsonObject& operator=(const JsonObject&) = delete;
    ~JsonObject() { out_ << '}'; }

    void text(std::string_view name, std::string_view value) {
        key(name);
        append_json_string(out_.text(), value);
    }
    void number(std::string_view name, std::uint64_t value) {
        key(name);
        out_ << value;
    }
    void flag(std::string_view name, bool value) {
        key(name);
        out_ << (value ? "true" : "false");
    }
    void time(std::string_view name, const std::optional<DateTime>& value) {
        key(name);
        // A missing time still gets its member, with null as the value, so that all entries have
        // the same set of names.
        if (!value) {
            out_ << "null";
            return;
        }
        out_ << '"';
        append_iso(out_.text(), *value, 'T', true);
        out_ << "Z\"";
    }
    // The member's name (one of this writer's own, which need no escapes); its value is the caller's to
    // write.
    void key(std::string_view name) {
        std::string& text = out_.text();
        // The comma is written ahead of each member except the first, so the value of one member
        // has to be complete before key is called for the next.
        if (!first_) {
            text += ',';
        }
        first_ = false;
        text += '"';
        text += name;
        text += "\":";
    }

private:
    Buffered& out_;
    bool first_ = true;
};

void write_json_volume(Buffered& out, const VolumeInfo& volume) {
    JsonObject object(out);
    object.text("letter", volume.letter);
    object.text("label", volume.label);
    object.text("file_system", to_text(volume.file_system));
    object.number("size_bytes", volume.size_bytes);
    object.number("free_bytes", volume.free_bytes);
    object.flag("supported", volume.supported);
    object.text("device_path", volume.device_path);
    object.flag("removable", volume.removable);
}

void write_json_entry(Buffered& out, const DeletedEntry& entry) {
    JsonObject object(out);
    object.text("name", entry.name);
    object.text("folder", entry.folder);
    object.number("size_bytes", entry.size_bytes);
    object.time("modified", entry.modified);
    object.text("status", to_text(entry.status));
    object.text("file_system", to_text(entry.file_system));
    object.text("ref", entry.ref);
    object.flag("is_dir", entry.is_dir);
    object.text("notes", entry.notes);
}

void write_json_stats(Buffered& out, const ScanStats& stats) {
    JsonObject object(out);
    object.number("records_seen", stats.records_seen);
    object.number("deleted_found", stats.deleted_found);
    object.number("intact", stats.intact);
    object.number("partly", stats.partly);
    object.number("overwritten", stats.overwritten);
    object.number("unknown", stats.unknown);
    // The value is written by hand because number takes whole numbers, and a double passed to it
    // would lose its fraction.
    object.key("seconds");
    // Going through whole microseconds gives a plain decimal with a point, whatever the locale:
    // 1.5 seconds becomes 1500000 and prints as 1.500000, and 0.00025 prints as 0.000250. A
    // negative duration counts as 0.
    const auto micros = static_cast<std::uint64_t>(std::llround(std::max(0.0, stats.seconds) * 1e6));
    out << micros / 1'000'000 << '.';
    const std::string fraction = std::to_string(micros % 1'000'000);
    // The remainder is below 1,000,000 and so has at most six digits, which keeps this subtraction
    // from wrapping.
    out << std::string(6 - fraction.size(), '0') << fraction;
    object.flag("cancelled", stats.cancelled);
    object.key("warnings");
    out << '[';
    for (std::size_t i = 0; i < stats.warnings.size(); ++i) {
        out << (i ? "," : "");
        append_json_string(out.text(), stats.warnings[i]);
    }
    out << ']';
}

// ---- CSV ----

// A spreadsheet runs a cell that begins with one of these as a formula; a leading apostrophe makes it
// show the text instead. Names on a scanned volume are chosen by whoever wrote it.
bool starts_like_formula(std::string_view text) {
    return !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
}

void append_csv_field(std::string& out, std::string_view text) {
    const bool guarded = starts_like_formula(text);
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += guarded ? "'" : "";
        out += text;
        return;
    }
    out += '"';
    out += guarded ? "'" : "";
    for (char c : text) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    out += '"';
}

void write_csv_row(Buffered& out, const DeletedEntry& entry) {
    // This is the buffer behind `out` itself, so appending to `text` and writing to `out` can be
    // mixed and keep their order.
    std::string& text = out.text();
    append_csv_field(text, entry.name);
    text += ',';
    append_csv_field(text, entry.folder);
    out << ',' << entry.size_bytes << ',';
    // An unknown time leaves the field empty, but the commas around it are still written, so that
    // later fields stay in their columns.
    if (entry.modified) {
        append_iso(text, *entry.modified, 'T', true);
        text += 'Z';
    }
    out << ',' << to_text(entry.status) << ',' << to_text(entry.file_system) << ',';
    append_csv_field(text, entry.ref);
    out << ',' << (entry.is_dir ? "true" : "false") << ',';
    append_csv_field(text, entry.notes);
    text += "\r\n";
}

// ---- Table ----

// The width a text takes on a terminal: one column per code point (UTF-8 continuation bytes take none).
std::size_t display_width(std::string_view text) {
    // Masking with 0xC0 finds continuation bytes, which have the form 10xxxxxx: "é" is C3 A9, of
    // which only C3 counts, giving width 1. Double-width characters and combining marks also count
    // as one each.
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Control characters (below 0x20, and 0x7F) shown as visible escapes, so that one entry is one line and
// a name cannot move the terminal's cursor.
std::string visible(std::string_view text) {
    constexpr std::string_view HEX = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass, which keeps UTF-8 text whole. A backslash is not doubled, so a
        // name holding a backslash and an n looks the same as one holding a line feed; the result
        // is for display, not for turning back into a name.
        if (byte >= 0x20 && byte != 0x7F) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += "\\x";
            out += HEX[byte >> 4];
            out += HEX[byte & 0xF];
        }
    }
    return out;
}

// The widest a path is shown in the table: a longer one is cut in the middle with an ellipsis, so that one
// very long name does not widen every row. JSON and CSV keep it whole.
constexpr std::size_t MAX_PATH_COLUMNS = 80;

// Cuts at starts of code points, so a multi-byte character is not split. With 80 columns, head is
// 39 and tail 40, and the ellipsis makes 80: from 100 code points the first 39 and those from
// index 60 on remain. max_columns must be at least 2; with 1 the tail would be 0 and the index
// into `starts` would lie past its end.
std::string cut_in_middle(std::string text, std::size_t max_columns) {
    std::vector<std::size_t> starts; // byte offset of each code point
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            starts.push_back(i);
        }
    }
    if (starts.size() <= max_columns) {
        return text;
    }
    const std::size_t head = (max_columns - 1) / 2;
    const std::size_t tail = max_columns - 1 - head;
    return text.substr(0, starts[head]) + "\xE2\x80\xA6" /* … */ + text.substr(starts[starts.size() - tail]);
}

// The heading is a view, so its text must outlive the column; the callers here use literals.
struct Column {
    std::string_view heading;
    bool right = false;
};

// Writes aligned columns. The rows are made twice, once to measure and once to write, so that a list of
// millions of entries is never held as text.
template <std::size_t N>
void write_columns(Buffered& out, const std::array<Column, N>& columns, std::size_t row_count,
                   const std::function<std::array<std::string, N>(std::size_t)>& row) {
    // Widths start from the headings, so a list without rows still gets an aligned header. `row`
    // is called twice for each index and must return the same cells both times, or the columns no
    // longer line up.
    std::array<std::size_t, N> widths{};
    for (std::size_t c = 0; c < N; ++c) {
        widths[c] = display_width(columns[c].heading);
    }
    for (std::size_t r = 0; r < row_count; ++r) {
        const auto cells = row(r);
        for (std::size_t c = 0; c < N; ++c) {
            widths[c] = std::max(widths[c], display_width(cells[c]));
        }
    }
    auto write_row = [&](const auto& cells) {
        for (std::size_t c = 0; c < N; ++c) {
            const std::string_view cell = cells[c];
            const bool last = c + 1 == N;
            // The min keeps the unsigned subtraction from wrapping to a huge pad should a cell be
            // wider now than when it was measured.
            const std::size_t pad = widths[c] - std::min(widths[c], display_width(cell));
            if (columns[c].right) {
                out << std::string(pad, ' ') << cell;
            } else {
                out << cell;
                // The last column gets no padding on its right, so a long note in one row does not
                // add blanks to all the others.
                if (!last) {
                    out << std::string(pad, ' ');
                }
            }
            if (!last) {
                out << "  ";
            }
        }
        out.trim_line_end(); // no trailing blanks after an empty last cell
        out.end_line();
    };
    // write_row accepts headings as views and cells as strings alike, since it only turns each one
    // into a view.
    std::array<std::string_view, N> headings{};
    for (std::size_t c = 0; c < N; ++c) {
        headings[c] = columns[c].heading;
    }
    write_row(headings);
    for (std::size_t r = 0; r < row_count; ++r) {
        write_row(row(r));
    }
}

// Gives "-" for an unknown time, so that the cell is not blank. A fraction of a second is dropped,
// not rounded.
std::string table_time(const std::optional<DateTime>& time) {
    if (!time) {
        return "-";
    }
    std::string text;
    append_iso(text, *time, ' ', false); // the heading says UTC
    return text;
}

// Writes one row per entry through `write_row(lines, index, entry)`, formatted in blocks (some on a helper
// thread, so `write_row` keeps no state) and written in list order.
template <typename WriteRow>
void write_entry_rows(Buffered& out, const std::vector<DeletedEntry>& entries, const WriteRow& write_row) {
    // `write_row` can run on two threads at once, each with its own block and entries that are
    // only read. The last callback runs on the calling thread alone, block by block in order, so
    // `out` needs no lock.
    format_in_blocks(
        entries.size(), ENTRY_BLOCK,
        [&entries, &write_row](std::size_t first, std::size_t end, std::string& block) {
            // Takes over the block's string, with any memory it already has, and hands it back at
            // the end of this callback; until then `block` is empty.
            Buffered lines(block);
            // The index counts through the whole list, not the block, so a row can tell whether it
            // is the very first entry.
            for (std::size_t i = first; i < end; ++i) {
                write_row(lines, i, entries[i]);
            }
        },
        [&out](std::string_view block) { out.write_through(block); });
}

} // namespace

std::string iso_utc(const DateTime& time) {
    std::string text;
    append_iso(text, time, 'T', true);
    return text + "Z";
}

// Adds a backslash only where the folder does not end in one: "\docs" and "a.txt" give
// "\docs\a.txt", "\" gives "\a.txt", and an empty folder gives the bare name.
std::string entry_path(const DeletedEntry& entry) {
    if (entry.folder.empty() || entry.folder.ends_with('\\')) {
        return entry.folder + entry.name;
    }
    return entry.folder + "\\" + entry.name;
}

void write_table(std::ostream& stream, const ScanResult& result) {
    Buffered out(stream);
    const VolumeInfo& volume = result.volume;
    out << to_text(volume.file_system) << " volume " << volume.label << " ("
        << group_digits(volume.size_bytes) << " bytes) at " << volume.device_path;
    // The second line end leaves a blank line between the volume's line and the headings.
    out.end_line("\n\n");
    const auto& entries = result.entries;
    write_columns<6>(
        out, {{{"STATUS"}, {"SIZE", true}, {"MODIFIED (UTC)"}, {"REF"}, {"PATH"}, {"NOTES"}}}, entries.size(),
        [&entries](std::size_t i) {
            const DeletedEntry& entry = entries[i];
            // Cells stand in the order of the headings above. The path is made visible before it
            // is cut, so that escapes count towards the 80 columns, and a folder's closing
            // backslash is added before the cut, so that it survives in the kept tail.
            return std::array<std::string, 6>{
                std::string(to_text(entry.status)),
                entry.is_dir ? "folder" : group_digits(entry.size_bytes),
                table_time(entry.modified),
                visible(entry.ref),
                cut_in_middle(visible(entry_path(entry)) + (entry.is_dir ? "\\" : ""), MAX_PATH_COLUMNS),
                visible(entry.notes)};
        });
    const ScanStats& stats = result.stats;
    // Rounded to whole hundredths first, so that a carry reaches the seconds: 3.456 becomes 346
    // and prints as 3.46, while 2.999 becomes 300 and prints as 3.00.
    const auto hundredths = static_cast<std::uint64_t>(std::llround(std::max(0.0, stats.seconds) * 100));
    out.end_line();
    out << group_digits(stats.deleted_found) << " deleted entries (" << status_counts(stats) << ") among "
        << group_digits(stats.records_seen) << " records, read in " << hundredths / 100 << '.'
        << static_cast<char>('0' + hundredths % 100 / 10) << static_cast<char>('0' + hundredths % 10)
        << " s.";
    out.end_line();
    if (stats.cancelled) {
        out << "The scan was cancelled: the list holds what was found until then.";
        out.end_line();
    }
    if (!stats.warnings.empty()) {
        out << group_digits(stats.warnings.size())
            << (stats.warnings.size() == 1 ? " warning:" : " warnings:");
        out.end_line();
        // Warnings go through visible as names do, which keeps each of them on one line.
        for (const auto& warning : stats.warnings) {
            out << "  " << visible(warning);
            out.end_line();
        }
    }
}

void write_csv(std::ostream& stream, const ScanResult& result) {
    Buffered out(stream);
    // Names and order must match the fields of write_csv_row. The CSV form holds entries alone:
    // the volume, the counts, the warnings and the mark of a cancelled scan appear in the other
    // two forms.
    out << "name,folder,size_bytes,modified,status,file_system,ref,is_dir,notes";
    out.end_line("\r\n");
    write_entry_rows(out, result.entries, [](Buffered& lines, std::size_t, const DeletedEntry& entry) {
        write_csv_row(lines, entry);
    });
}

void write_json(std::ostream& stream, const ScanResult& result) {
    Buffered out(stream);
    // The outer object is written by hand, with its commas and line ends, because the entries
    // between its members bypass the buffer in blocks.
    out << "{\"volume\":";
    write_json_volume(out, result.volume);
    out << ",\n\"entries\":[";
    write_entry_rows(out, result.entries, [](Buffered& lines, std::size_t i, const DeletedEntry& entry) {
        // The separator precedes each entry, so none is left over after the last, and blocks can
        // be joined without knowing which one ends the list. Without entries the array is simply
        // [].
        lines << (i ? ",\n" : "\n");
        write_json_entry(lines, entry);
    });
    out << "],\n\"stats\":";
    write_json_stats(out, result.stats);
    out << "}\n";
}

void write_result(std::ostream& out, const ScanResult& result, Format format) {
    // Each value of Format needs its own case here; a value without one would write nothing and
    // raise no error.
    switch (format) {
    case Format::table:
        write_table(out, result);
        break;
    case Format::json:
        write_json(out, result);
        break;
    case Format::csv:
        write_csv(out, result);
        break;
    }
}

void write_drives(std::ostream& stream, const std::vector<VolumeInfo>& volumes) {
    Buffered out(stream);
    // Without drives a sentence takes the place of the table, where bare headings would not tell
    // the user what to scan instead.
    if (volumes.empty()) {
        out << "No drive letters on this system: scan a volume image file or a device path instead.";
        out.end_line();
        return;
    }
    write_columns<7>(out,
                     {{{"DRIVE"},
                       {"LABEL"},
                       {"FILE SYSTEM"},
                       {"SIZE", true},
                       {"FREE", true},
                       {"SUPPORTED"},
                       {"REMOVABLE"}}},
                     volumes.size(), [&volumes](std::size_t i) {
                         const VolumeInfo& volume = volumes[i];
                         // The colon is added for display only; JSON gives the letter as it is
                         // stored. The seven cells must keep the order of the headings.
                         return std::array<std::string, 7>{volume.letter + ":",
                                                           visible(volume.label),
                                                           std::string(to_text(volume.file_system)),
                                                           group_digits(volume.size_bytes),
                                                           group_digits(volume.free_bytes),
                                                           volume.supported ? "yes" : "no",
                                                           volume.removable ? "yes" : "no"};
                     });
}

} // namespace quillmere::cli
