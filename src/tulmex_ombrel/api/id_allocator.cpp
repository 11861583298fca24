// The id allocators of workflows and nodes.
#include "tulmex_ombrel/api/id_allocator.hpp"

#include <algorithm>

#include "platform/support/clock.hpp"

namespace ombrel::api {

// An empty clock becomes unix_millis here, so later calls use clock_ without testing it.
IdAllocator::IdAllocator(std::string prefix, Clock clock)
    : prefix_(std::move(prefix)), clock_(clock ? std::move(clock) : Clock(unix_millis)) {}

// With the last number at 1000, a clock reading of 1000 or 990 gives 1001, and a reading of 1005
// gives 1005.
std::int64_t IdAllocator::next_number() {
    const std::int64_t now = clock_();
    std::int64_t last = last_.load();
    std::int64_t number = 0;
    // A failed exchange reloads last with the value another thread stored, so the next pass
    // computes a fresh number above it.
    do {
        number = std::max(now, last + 1);  // last starts at the lowest value: the clock's then
    } while (!last_.compare_exchange_weak(last, number));
    return number;
}

std::string IdAllocator::next() {
    return prefix_ + std::to_string(next_number());
}

boost::asio::awaitable<std::string> IdAllocator::claim() {
    std::int64_t number = next_number();
    if (arbiter_) number = co_await arbiter_(number);
    co_return prefix_ + std::to_string(number);
}

IdAllocator& workflow_ids() {
    static IdAllocator ids("workflow_");
    return ids;
}

IdAllocator& node_ids() {
    static IdAllocator ids("node_");
    return ids;
}

}  // namespace ombrel::api
