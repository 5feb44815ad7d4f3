#include "cli/common.hpp"

#include <optional>

#include "quillmere/scan.hpp"
#include "quillmere/text.hpp"
#include "quillmere/volumes.hpp"

namespace quillmere::cli {

ProgressFn ProgressLine::callback() {
    if (!console_.show_progress) {
        return no_progress;
    }
    return [this](std::uint64_t done, std::uint64_t total, std::string_view message) {
        const auto now = std::chrono::steady_clock::now();
        if (shown_ && now - last_ < std::chrono::milliseconds(100) && done != total) {
            return;
        }
        last_ = now;
        std::string line = std::string(message) + " " + group_digits(done);
        if (total != 0) {
            line += " of " + group_digits(total);
        }
        console_.err << '\r' << line << std::string(width_ > line.size() ? width_ - line.size() : 0, ' ')
                     << std::flush;
        width_ = line.size();
        shown_ = true;
    };
}

void ProgressLine::clear() {
    if (shown_) {
        console_.err << '\r' << std::string(width_, ' ') << '\r' << std::flush;
        shown_ = false;
    }
}

Target open_target(const std::string& path) {
    if (const std::string letter = clean_letter(path); !letter.empty()) {
        for (auto& volume : list_volumes()) {
            if (volume.letter == letter) {
                return {volume, nullptr};
            }
        }
        throw ScanError("There is no drive " + letter + ": on this computer.");
    }
    auto image = fixture_volume(path);
    return {std::move(image.volume), std::move(image.source)};
}

CancelFn interrupt_cancel(const Console& console) {
    return [&console] { return console.interrupted.load(); };
}

ScanResult scan_target(const Target& target, Console& console, ProgressLine& progress, bool probe) {
    const std::optional<bool> trim_check = probe ? std::nullopt : std::optional<bool>(false);
    return scan_volume(target.volume, progress.callback(), interrupt_cancel(console), target.source,
                       trim_check);
}

int report_failure(Console& console, const std::exception& error) {
    if (dynamic_cast<const ScanError*>(&error) != nullptr) {
        console.err << error.what() << '\n';
    } else {
        console.err << "error: " << describe_error(error) << '\n';
    }
    return EXIT_FAILED;
}

} // namespace quillmere::cli
