// Raising the soft limit on open descriptors to the hard one.
#include "platform/support/descriptor_limit.hpp"

#include <sys/resource.h>

namespace ombrel::support {

DescriptorLimit raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return {};
    DescriptorLimit result{limit.rlim_cur, limit.rlim_cur};
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_cur >= limit.rlim_max) return result;
    rlimit raised{limit.rlim_max, limit.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) result.now = limit.rlim_max;
    return result;
}

}  // namespace ombrel::support
