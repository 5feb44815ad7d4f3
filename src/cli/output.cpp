#include "cli/output.hpp"

#include <algorithm>
#include <cstdio>
#include <iomanip>
#include <sstream>

#include "quillmere/text.hpp"

namespace quillmere::cli {

namespace {

using namespace std::chrono;

std::string two(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u", value);
    return text;
}

std::string optional_time(const std::optional<DateTime>& time) {
    return time ? iso_utc(*time) : "";
}

std::string status_counts(const ScanStats& stats) {
    return group_digits(stats.intact) + " intact, " + group_digits(stats.partly) + " partly overwritten, " +
           group_digits(stats.overwritten) + " overwritten, " + group_digits(stats.unknown) + " unknown";
}

// ---- JSON ----

std::string json_string(std::string_view text) {
    std::string out = "\"";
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
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

const char* json_bool(bool value) {
    return value ? "true" : "false";
}

void write_json_volume(std::ostream& out, const VolumeInfo& volume) {
    out << "{\"letter\":" << json_string(volume.letter) << ",\"label\":" << json_string(volume.label)
        << ",\"file_system\":" << json_string(to_text(volume.file_system))
        << ",\"size_bytes\":" << volume.size_bytes << ",\"free_bytes\":" << volume.free_bytes
        << ",\"supported\":" << json_bool(volume.supported)
        << ",\"device_path\":" << json_string(volume.device_path)
        << ",\"removable\":" << json_bool(volume.removable) << "}";
}

void write_json_entry(std::ostream& out, const DeletedEntry& entry) {
    out << "{\"name\":" << json_string(entry.name) << ",\"folder\":" << json_string(entry.folder)
        << ",\"size_bytes\":" << entry.size_bytes
        << ",\"modified\":" << (entry.modified ? json_string(iso_utc(*entry.modified)) : "null")
        << ",\"status\":" << json_string(to_text(entry.status))
        << ",\"file_system\":" << json_string(to_text(entry.file_system))
        << ",\"ref\":" << json_string(entry.ref) << ",\"is_dir\":" << json_bool(entry.is_dir)
        << ",\"notes\":" << json_string(entry.notes) << "}";
}

void write_json_stats(std::ostream& out, const ScanStats& stats) {
    out << "{\"records_seen\":" << stats.records_seen << ",\"deleted_found\":" << stats.deleted_found
        << ",\"intact\":" << stats.intact << ",\"partly\":" << stats.partly
        << ",\"overwritten\":" << stats.overwritten << ",\"unknown\":" << stats.unknown
        << ",\"seconds\":" << std::fixed << std::setprecision(6) << stats.seconds << std::defaultfloat
        << ",\"cancelled\":" << json_bool(stats.cancelled) << ",\"warnings\":[";
    for (std::size_t i = 0; i < stats.warnings.size(); ++i) {
        out << (i ? "," : "") << json_string(stats.warnings[i]);
    }
    out << "]}";
}

// ---- CSV ----

std::string csv_field(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(text);
    }
    std::string out = "\"";
    for (char c : text) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + "\"";
}

// ---- Table ----

// The width a text takes on a terminal: one column per code point (UTF-8 continuation bytes take none).
std::size_t display_width(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

void write_padded(std::ostream& out, std::string_view text, std::size_t width, bool right) {
    const std::size_t pad = width > display_width(text) ? width - display_width(text) : 0;
    if (right) {
        out << std::string(pad, ' ') << text;
    } else {
        out << text << std::string(pad, ' ');
    }
}

struct Column {
    std::string heading;
    bool right = false;
};

void write_columns(std::ostream& out, const std::vector<Column>& columns,
                   const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths;
    for (const auto& column : columns) {
        widths.push_back(display_width(column.heading));
    }
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], display_width(row[i]));
        }
    }
    auto write_row = [&](const std::vector<std::string>& cells) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const bool last = i + 1 == cells.size();
            if (last && !columns[i].right) {
                out << cells[i];
            } else {
                write_padded(out, cells[i], widths[i], columns[i].right);
                out << (last ? "" : "  ");
            }
        }
        out << '\n';
    };
    std::vector<std::string> headings;
    for (const auto& column : columns) {
        headings.push_back(column.heading);
    }
    write_row(headings);
    for (const auto& row : rows) {
        write_row(row);
    }
}

std::string table_time(const std::optional<DateTime>& time) {
    if (!time) {
        return "-";
    }
    std::string text = iso_utc(floor<seconds>(*time));
    text[10] = ' ';
    text.pop_back(); // the Z: the heading says UTC
    return text;
}

} // namespace

