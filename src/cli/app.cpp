/*
 * Turns a list of argument words into one command run and its exit code. The first word is
 * answered here when it asks for help or the version; otherwise it must match a subcommand name
 * before CLI11 sees the line, so an unknown word gets the main help and a bad option gets the help
 * of its command. Parsing fills the option objects behind the subcommands, and only then may the
 * matched definition's callback run. The definitions point at subcommands owned by the CLI::App,
 * so both live together in one call.
 */
#include "cli/app.hpp"

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "cli/command.hpp"
#include "quillmere/contracts.hpp"

namespace quillmere::cli {

namespace {

constexpr std::string_view MAIN_HELP_HEAD = R"(Usage: quillmere-cli COMMAND [OPTIONS]

Lists the deleted files and folders of an NTFS, FAT32 or exFAT volume, read straight from a volume image
file or a device, and writes their bytes back out. Nothing is ever written to the volume.

Commands:
)";

constexpr std::string_view MAIN_HELP_TAIL = R"(
Run 'quillmere-cli COMMAND --help' for a command's options.
Exit codes: 0 success, 1 the scan or read failed or was cancelled, 2 a usage error.
)";

// Shows a command's own hand-written help text instead of CLI11's generated one.
class FixedHelp : public CLI::FormatterBase {
public:
    explicit FixedHelp(std::string_view text) : text_(text) {}
    std::string make_help(const CLI::App* /*app*/, std::string /*name*/,
                          CLI::AppFormatMode /*mode*/) const override {
        return std::string(text_);
    }

private:
    // Only a view: the text must outlive the formatter, as a string literal does.
    std::string_view text_;
};

// The order of these calls is the order of the lines in the main help.
std::vector<CommandDef> define_commands(CLI::App& app) {
    std::vector<CommandDef> commands;
    commands.push_back(add_scan_command(app));
    commands.push_back(add_cat_command(app));
    commands.push_back(add_drives_command(app));
    commands.push_back(add_partitions_command(app));
    commands.push_back(add_recover_command(app));
    commands.push_back(add_image_command(app));
    commands.push_back(add_info_command(app));
    commands.push_back(add_shred_command(app));
    commands.push_back(add_wipe_command(app));
    for (const CommandDef& command : commands) {
        // One formatter for each subcommand, since each returns a single fixed text.
        command.subcommand->formatter(std::make_shared<FixedHelp>(command.help));
        command.subcommand->set_help_flag("-h,--help", "show this text");
    }
    return commands;
}

std::string main_help(const std::vector<CommandDef>& commands) {
    std::ostringstream text;
    text << MAIN_HELP_HEAD;
    for (const CommandDef& command : commands) {
        // The width applies to the next item only, so it is set again for each name. "scan" is
        // padded with six spaces; "partitions" fills the ten exactly and still gets the separating
        // space.
        text << "  " << std::left << std::setw(10) << command.subcommand->get_name() << ' '
             << command.subcommand->get_description() << '\n';
    }
    text << MAIN_HELP_TAIL;
    return text.str();
}

// Both parts go to the error stream, so redirected standard output stays empty.
int usage_error(Console& console, std::string_view message, std::string_view help) {
    console.err << "quillmere-cli: " << message << "\n\n" << help;
    return EXIT_USAGE;
}

} // namespace

int run(const std::vector<std::string>& args, Console& console) {
    CLI::App app{std::string(APP_NAME), "quillmere-cli"};
    // Called without a name this removes CLI11's top-level help flag; the first word is compared
    // by hand below.
    app.set_help_flag();
    // Options are spelled "--name" everywhere; a word that begins with "/" is a path (an image, or a Unix
    // path under Wine), never an option, also on Windows where CLI11 would otherwise read "/x" as one.
    app.allow_windows_style_options(false);
    const std::vector<CommandDef> commands = define_commands(app);
    const std::string help = main_help(commands);

    if (args.empty()) {
        return usage_error(console, "no command given", help);
    }
    const std::string& name = args.front();
    if (name == "--help" || name == "-h" || name == "help") {
        console.out << help;
        return EXIT_OK;
    }
    if (name == "--version") {
        console.out << APP_NAME << ' ' << VERSION << '\n';
        return EXIT_OK;
    }
    const auto chosen = std::find_if(commands.begin(), commands.end(), [&name](const CommandDef& command) {
        return command.subcommand->get_name() == name;
    });
    if (chosen == commands.end()) {
        return usage_error(console, "unknown command '" + name + "'", help);
    }

    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    // For "cat disk.img mft:37:2" the vector is "mft:37:2", "disk.img", "cat". CallForHelp derives
    // from ParseError, so its handler has to come first or --help would end as a usage error.
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        console.out << chosen->help;
        return EXIT_OK;
    } catch (const CLI::ParseError& error) {
        return usage_error(console, error.what(), chosen->help);
    }
    return chosen->run(console);
}

} // namespace quillmere::cli
