// The order of many lower-cased texts, bytewise (by code point for UTF-8), found without comparing them
// one against another where their first bytes already tell.
#pragma once

#include <cstdint>
#include <vector>

#include "app/logic/packed_texts.hpp"
#include "app/logic/radix_sort.hpp"

namespace quillmere::app {

// The numbers of `keys`' texts in text order; equal texts keep their number order.
std::vector<Keyed<std::uint64_t>> order_texts(const PackedTexts& keys);

} // namespace quillmere::app
