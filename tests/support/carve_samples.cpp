/*
 * Reads the tab-separated carve manifests and the sample files they list into one map keyed by
 * file name, and makes repeatable noise. Mismatches are reported as non-fatal test failures, so
 * loading goes on and the map is still returned.
 */
#include "support/carve_samples.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

namespace quillmere::testing {

namespace {

void load_manifest(const std::filesystem::path& manifest, std::map<std::string, CarveSample>& samples) {
    std::ifstream table(manifest);
    std::string line;
    std::getline(table, line); // header
    while (std::getline(table, line)) {
        std::istringstream cells(line);
        CarveSample sample;
        std::string size;
        std::getline(cells, sample.file, '\t');
        std::getline(cells, sample.type, '\t');
        std::getline(cells, size, '\t');
        std::getline(cells, sample.sha256, '\t');
        std::getline(cells, sample.name, '\t');
        std::getline(cells, sample.status, '\t');
        // Sample files are looked up in the manifest's own folder. One that cannot be opened gives
        // zero bytes and so shows up in the size check.
        std::ifstream in(manifest.parent_path() / sample.file, std::ios::binary);
        const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        sample.bytes.resize(raw.size());
        std::memcpy(sample.bytes.data(), raw.data(), raw.size());
        EXPECT_EQ(std::to_string(raw.size()), size) << sample.file;
        EXPECT_FALSE(samples.contains(sample.file)) << sample.file << " is in two manifests";
        // After a reported duplicate, the later row replaces the earlier one.
        samples[sample.file] = std::move(sample);
    }
}

} // namespace

std::map<std::string, CarveSample> load_carve_samples(std::string_view manifest) {
    const std::filesystem::path folder = std::filesystem::path(QUILLMERE_FIXTURES) / "carve";
    std::map<std::string, CarveSample> samples;
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        const std::string name = item.path().filename().string();
        // A given name must equal the whole file name; the prefix and suffix test applies only
        // when none is given.
        const bool wanted =
            manifest.empty() ? name.starts_with("samples") && name.ends_with(".tsv") : name == manifest;
        if (wanted) {
            load_manifest(item.path(), samples);
        }
    }
    EXPECT_FALSE(samples.empty()) << "no samples in " << folder;
    return samples;
}

std::vector<std::byte> random_bytes(std::size_t count, std::uint32_t seed) {
    // The standard fixes this generator's output, so a seed gives the same bytes on every
    // platform.
    std::mt19937 generator(seed);
    std::vector<std::byte> out(count);
    for (std::byte& value : out) {
        value = static_cast<std::byte>(generator() & 0xFFU);
    }
    return out;
}

} // namespace quillmere::testing
