/*
 * Prints what is known about the drive behind a letter, as labelled lines or as one JSON object.
 * The parser checks the format, but the letter is checked in the run itself, which answers a bad
 * one with the help text and the usage exit code. Both writers take the same gathered facts, so a
 * new field has to be added to each of them and to the help text.
 */
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/command.hpp"
#include "quillmere/diskinfo.hpp"

namespace quillmere::cli {

namespace {

constexpr std::string_view INFO_HELP = R"(Usage: quillmere-cli info DRIVE [--format table|json]

Tells what kind of drive DRIVE (a letter such as C:) is and what that means for finding deleted files:
SSD or hard disk, the bus it is connected over, whether TRIM and BitLocker are on, which Windows tool
answered each question, and the guidance sentences. Whatever Windows does not answer is "unknown".
BitLocker is only asked with administrator rights.

Options:
  --format table   labelled lines for reading (the default)
  --format json    one object: {"letter", "media", "bus", "trim", "bitlocker", "source", "guidance"}
  --help           show this text
)";

struct InfoOptions {
    std::string drive;
    std::string format = "table";
};

void write_info_table(std::ostream& out, const MediaInfo& info) {
    // An empty bus name is replaced by "unknown" in this table only; the JSON form passes the
    // empty string on.
    out << "Drive:      " << info.letter << ":\n"
        << "Media:      " << to_text(info.media) << '\n'
        << "Bus:        " << (info.bus.empty() ? "unknown" : info.bus) << '\n'
        << "TRIM:       " << to_text(info.trim) << '\n'
        << "BitLocker:  " << to_text(info.bitlocker) << '\n'
        << "Answered by: " << info.source << "\n\n";
    for (const std::string& sentence : info.guidance) {
        out << sentence << '\n';
    }
}

void write_info_json(std::ostream& out, const MediaInfo& info) {
    // The list of pairs, each starting with a string, becomes an object. The library's default
    // object type sorts its keys, so the output begins with "bitlocker" whatever the order here.
    const nlohmann::json object{{"letter", info.letter},
                                {"media", std::string(to_text(info.media))},
                                {"bus", info.bus},
                                {"trim", std::string(to_text(info.trim))},
                                {"bitlocker", std::string(to_text(info.bitlocker))},
                                {"source", info.source},
                                {"guidance", info.guidance}};
    // An indent of -1 keeps the object on one line. Non-ASCII text goes out as UTF-8, and invalid
    // bytes become the replacement character; the default handler would throw.
    out << object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

int run_info(const InfoOptions& options, Console& console) {
    // Has to precede the query, so that only text holding a drive letter reaches it.
    if (clean_drive_letter(options.drive).empty()) {
        console.err << "quillmere-cli: '" << options.drive
                    << "' is not a drive letter: give one such as C:\n\n"
                    << INFO_HELP;
        return EXIT_USAGE;
    }
    const MediaInfo info = media_info(options.drive);
    if (options.format == "json") {
        write_info_json(console.out, info);
    } else {
        write_info_table(console.out, info);
    }
    console.out.flush();
    return EXIT_OK;
}

} // namespace

CommandDef add_info_command(CLI::App& app) {
    auto options = std::make_shared<InfoOptions>();
    CLI::App* command = app.add_subcommand("info", "tell what kind of drive a letter is and what that means");
    command->add_option("DRIVE", options->drive, "drive letter")->required();
    // Other words fail in the parser, so the run needs to compare with "json" only.
    command->add_option("--format", options->format, "table or json")
        ->check(CLI::IsMember({"table", "json"}));
    return {command, INFO_HELP, [options](Console& console) { return run_info(*options, console); }};
}

} // namespace quillmere::cli
