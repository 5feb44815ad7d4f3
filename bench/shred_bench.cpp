// Throughput of the shredder and of the free-space fill on this system's file layer (POSIX: drive Z:).
//   bench_shred shred FILE      one-pass shred of FILE
//   bench_shred wipe FOLDER     fill the file system that holds FOLDER to full and remove the fill again
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/shred_files.hpp"
#include "quillmere/shred.hpp"

int main(int argc, char** argv) {
    using namespace quillmere;
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_shred shred FILE | wipe FOLDER\n");
        return 2;
    }
    const std::string mode = argv[1];
    platform::ShredFileSystem& files = platform::system_shred_files();
    const Shredder& shredder = system_shredder();
    const std::string path = files.absolute_path(argv[2]);
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t bytes = 0;
    std::string outcome;
    if (mode == "shred") {
        const ShredPlan plan = shredder.plan({path});
        const auto results = shredder.shred(plan);
        for (const ShredResult& result : results) {
            bytes += result.bytes_overwritten;
            outcome += std::string(to_text(result.outcome)) + ": " + result.message + "\n";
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
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s%llu bytes in %.2f s: %.1f MiB/s\n", outcome.c_str(),
                static_cast<unsigned long long>(bytes), seconds,
                static_cast<double>(bytes) / 1048576.0 / seconds);
    return 0;
}
