// The Scan list over a million entries: building the table (on the scan worker), then filtering and
// sorting it (on the window thread), and the longest stretch the window thread spends in one queue
// drain while a scan of that size runs and completes.
//
//   bench_window_list [ENTRIES]     (default 1,000,000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "app/logic/quillmere_app.hpp"
#include "app/logic/scan_list.hpp"

namespace {

using namespace quillmere;
using namespace quillmere::app;
using Seconds = std::chrono::duration<double>;

// Names and folders like those of a photo and document library, with a few non-ASCII letters.
std::vector<DeletedEntry> synthetic_entries(std::size_t count) {
    static constexpr const char* FOLDERS[] = {"\\Users\\Anna\\Pictures\\2023", "\\Users\\Anna\\Documents",
                                              "\\Projekte\\Übersicht", "\\Videos\\Урок", "\\Temp"};
    static constexpr const char* STEMS[] = {"IMG_", "Scan ", "Rechnung-", "report ", "Ölbild_"};
    static constexpr const char* EXTENSIONS[] = {".jpg", ".pdf", ".docx", ".mp4", ".txt"};
    std::vector<DeletedEntry> entries(count);
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (std::size_t i = 0; i < count; ++i) {
        DeletedEntry& e = entries[i];
        const std::uint64_t r = next();
        e.name = std::string(STEMS[r % 5]) + std::to_string(r % 1000003) + EXTENSIONS[(r >> 8) % 5];
        e.folder = std::string(FOLDERS[(r >> 16) % 5]) + "\\" + std::to_string((r >> 24) % 400);
        e.size_bytes = (r >> 32) % (64ULL << 20);
        e.status = STATUS_WORDS[(r >> 40) % 4];
        if ((r >> 44) % 10 != 0) {
            e.modified = DateTime{std::chrono::microseconds(
                1'600'000'000'000'000LL + static_cast<long long>(r % 100'000'000'000'000ULL))};
        }
        e.notes = (r >> 50) % 3 == 0 ? "clusters reused by another file" : "";
        e.ref = "mft:" + std::to_string(i + 64) + ":1";
    }
    return entries;
}

template <typename F> double timed(F&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return Seconds(std::chrono::steady_clock::now() - start).count();
}

class NullView final : public AppView {
public:
    void set_status(const std::string&) override {}
    void set_info(const std::string&) override {}
    void set_drive_lines(const std::vector<std::string>&, int) override {}
    void set_scan_button(const std::string&, bool) override {}
    void set_cancel_enabled(bool) override {}
    void set_progress(int) override {}
    void set_count_text(const std::string&) override {}
    void scan_rows_changed() override {}
    [[nodiscard]] std::vector<std::size_t> selected_scan_rows() const override { return {}; }
    void lock_controls() override {}
    void destroy_window() override {}
};

// Runs a scan job that delivers `entries` after reporting progress for a while, draining the queue every
// POLL_MS as the window's timer does; returns the longest single drain.
double longest_drain(const std::vector<DeletedEntry>& entries) {
    NullView view;
    Operations ops;
    VolumeInfo volume;
    volume.letter = "E";
    volume.file_system = FileSystem::ntfs;
    volume.supported = true;
    volume.device_path = "\\\\.\\E:";
    ops.list_volumes = [volume] { return std::vector<VolumeInfo>{volume}; };
    ops.is_admin = [] { return true; };
    ops.media_info = [](const std::string& letter) { return unknown_media(letter); };
    ops.guidance = [](const MediaInfo& /*info*/, std::string_view /*action*/) {
        return std::vector<std::string>{};
    };
    ops.scan_volume = [&entries](const VolumeInfo& v, const ProgressFn& progress, const CancelFn&,
                                 const std::shared_ptr<BlockSource>&, bool) {
        for (std::uint64_t done = 0; done < 2'000'000;
             done += 100) { // many reports; the throttle keeps ten a second
            progress(done, 2'000'000, "Reading the MFT");
        }
        ScanResult result;
        result.volume = v;
        result.entries = entries;
        result.stats.deleted_found = entries.size();
        return result;
    };
    Services services;
    services.ask_yes_no = [](const std::string&, const std::string&) { return false; };
    services.show_error = [](const std::string&, const std::string&) {};
    services.force_exit = [](int) {};
    QuillmereApp app(view, ops, services, std::nullopt, {});
    app.start_scan();
    double longest = 0;
    while (app.busy()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(POLL_MS));
        longest = std::max(longest, timed([&] { app.poll(); }));
    }
    if (app.scan_list().visible().size() != entries.size()) {
        std::fprintf(stderr, "the scan's entries did not all arrive\n");
        std::exit(1);
    }
    return longest;
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
    const auto entries = synthetic_entries(count);
    std::printf("entries: %zu\n", count);

    // The scan worker moves its result's entries into the table: the copy is made before the clock starts.
    auto scanned = entries;
    std::shared_ptr<const ScanTable> table;
    // Processor time as well: on a machine shared with other work the wall time mostly measures waiting.
    const std::clock_t cpu_start = std::clock();
    const double build_wall = timed([&] { table = make_scan_table(std::move(scanned)); });
    const double build_cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    std::printf("build table (scan worker): %.3f s (%.3f s of processor time; budget 0.3 s)\n", build_wall,
                build_cpu);

    ScanList list;
    const double show_wall = timed([&] { list.set_table(table); });
    std::printf("show first (filter all, name order): %.3f s; from the scan's end %.3f s (budget 0.1 s)\n",
                show_wall, build_wall + show_wall);
    // Every sort and filter runs on the window thread: the slowest of them is the figure to hold.
    double slowest = 0;
    // Timed first, counted after: the two must not be arguments of one call.
    const auto filter = [&list, &slowest](const char* what) {
        const double seconds = timed([&] { list.apply_filters(); });
        slowest = std::max(slowest, seconds);
        std::printf("%s: %.3f s (%zu shown)\n", what, seconds, list.visible().size());
    };
    list.set_filter_text("img_1");
    filter("filter text \"img_1\"");
    list.set_filter_text("übersicht");
    filter("filter text \"übersicht\"");
    list.set_filter_text("");
    list.set_status_shown(EntryStatus::intact, false);
    filter("untick intact");
    list.set_status_shown(EntryStatus::intact, true);
    filter("tick intact again");
    // The first click on a column also builds its keys.
    for (std::string_view column : SCAN_COLUMN_WORDS) {
        const double first = timed([&] { list.sort_by(column); });
        const bool first_reverse = list.sort_reverse();
        const double second = timed([&] { list.sort_by(column); });
        slowest = std::max({slowest, first, second});
        std::printf("sort %-8s first click (%s) %.3f s, second click %.3f s\n", std::string(column).c_str(),
                    first_reverse ? "descending" : "ascending", first, second);
    }
    std::printf("slowest sort or filter: %.3f s (budget 0.2 s)\n", slowest);
    std::printf("longest queue drain during and at the end of a scan: %.3f s (budget 0.05 s)\n",
                longest_drain(entries));
    return 0;
}
