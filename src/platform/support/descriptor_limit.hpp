#pragma once
// The process's limit on open descriptors. A server holds one per connection besides its files,
// and the usual soft limit (1024) is far below the hard one that the system grants.
//
//   auto limit = support::raise_descriptor_limit();  // at start, before anything opens files
#include <cstdint>

namespace ombrel::support {

struct DescriptorLimit {
    std::uint64_t before = 0;  // the soft limit found
    std::uint64_t now = 0;     // the soft limit in force afterwards
};

// Raises the soft limit to the hard limit. Leaves it alone when the hard limit is unlimited
// (the kernel refuses that as a soft limit) or the change is refused.
DescriptorLimit raise_descriptor_limit();

}  // namespace ombrel::support
