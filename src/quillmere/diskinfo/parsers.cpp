// The parsers of what PowerShell, fsutil and manage-bde print. Each reads with suspicion: anything that
// is not exactly what the tool prints when it answers becomes no answer, never a guess.
#include <array>
#include <cmath>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "quillmere/diskinfo.hpp"
#include "quillmere/text.hpp"

namespace quillmere {

namespace {

using Json = nlohmann::json;

// The storage bus words in the order Windows numbers the bus types, from 1.
constexpr std::array<std::string_view, 19> BUS_WORDS{
    "SCSI", "ATAPI", "ATA", "1394", "SSA",     "Fibre Channel",       "USB",    "RAID", "iSCSI",
    "SAS",  "SATA",  "SD",  "MMC",  "Virtual", "File Backed Virtual", "Spaces", "NVMe", "SCM",
    "UFS"};

constexpr std::uint64_t MEDIA_CODE_HDD = 3;
constexpr std::uint64_t MEDIA_CODE_SSD = 4;

// Lines longer than this are not looked at: no tool prints such a line when it answers, and the regular
// expressions then never face a whole flood of output at once.
constexpr std::size_t LONGEST_ANSWER_LINE = 4096;

// Codes count from 1 and the array from 0, so code 7 reads BUS_WORDS[6], "USB", and code 19 reads
// the last entry. The test for 0 must stay: 0 - 1 in an unsigned type wraps round to a huge index.
std::string bus_word_of_code(std::uint64_t code) {
    if (code == 0 || code > BUS_WORDS.size()) {
        return {};
    }
    return std::string(BUS_WORDS[code - 1]);
}

MediaType media_of_code(std::uint64_t code) {
    if (code == MEDIA_CODE_HDD) {
        return MediaType::hdd;
    }
    if (code == MEDIA_CODE_SSD) {
        return MediaType::ssd;
    }
    return MediaType::unknown;
}

// A JSON number that is a whole number from 0 up, or absent.
std::optional<std::uint64_t> whole_number(const Json& value) {
    // Unsigned is asked first because the JSON library also answers yes to is_number_integer for
    // unsigned values, and a very large one read as a signed number would come out negative.
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>();
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        return number < 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(number));
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // 3.0 passes and becomes 3, while 3.5 and -1.0 do not. The upper bound keeps the cast
        // inside 64 bits; a double that does not fit would make the conversion undefined.
        if (number >= 0.0 && number < 1e18 && std::floor(number) == number) {
            return static_cast<std::uint64_t>(number);
        }
    }
    return std::nullopt;
}

