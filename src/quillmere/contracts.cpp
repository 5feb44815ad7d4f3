/*
 * Gives the shared enum values their display words, tallies scan results by status, and holds the
 * default callbacks, the range check on offsets and the wording of errors. The switches have no
 * default label, which lets a compiler warn when a new enum value is not handled. In each to_text
 * the last word breaks out to the final return, so a value outside the enum still gets a text.
 */
#include "quillmere/contracts.hpp"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <system_error>
#include <typeinfo>

#if defined(__GNUC__)
#include <cxxabi.h>
#endif

namespace quillmere {

std::string_view to_text(FileSystem value) {
    switch (value) {
    case FileSystem::ntfs:
        return "NTFS";
    case FileSystem::fat32:
        return "FAT32";
    case FileSystem::exfat:
        return "exFAT";
    case FileSystem::refs:
        return "ReFS";
    case FileSystem::fat:
        return "FAT";
    case FileSystem::unknown:
        break;
    }
    return "unknown";
}

std::string_view to_text(EntryStatus value) {
    switch (value) {
    case EntryStatus::intact:
        return "intact";
    case EntryStatus::partly_overwritten:
        return "partly overwritten";
    case EntryStatus::overwritten:
        return "overwritten";
    case EntryStatus::unknown:
        break;
    }
    return "unknown";
}

// The fallback is "failed", so an unexpected value is not shown as a success; the shred and wipe
// outcomes do the same.
std::string_view to_text(RecoverOutcome value) {
    switch (value) {
    case RecoverOutcome::complete:
        return "complete";
    case RecoverOutcome::best_effort:
        return "best effort";
    case RecoverOutcome::failed:
        break;
    }
    return "failed";
}

std::string_view to_text(ShredOutcome value) {
    switch (value) {
    case ShredOutcome::shredded:
        return "shredded";
    case ShredOutcome::refused:
        return "refused";
    case ShredOutcome::cancelled:
        return "cancelled";
    case ShredOutcome::failed:
        break;
    }
    return "failed";
}

std::string_view to_text(WipeOutcome value) {
    switch (value) {
    case WipeOutcome::done:
        return "done";
    case WipeOutcome::cancelled:
        return "cancelled";
    case WipeOutcome::failed:
        break;
    }
    return "failed";
}

std::string_view to_text(MediaType value) {
    switch (value) {
    case MediaType::ssd:
        return "SSD";
    case MediaType::hdd:
        return "HDD";
    case MediaType::unknown:
        break;
    }
    return "unknown";
}

std::string_view to_text(TriState value) {
    switch (value) {
    case TriState::on:
        return "on";
    case TriState::off:
        return "off";
    case TriState::unknown:
        break;
    }
    return "unknown";
}

// Leaves deleted_found alone: the caller has to raise that itself for the four counters to add up
// to it.
void ScanStats::count_status(EntryStatus status) {
    switch (status) {
    case EntryStatus::intact:
        ++intact;
        break;
    case EntryStatus::partly_overwritten:
        ++partly;
        break;
    case EntryStatus::overwritten:
        ++overwritten;
        break;
    case EntryStatus::unknown:
        ++unknown;
        break;
    }
}

void check_not_negative(std::uint64_t offset, std::uint64_t size) {
    // -1 arrives as 2^64 - 1 and is refused, while 2^63 - 1 still passes. Each value is tested
    // alone, so their sum may still exceed the limit.
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (offset > largest || size > largest) {
        throw std::invalid_argument("offset and size must not be negative");
    }
}

std::vector<std::byte> BlockSource::read_at(std::uint64_t offset, std::uint64_t size) {
    // Must come before the allocation, or a wrapped negative size would ask for an enormous vector
    // instead of giving the clear error.
    check_not_negative(offset, size);
    std::vector<std::byte> bytes(static_cast<std::size_t>(size));
    read_into(offset, bytes);
    return bytes;
}

void no_progress(std::uint64_t, std::uint64_t, std::string_view) {}

bool never_cancel() {
    return false;
}

namespace {

std::string kind_name(const std::exception& error) {
    // typeid on a reference to a polymorphic type gives the object's real class, so a derived
    // error is named as itself and not as std::exception.
    const char* mangled = typeid(error).name();
#if defined(__GNUC__)
    int status = 0;
    // __cxa_demangle returns a buffer from malloc, or null on failure, so it is owned here and
    // released with free.
    std::unique_ptr<char, decltype(&std::free)> plain(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                      &std::free);
    if (status == 0 && plain) {
        // The returned std::string copies the text before the buffer is freed.
        return plain.get();
    }
#endif
    return mangled;
}

} // namespace

std::string describe_error(const std::exception& error) {
    // Has to be tested before std::system_error, its base class; otherwise the code's description
    // would replace the sentence written for the user.
    if (dynamic_cast<const SystemErrorText*>(&error) != nullptr) {
        return error.what();
    }
    // Uses the code's message because what() of a plain system_error may mix in the text given by
    // the thrower. An empty description falls through to what().
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        std::string description = system->code().message();
        if (!description.empty()) {
            return description;
        }
    }
    std::string message = error.what();
    if (!message.empty()) {
        return message;
    }
    return kind_name(error);
}

} // namespace quillmere
