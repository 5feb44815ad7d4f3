/*
 * Learns which parts of a file are holes by asking the system only where a query lands.
 * hole_length holds the mutex and walks from stretch to stretch; for each position stretch_at
 * first looks in the map and otherwise seeks, then stores the answer. The first answer it cannot
 * use sets unknowable_, and from then on hole_length returns 0 without seeking.
 */
#include "platform/posix/data_ranges.hpp"

#include <cerrno>

#include <unistd.h>

namespace quillmere::platform {

namespace {

// More learned stretches than this and the map starts afresh, so that memory stays bounded.
constexpr std::size_t MAX_KNOWN = 65536;

} // namespace

DataRanges::DataRanges(int fd, std::uint64_t length)
    : DataRanges(
          [fd, length](Seek what, std::uint64_t offset) -> std::optional<std::uint64_t> {
#if defined(SEEK_DATA) && defined(SEEK_HOLE)
              const off_t at =
                  ::lseek(fd, static_cast<off_t>(offset), what == Seek::data ? SEEK_DATA : SEEK_HOLE);
              if (at >= 0) {
                  return static_cast<std::uint64_t>(at);
              }
              if (errno == ENXIO) {
                  return length; // no data (or no hole before the end) from here on
              }
              return std::nullopt;
#else
              (void)fd;
              (void)what;
              (void)offset;
              (void)length;
              return std::nullopt;
#endif
          },
          length) {
}

std::optional<std::map<std::uint64_t, DataRanges::Stretch>::const_iterator>
DataRanges::stretch_at(std::uint64_t offset) {
    // The stretch that could cover `offset` is the last one beginning at or before it, the one
    // just ahead of upper_bound.
    auto next = known_.upper_bound(offset);
    if (next != known_.begin()) {
        const auto here = std::prev(next);
        if (offset < here->second.end) {
            return here;
        }
    }
    const std::optional<std::uint64_t> data = seek_(Seek::data, offset);
    if (!data || *data < offset) {
        return std::nullopt;
    }
    std::uint64_t begin = offset;
    Stretch stretch;
    if (*data > offset) {
        stretch = {std::min(*data, length_), false}; // a hole up to the next data
    } else {
        const std::optional<std::uint64_t> hole = seek_(Seek::hole, offset);
        if (!hole || *hole <= offset) {
            return std::nullopt;
        }
        stretch = {std::min(*hole, length_), true};
    }
    // Never overlap a stretch learned before: stop short of the next one.
    if (next != known_.end() && stretch.end > next->first) {
        // With 10 to 60 already learned, a query at 0 in the same hole gets 60 from the system and
        // is cut to 0 to 10.
        stretch.end = next->first;
    }
    if (stretch.end <= begin) {
        return std::nullopt;
    }
    if (known_.size() >= MAX_KNOWN) {
        known_.clear();
    }
    return known_.emplace(begin, stretch).first;
}

bool DataRanges::is_hole(std::uint64_t offset, std::uint64_t size) {
    return size > 0 && hole_length(offset, size) == size;
}

std::uint64_t DataRanges::hole_length(std::uint64_t offset, std::uint64_t limit) {
    const std::lock_guard lock(mutex_);
    std::uint64_t at = offset;
    // Clamping to what is left of the file keeps a huge `limit` from overflowing the sum. With a
    // length of 100, a hole from 0 to 60 and data after it, offset 10 and limit 80 give an end of
    // 90; the walk stops at 60 and the result is 50.
    const std::uint64_t end = offset < length_ ? offset + std::min(limit, length_ - offset) : offset;
    while (at < end && !unknowable_) {
        const auto stretch = stretch_at(at);
        if (!stretch) {
            unknowable_ = true;
            return 0;
        }
        if ((*stretch)->second.data) {
            break;
        }
        at = (*stretch)->second.end;
    }
    return unknowable_ || at <= offset ? 0 : std::min(at, end) - offset;
}

} // namespace quillmere::platform