// A value as text: a string as it is, anything else as its JSON spelling.
std::string as_text(const Json& value) {
    // This lets ids of different JSON types meet: a DeviceId of "0" (text) and a DiskNumber of 0
    // (number) both become "0", which is what resolve_letter compares.
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// The member `key` of an object, or nullptr when it is missing.
const Json* member(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// Zero counts as present, because 0 is a usable disk number. Null and booleans are no ids, and
// as_text would otherwise turn them into the keys "null" or "true".
bool is_present(const Json* value) {
    return value != nullptr && !value->is_null() && !value->is_boolean();
}

// The first JSON value in the text, which may have banner lines before and after it.
std::optional<Json> json_value(std::string_view text) {
    // An answer without any bracket, such as a plain "ERROR: ..." line from the direct script,
    // ends here as no value.
    const std::size_t start = text.find_first_of("{[");
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    // The JSON library throws on malformed or cut-off text. Catching it here makes a broken answer
    // look the same to the callers as one with no JSON at all.
    try {
        std::istringstream in{std::string(text.substr(start))};
        Json value;
        in >> value; // reads one value and leaves whatever follows it
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The objects of a value, pointing into it: the value must outlive the list.
std::vector<const Json*> as_dicts(const Json* value) {
    std::vector<const Json*> rows;
    if (value == nullptr) {
        return rows;
    }
    if (value->is_object()) {
        // ConvertTo-Json prints a bare object for a single row and an array for several, so both
        // shapes give a list. Elements that are not objects are dropped.
        rows.push_back(&*value);
    } else if (value->is_array()) {
        for (const Json& element : *value) {
            if (element.is_object()) {
                rows.push_back(&element);
            }
        }
    }
    return rows;
}

// Takes the word in any case or the code as a number or as digits: "ssd", 4 and "4" all give ssd.
// Other words and codes give unknown, so a disk that Windows calls "Unspecified" is not guessed
// at.
MediaType media_from(const Json* value) {
    if (value == nullptr || value->is_boolean() || value->is_null()) {
        return MediaType::unknown;
    }
    if (value->is_number()) {
        const auto code = whole_number(*value);
        return code ? media_of_code(*code) : MediaType::unknown;
    }
    if (!value->is_string()) {
        return MediaType::unknown;
    }
    const std::string word = to_upper_ascii(trim(value->get<std::string>()));
    if (word == "SSD") {
        return MediaType::ssd;
    }
    if (word == "HDD") {
        return MediaType::hdd;
    }
    const auto code = parse_decimal(word);
    return code ? media_of_code(*code) : MediaType::unknown;
}

std::string bus_from(const Json* value) {
    if (value == nullptr || value->is_boolean() || value->is_null()) {
        return {};
    }
    if (value->is_number()) {
        const auto code = whole_number(*value);
        return code ? bus_word_of_code(*code) : std::string();
    }
    if (!value->is_string()) {
        return {};
    }
    const std::string text(trim(value->get<std::string>()));
    if (all_digits(text)) {
        const auto code = parse_decimal(text);
        return code ? bus_word_of_code(*code) : std::string();
    }
    // The result is the table's own spelling, so "nvme" comes back as "NVMe". A word that is not
    // in the table gives an empty bus rather than passing through.
    const std::string upper = to_upper_ascii(text);
    for (const std::string_view word : BUS_WORDS) {
        if (to_upper_ascii(word) == upper) {
            return std::string(word);
        }
    }
    return {};
}

// Gives one upper-case letter or an empty string. The number form is a character code: 67 and 99
// both give "C".
std::string letter_from(const Json* value) {
    if (value == nullptr || value->is_boolean() || value->is_null()) {
        return {};
    }
    if (value->is_number()) {
        const auto code = whole_number(*value);
        if (code && ((*code >= 'A' && *code <= 'Z') || (*code >= 'a' && *code <= 'z'))) {
            return to_upper_ascii(std::string(1, static_cast<char>(*code)));
        }
        return {};
    }
    // This copy has to stay a named variable, because `letter` is only a view and is used until
    // the return.
    const std::string raw = as_text(*value);
    std::string_view letter = trim(raw);
    while (!letter.empty() && letter.front() == ':') {
        letter.remove_prefix(1);
    }
    while (!letter.empty() && letter.back() == ':') {
        letter.remove_suffix(1);
    }
    // The size is tested before clean_drive_letter, which would also accept a longer form such as
    // "C\". A partition without a letter can arrive as a single null character; it has size 1 but
    // is no letter, so it gives an empty string.
    return letter.size() == 1 ? clean_drive_letter(letter) : std::string();
}

// Calls `visit` with each line of `text` (without its line break) that is short enough to be an answer.
template <typename Visit> void for_each_answer_line(std::string_view text, Visit visit) {
    for (std::string_view line : split_at(text, '\n')) {
        // Windows tools end lines with a carriage return and a line feed. The first is cut before
        // the length is measured, so a line of exactly 4096 characters is still visited.
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (line.size() <= LONGEST_ANSWER_LINE) {
            visit(line);
        }
    }
}

bool contains_ignoring_case(std::string_view text, std::string_view word) {
    return to_upper_ascii(text).find(to_upper_ascii(word)) != std::string::npos;
}

} // namespace

std::optional<MediaBus> parse_physical_disk_json(std::string_view text) {
    const std::optional<Json> value = json_value(text);
    for (const Json* row : as_dicts(value ? &*value : nullptr)) {
        const Json* media = member(*row, "MediaType");
        const Json* bus = member(*row, "BusType");
        // The first row with either key decides, even when its values are not understood. The
        // result is then a present MediaBus with unknown media or an empty bus, and query_media
        // does not go on to the fallback query.
        if (media != nullptr || bus != nullptr) {
            return MediaBus{media_from(media), bus_from(bus)};
        }
    }
    return std::nullopt;
}

// The rows are pointers into `value`, which therefore has to live until both loops are done.
// Either map can be filled while the other stays empty; resolve_letter then finds nothing.
FallbackMaps parse_fallback_json(std::string_view text) {
    FallbackMaps maps;
    const std::optional<Json> value = json_value(text);
    if (!value || !value->is_object()) {
        return maps;
    }
    if (const Json* disks = member(*value, "disks"); disks != nullptr) {
        for (const Json* row : as_dicts(disks)) {
            const Json* id = member(*row, "DeviceId");
            if (is_present(id)) {
                // Assigning through the key means that the last of several rows with the same
                // DeviceId wins.
                maps.disks[std::string(trim(as_text(*id)))] =
                    MediaBus{media_from(member(*row, "MediaType")), bus_from(member(*row, "BusType"))};
            }
        }
    }
    if (const Json* parts = member(*value, "parts"); parts != nullptr) {
        for (const Json* row : as_dicts(parts)) {
            const std::string letter = letter_from(member(*row, "DriveLetter"));
            const Json* number = member(*row, "DiskNumber");
            if (!letter.empty() && is_present(number)) {
                maps.parts[letter] = std::string(trim(as_text(*number)));
            }
        }
    }
    return maps;
}

// Two steps: with parts {"C": "0"} and disks {"0": ssd on NVMe}, "c:" becomes "C", then "0", then
// that disk. A letter that is not valid becomes empty, a key that parse_fallback_json does not
// store.
std::optional<MediaBus> resolve_letter(std::string_view letter, const FallbackMaps& maps) {
    const auto part = maps.parts.find(clean_drive_letter(letter));
    if (part == maps.parts.end()) {
        return std::nullopt;
    }
    const auto disk = maps.disks.find(part->second);
    if (disk == maps.disks.end()) {
        return std::nullopt;
    }
    return disk->second;
}

// Newer answers have a line for each file system, older ones a single bare line. The first NTFS
// line wins over a bare one wherever it stands, and a line that names only ReFS is passed over.
// With no usable line the state is unknown.
TriState parse_fsutil_trim(std::string_view text) {
    static const std::regex VALUE(R"(DisableDeleteNotify\s*=\s*(\d+))", std::regex::icase);
    std::optional<TriState> ntfs;
    std::optional<TriState> bare;
    for_each_answer_line(text, [&](std::string_view line) {
        if (!contains_ignoring_case(line, "DisableDeleteNotify")) {
            return;
        }
        std::optional<TriState> state;
        std::match_results<std::string_view::const_iterator> match;
        if (std::regex_search(line.begin(), line.end(), match, VALUE)) {
            const std::string digits = match[1].str();
            // The setting says whether the notices are disabled, so the sense is turned round: "=
            // 0" gives on and "= 1" gives off. Looking for a digit other than 0 avoids converting
            // the number, so a long run of digits cannot overflow.
            state = digits.find_first_not_of('0') == std::string::npos ? TriState::on : TriState::off;
        } else if (contains_ignoring_case(line, "NOT CURRENTLY SET")) {
            state = TriState::on; // the Windows default
        } else {
            return;
        }
        if (contains_ignoring_case(line, "NTFS")) {
            if (!ntfs) {
                ntfs = state;
            }
        } else if (!contains_ignoring_case(line, "REFS")) {
            if (!bare) {
                bare = state;
            }
        }
    });
    return ntfs ? *ntfs : bare.value_or(TriState::unknown);
}

TriState parse_manage_bde(std::string_view text) {
    static const std::regex PROTECTION(R"(Protection\s+Status\s*:\s*Protection\s+(On|Off)\b)",
                                       std::regex::icase);
    std::optional<TriState> state;
    for_each_answer_line(text, [&](std::string_view line) {
        std::match_results<std::string_view::const_iterator> match;
        // The first matching line decides. The plain word search comes before the regular
        // expression so that most lines are ruled out cheaply, and the word boundary in the
        // pattern keeps a longer word that starts with "On" from counting.
        if (!state && contains_ignoring_case(line, "Protection") &&
            std::regex_search(line.begin(), line.end(), match, PROTECTION)) {
            state = to_upper_ascii(match[1].str()) == "ON" ? TriState::on : TriState::off;
        }
    });
    return state.value_or(TriState::unknown);
}

std::string clean_drive_letter(std::string_view letter) {
    std::string_view text = trim(letter);
    // Separators go first and then at most one colon: "c:\" becomes "c:", then "c", then "C".
    // "C::" and "C:\Windows" are still longer than one character and give an empty string.
    while (!text.empty() && (text.back() == '\\' || text.back() == '/')) {
        text.remove_suffix(1);
    }
    if (text.ends_with(':')) {
        text.remove_suffix(1);
    }
    if (text.size() != 1 || !((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'))) {
        return {};
    }
    return to_upper_ascii(text);
}

} // namespace quillmere
