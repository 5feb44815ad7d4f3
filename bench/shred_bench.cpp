// Throughput of the shredder and of the free-space fill on this system's file layer (POSIX: drive Z:).
//   bench_shred shred FILE      one-pass shred of FILE
//   bench_shred wipe FOLDER     fill the file system that holds FOLDER to full and remove the fill again
//   bench_shred wipe-drive X:   the whole wipe of drive X: (with its file-table step on NTFS), timing that
//                               step on its own by the wipe's progress reports
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shred_files.hpp"
#include "quillmere/shred.hpp"

int main(int argc, char** argv) {
    using namespace quillmere;
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_shred shred FILE | wipe FOLDER | wipe-drive X:\n");
        return 2;
    }
    const std::string mode = argv[1];
    using Clock = std::chrono::steady_clock;
    const auto seconds_since = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double>(to - from).count();
    };
    platform::ShredFileSystem& files = platform::system_shred_files();
    const Shredder& shredder = system_shredder();
    const std::string path = files.absolute_path(argv[2]);
    const auto start = Clock::now();
    std::uint64_t bytes = 0;
    std::string outcome;
    if (mode == "shred") {
        const ShredPlan plan = shredder.plan({path});
        const auto results = shredder.shred(plan);
        for (const ShredResult& result : results) {
            bytes += result.bytes_overwritten;
            outcome += std::string(to_text(result.outcome)) + ": " + result.message + "\n";
        }
    } else if (mode == "wipe-drive") {
        // The step reports every 64 records: its first report comes 64 records after it began.
        std::optional<Clock::time_point> first_record;
        Clock::time_point last_record{};
        std::uint64_t records = 0;
        const WipeFreeResult result =
            shredder.wipe_free_space(argv[2], [&](std::uint64_t done, std::uint64_t, std::string_view text) {
                if (text.starts_with(WIPE_RECORDS_STEP)) {
                    last_record = Clock::now();
                    first_record = first_record.value_or(last_record);
                    records = done;
                }
            });
        bytes = result.bytes_written;
        outcome = std::string(to_text(result.outcome)) + ": " + result.message + "\n";
        if (first_record) {
            std::printf("file-table step: %llu records, %.2f s from the 64th to the last\n",
                        static_cast<unsigned long long>(records), seconds_since(*first_record, last_record));
        }
    } else if (mode == "wipe") {
        const auto free_fn = [&] { return files.free_bytes(path).value_or(0); };
        const FillResult result =
            shredder.fill_and_delete(path + "\\" + std::string(WIPE_FOLDER_NAME), free_fn);
        bytes = result.bytes_written;
        outcome = std::string(to_text(result.outcome)) + ": " + result.message + "\n";
    } else {
        return 2;
    }
    const double seconds = seconds_since(start, Clock::now());
    std::printf("%s%llu bytes in %.2f s: %.1f MiB/s\n", outcome.c_str(),
                static_cast<unsigned long long>(bytes), seconds,
                static_cast<double>(bytes) / 1048576.0 / seconds);
    return 0;
}
