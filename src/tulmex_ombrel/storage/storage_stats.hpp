#pragma once
// The statistics map of a store: counter name -> value, in a fixed order per store.
#include <cstdint>
#include <string>

#include "platform/support/ordered_map.hpp"

namespace ombrel::storage {

using StorageStats = OrderedMap<std::string, std::int64_t>;

}  // namespace ombrel::storage
