/*
 * Lists the partition table of a disk image or device. The path is first opened as a volume: if a
 * file system is recognised there, the command says so and succeeds without looking for a table.
 * Otherwise the table is read from the same source and printed, with its warnings on the error
 * stream. Failures are thrown and turned into a message and exit code in one place.
 */
#include "cli/command.hpp"
#include "cli/common.hpp"
#include "quillmere/scan.hpp"

namespace quillmere::cli {

namespace {

constexpr std::string_view PARTITIONS_HELP = R"(Usage: quillmere-cli partitions PATH

Lists the partitions of a whole-disk image or device (MBR, with its extended partitions, or GPT): number,
start and length in bytes, type, the file system named by the partition's own boot sector, and the label
where the boot sector carries one. 'scan', 'cat' and 'recover' take the number with --partition N.
Damage found in the table is reported as warnings; the partitions that can still be read are listed.
)";

struct PartitionsOptions {
    std::string path;
};

int run_partitions(const PartitionsOptions& options, Console& console) {
    try {
        const ImageVolume image = fixture_volume(options.path);
        // NTFS and FAT boot sectors end in the same signature bytes as an MBR, so a single volume
        // is ruled out before the sector is read as a partition table.
        if (image.volume.file_system != FileSystem::unknown) {
            console.out << options.path << " is the image of a single " << to_text(image.volume.file_system)
                        << " volume: it has no partition table.\n";
            return EXIT_OK;
        }
        const PartitionTable table = read_partition_table(*image.source);
        // Neither a file system nor a table was found, which is an error, unlike the single volume
        // above.
        if (table.scheme == PartitionScheme::none) {
            throw ScanError(options.path +
                            " holds neither a partition table nor a file system this version reads.");
        }
        console.out << options.path << ": " << to_text(table.scheme) << " partition table, "
                    << table.sector_bytes << "-byte sectors\n"
                    << partition_listing(table);
        // Warnings do not affect the exit code, and on the error stream they stay out of a
        // redirected listing.
        for (const std::string& warning : table.warnings) {
            console.err << "warning: " << warning << '\n';
        }
    } catch (const std::exception& error) {
        return report_failure(console, error);
    }
    return EXIT_OK;
}

} // namespace

CommandDef add_partitions_command(CLI::App& app) {
    // Shared with the callback, since the parser fills the path only after this function has
    // returned.
    auto options = std::make_shared<PartitionsOptions>();
    CLI::App* command = app.add_subcommand("partitions", "list the partitions of a whole-disk image");
    command->add_option("PATH", options->path, "disk image file or device")->required();
    return {command, PARTITIONS_HELP,
            [options](Console& console) { return run_partitions(*options, console); }};
}

} // namespace quillmere::cli
