// How quillmere-cli writes a scan result: aligned columns for people, CSV and JSON for programs.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "quillmere/contracts.hpp"

namespace quillmere::cli {

enum class Format { table, json, csv };

// "2024-05-01T12:30:00Z", with a fraction of a second only when there is one.
std::string iso_utc(const DateTime& time);

// The entry's folder and name joined as one path from the volume root.
std::string entry_path(const DeletedEntry& entry);

void write_table(std::ostream& out, const ScanResult& result);
void write_csv(std::ostream& out, const ScanResult& result);
void write_json(std::ostream& out, const ScanResult& result);
void write_result(std::ostream& out, const ScanResult& result, Format format);

void write_drives(std::ostream& out, const std::vector<VolumeInfo>& volumes);

} // namespace quillmere::cli
