// A FUSE file system of one read-only file, "disk.img", that serves an image and fails every read that
// touches a listed 512-byte sector with EIO, as a drive with bad sectors does. Each failing read also
// waits a little, as a failing drive does, so that a test can interrupt a copy in its middle.
//
//   faulty_fuse IMAGE BAD_SECTORS_FILE MOUNTPOINT [FUSE OPTIONS]
//
// BAD_SECTORS_FILE holds sector numbers, one a line.
#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::uint64_t SECTOR = 512;
constexpr std::chrono::milliseconds FAILED_READ_DELAY{20};
constexpr const char* FILE_PATH = "/disk.img";
constexpr int SERVED_ARGS = 3; // program, image, bad-sector list

struct Served {
    int fd = -1;
    std::uint64_t size = 0;
    std::set<std::uint64_t> bad;
};

Served served;

int get_attributes(const char* path, struct stat* facts, fuse_file_info* /*info*/) {
    std::memset(facts, 0, sizeof *facts);
    if (std::strcmp(path, "/") == 0) {
        facts->st_mode = S_IFDIR | 0555;
        facts->st_nlink = 2;
        return 0;
    }
    if (std::strcmp(path, FILE_PATH) == 0) {
        facts->st_mode = S_IFREG | 0444;
        facts->st_nlink = 1;
        facts->st_size = static_cast<off_t>(served.size);
        return 0;
    }
    return -ENOENT;
}

int read_folder(const char* path, void* buffer, fuse_fill_dir_t fill, off_t /*offset*/,
                fuse_file_info* /*info*/, fuse_readdir_flags /*flags*/) {
    if (std::strcmp(path, "/") != 0) {
        return -ENOENT;
    }
    fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, FILE_PATH + 1, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int open_file(const char* path, fuse_file_info* info) {
    if (std::strcmp(path, FILE_PATH) != 0) {
        return -ENOENT;
    }
    if ((info->flags & O_ACCMODE) != O_RDONLY) {
        return -EACCES;
    }
    info->direct_io = 1; // every read reaches us: no page cache, no read-ahead around a bad sector
    return 0;
}

int read_file(const char* /*path*/, char* buffer, size_t size, off_t offset, fuse_file_info* /*info*/) {
    const auto start = static_cast<std::uint64_t>(offset);
    if (start >= served.size || size == 0) {
        return 0;
    }
    const std::uint64_t end = std::min<std::uint64_t>(start + size, served.size);
    const auto bad = served.bad.lower_bound(start / SECTOR);
    if (bad != served.bad.end() && *bad * SECTOR < end) {
        std::this_thread::sleep_for(FAILED_READ_DELAY);
        return -EIO;
    }
    const ssize_t got = ::pread(served.fd, buffer, end - start, offset);
    return got < 0 ? -errno : static_cast<int>(got);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < SERVED_ARGS + 1) {
        std::cerr << "usage: faulty_fuse IMAGE BAD_SECTORS_FILE MOUNTPOINT [FUSE OPTIONS]\n";
        return 2;
    }
    served.fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat facts {};
    if (served.fd < 0 || ::fstat(served.fd, &facts) != 0) {
        std::cerr << "faulty_fuse: cannot open " << argv[1] << ": " << std::strerror(errno) << '\n';
        return 1;
    }
    served.size = static_cast<std::uint64_t>(facts.st_size);
    std::ifstream list(argv[2]);
    for (std::uint64_t sector = 0; list >> sector;) {
        served.bad.insert(sector);
    }
    fuse_operations operations{};
    operations.getattr = get_attributes;
    operations.readdir = read_folder;
    operations.open = open_file;
    operations.read = read_file;
    std::vector<char*> fuse_args{argv[0]};
    for (int i = SERVED_ARGS; i < argc; ++i) {
        fuse_args.push_back(argv[i]);
    }
    return fuse_main(static_cast<int>(fuse_args.size()), fuse_args.data(), &operations, nullptr);
}
