// A scripted double of the path facts of recovery: drive letters, links, network connections and
// volume identities as a test lays them out, with Windows' path syntax.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/paths.hpp"

namespace quillmere::testing {

class FakePathFacts final : public platform::PathFacts {
public:
    // The current folder that relative paths are made absolute against.
    std::string current = "D:\\work";
    // Links, junctions, subst drives and volume names: a path that begins with the key (compared
    // without regard to case, up to a separator) continues at the value.
    std::map<std::string, std::string> links;
    // Drive types by letter; a letter that is absent here has no root.
    std::map<char, unsigned> types;
    // Network connections by letter ("\\server\share").
    std::map<char, std::string> connections;
    // Volume identities by letter; a path on a letter without one cannot be examined.
    std::map<char, std::uint64_t> volumes;
    // Paths that do not exist (compared without regard to case); their parents are examined instead.
    std::set<std::string> missing;
    std::string computer = "QUILLPC";
    bool real_path_fails = false;
    // Every path whose volume identity or real path was asked for.
    std::vector<std::string> examined;

    std::string absolute_path(const std::string& path) override;
    std::optional<std::string> real_path(const std::string& path) override;
    unsigned drive_type(const std::string& root) override;
    std::optional<std::string> network_connection(const std::string& letter) override;
    std::optional<std::uint64_t> volume_id(const std::string& path) override;
    std::string computer_name() override { return computer; }
    // Block devices and the disk each belongs to.
    std::map<std::string, platform::DiskSet> devices;
    // The disks that hold each existing folder; other paths cannot be examined.
    std::map<std::string, platform::DiskSet> holders;

    std::optional<platform::DiskSet> device_disks(const std::string& device_path) override;
    std::optional<platform::DiskSet> holding_disks(const std::string& path) override;
    std::string native_path(const std::string& path) override { return path; }
};

} // namespace quillmere::testing