std::string iso_utc(const DateTime& time) {
    const auto day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%s-%sT%s:%s:%s", static_cast<int>(date.year()),
                  two(static_cast<unsigned>(date.month())).c_str(),
                  two(static_cast<unsigned>(date.day())).c_str(),
                  two(static_cast<unsigned>(clock.hours().count())).c_str(),
                  two(static_cast<unsigned>(clock.minutes().count())).c_str(),
                  two(static_cast<unsigned>(clock.seconds().count())).c_str());
    std::string result = text;
    if (const auto fraction = clock.subseconds().count(); fraction != 0) {
        std::snprintf(text, sizeof text, ".%06lld", static_cast<long long>(fraction));
        result += text;
    }
    return result + "Z";
}

std::string entry_path(const DeletedEntry& entry) {
    if (entry.folder.empty() || entry.folder.ends_with('\\')) {
        return entry.folder + entry.name;
    }
    return entry.folder + "\\" + entry.name;
}

void write_table(std::ostream& out, const ScanResult& result) {
    const VolumeInfo& volume = result.volume;
    out << to_text(volume.file_system) << " volume " << volume.label << " ("
        << group_digits(volume.size_bytes) << " bytes) at " << volume.device_path << "\n\n";
    std::vector<std::vector<std::string>> rows;
    rows.reserve(result.entries.size());
    for (const auto& entry : result.entries) {
        rows.push_back({std::string(to_text(entry.status)),
                        entry.is_dir ? "folder" : group_digits(entry.size_bytes), table_time(entry.modified),
                        entry.ref, entry_path(entry) + (entry.is_dir ? "\\" : ""), entry.notes});
    }
    write_columns(out, {{"STATUS"}, {"SIZE", true}, {"MODIFIED (UTC)"}, {"REF"}, {"PATH"}, {"NOTES"}}, rows);
    const ScanStats& stats = result.stats;
    std::ostringstream seconds;
    seconds << std::fixed << std::setprecision(2) << stats.seconds;
    out << '\n'
        << group_digits(stats.deleted_found) << " deleted entries (" << status_counts(stats) << ") among "
        << group_digits(stats.records_seen) << " records, read in " << seconds.str() << " s.\n";
    if (stats.cancelled) {
        out << "The scan was cancelled: the list holds what was found until then.\n";
    }
    if (!stats.warnings.empty()) {
        out << group_digits(stats.warnings.size())
            << (stats.warnings.size() == 1 ? " warning:\n" : " warnings:\n");
        for (const auto& warning : stats.warnings) {
            out << "  " << warning << '\n';
        }
    }
}

void write_csv(std::ostream& out, const ScanResult& result) {
    out << "name,folder,size_bytes,modified,status,file_system,ref,is_dir,notes\r\n";
    for (const auto& entry : result.entries) {
        out << csv_field(entry.name) << ',' << csv_field(entry.folder) << ',' << entry.size_bytes << ','
            << optional_time(entry.modified) << ',' << to_text(entry.status) << ','
            << to_text(entry.file_system) << ',' << csv_field(entry.ref) << ','
            << (entry.is_dir ? "true" : "false") << ',' << csv_field(entry.notes) << "\r\n";
    }
}

void write_json(std::ostream& out, const ScanResult& result) {
    out << "{\"volume\":";
    write_json_volume(out, result.volume);
    out << ",\n\"entries\":[";
    for (std::size_t i = 0; i < result.entries.size(); ++i) {
        out << (i ? ",\n" : "\n");
        write_json_entry(out, result.entries[i]);
    }
    out << "],\n\"stats\":";
    write_json_stats(out, result.stats);
    out << "}\n";
}

void write_result(std::ostream& out, const ScanResult& result, Format format) {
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

void write_drives(std::ostream& out, const std::vector<VolumeInfo>& volumes) {
    if (volumes.empty()) {
        out << "No drive letters on this system: scan a volume image file or a device path instead.\n";
        return;
    }
    std::vector<std::vector<std::string>> rows;
    for (const auto& volume : volumes) {
        rows.push_back({volume.letter + ":", volume.label, std::string(to_text(volume.file_system)),
                        group_digits(volume.size_bytes), group_digits(volume.free_bytes),
                        volume.supported ? "yes" : "no", volume.removable ? "yes" : "no"});
    }
    write_columns(
        out,
        {{"DRIVE"}, {"LABEL"}, {"FILE SYSTEM"}, {"SIZE", true}, {"FREE", true}, {"SUPPORTED"}, {"REMOVABLE"}},
        rows);
}

} // namespace quillmere::cli
