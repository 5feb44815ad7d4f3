// FAT times: the packed DOS date and time of the writing device's local clock, turned into UTC. FAT
// records no zone, so a time is read in the zone set for the unit, else in this computer's zone.
#include <mutex>
#include <unordered_map>

#include "platform/local_time.hpp"
#include "quillmere/fat32/internal.hpp"

namespace quillmere::fat32 {

namespace {

constexpr int DOS_EPOCH_YEAR = 1980;

std::mutex zone_lock;
std::optional<std::chrono::minutes> zone_offset; // guarded by zone_lock
// The computer's offset for each wall-clock minute already converted: asking the system costs a system
// call per time, and a folder's files mostly share a few minutes. Guarded by zone_lock.
std::unordered_map<std::int64_t, std::int64_t> local_offsets;
constexpr std::size_t MAX_REMEMBERED_OFFSETS = 65536;

} // namespace

void set_local_zone(std::optional<std::chrono::minutes> offset_east) {
    const std::scoped_lock lock(zone_lock);
    zone_offset = offset_east;
}

std::optional<std::chrono::minutes> local_zone() {
    const std::scoped_lock lock(zone_lock);
    return zone_offset;
}

std::optional<WallTime> dos_datetime(std::uint16_t date, std::uint16_t time) {
    WallTime wall{.year = DOS_EPOCH_YEAR + (date >> 9),
                  .month = (date >> 5) & 15U,
                  .day = date & 31U,
                  .hour = static_cast<unsigned>(time >> 11),
                  .minute = (time >> 5) & 63U,
                  .second = (time & 31U) * 2};
    const std::chrono::year_month_day day{std::chrono::year{wall.year}, std::chrono::month{wall.month},
                                          std::chrono::day{wall.day}};
    if (!day.ok() || wall.hour > 23 || wall.minute > 59 || wall.second > 59) {
        return std::nullopt;
    }
    return wall;
}

std::optional<DateTime> local_to_utc(const std::optional<WallTime>& wall,
                                     std::optional<std::chrono::minutes> offset_east) {
    if (!wall) {
        return std::nullopt;
    }
    if (!offset_east) {
        offset_east = local_zone();
    }
    using namespace std::chrono;
    if (offset_east) {
        const sys_days days{year{wall->year} / month{wall->month} / day{wall->day}};
        const auto moment = days + hours{wall->hour} + minutes{wall->minute} + seconds{wall->second};
        return time_point_cast<microseconds>(moment - *offset_east);
    }
    const sys_days days{year{wall->year} / month{wall->month} / day{wall->day}};
    const auto minute_start = days + hours{wall->hour} + minutes{wall->minute};
    const std::int64_t key = duration_cast<minutes>(minute_start.time_since_epoch()).count();
    std::optional<std::int64_t> offset;
    {
        const std::scoped_lock lock(zone_lock);
        if (const auto found = local_offsets.find(key); found != local_offsets.end()) {
            offset = found->second;
        }
    }
    if (!offset) {
        const auto unix_seconds =
            platform::local_to_unix_seconds(wall->year, wall->month, wall->day, wall->hour, wall->minute, 0);
        if (!unix_seconds) {
            return std::nullopt;
        }
        offset = duration_cast<seconds>(minute_start.time_since_epoch()).count() - *unix_seconds;
        const std::scoped_lock lock(zone_lock);
        if (local_offsets.size() >= MAX_REMEMBERED_OFFSETS) {
            local_offsets.clear();
        }
        local_offsets.emplace(key, *offset);
    }
    return time_point_cast<microseconds>(minute_start + seconds{wall->second} - seconds{*offset});
}

} // namespace quillmere::fat32
