// An imaging run into files: which runs may start or resume, and the map saved beside the output.
#include <system_error>

#include "platform/image_files.hpp"
#include "quillmere/imaging.hpp"

namespace quillmere {

namespace {

// Runs before the output is opened, so a map that can't be read or doesn't fit ends the run with
// the image untouched. Both kinds of failure leave here as ImagingError, with the file's name put
// before the cause.
RescueMap map_to_resume(const ImagingFiles& files, std::uint64_t source_size) {
    std::string text;
    try {
        text = platform::read_small_file(files.map, MAX_MAP_BYTES);
    } catch (const std::system_error& error) {
        throw ImagingError("The map " + files.map + " cannot be read (" + error.code().message() +
                           "): nothing was copied.");
    }
    try {
        return RescueMap::parse(text, source_size);
    } catch (const MapError& error) {
        throw ImagingError("The map " + files.map + " cannot be used: " + error.what());
    }
}

} // namespace

ImagingResult image_to_files(ImagingSource& source, const ImagingFiles& files, const ImagingOptions& options,
                             const ImagingProgressFn& progress, const CancelFn& cancel) {
    // Both present means resume and neither means a fresh start; the two mixed cases are refused
    // below, so past those checks the flags are equal.
    const bool have_output = platform::path_exists(files.output);
    const bool have_map = platform::path_exists(files.map);
    if (have_output && !have_map) {
        throw ImagingError(files.output + " already exists and there is no map " + files.map +
                           " beside it to resume from: it is left as it is. Give a new output file, or "
                           "the map that belongs to it with --map.");
    }
    if (have_map && !have_output) {
        throw ImagingError("The map " + files.map + " exists but its output " + files.output +
                           " does not: the map would claim bytes that are not there. Give the output it "
                           "belongs to, or a new map file to start over.");
    }
    // A resumed map must cover the source exactly: one that describes 1000 bytes is refused for a
    // source of 2000. Either way the map has the source's size, which image_source checks again.
    RescueMap map = have_map ? map_to_resume(files, source.size()) : RescueMap(source.size());
    const auto output = platform::open_image_file(files.output, source.size(), !have_output);

    // Lets the engine write through its own interface without knowing the platform's file type. It
    // only borrows the file, so `output` must be declared first and thus destroyed last.
    class FileOutput final : public ImagingOutput {
    public:
        explicit FileOutput(platform::ImageFile& file) : file_(file) {}
        void write_at(std::uint64_t offset, std::span<const std::byte> bytes) override {
            file_.write_at(offset, bytes);
        }
        void flush_to_disk() override { file_.flush_to_disk(); }

    private:
        platform::ImageFile& file_;
    } writer(*output);

    // Each save writes the whole map anew, heading included.
    const MapSaveFn save = [&files](const RescueMap& state) {
        platform::replace_file(files.map, state.to_text(files.heading));
    };
    save(map); // from now on the output never exists without its map
    return image_source(source, writer, map, options, save, progress, cancel);
}

} // namespace quillmere
