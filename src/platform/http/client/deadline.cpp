// How a request's deadline shortens the limit of each phase.
#include "platform/http/client/deadline.hpp"

#include <algorithm>

namespace ombrel::http::client::detail {

// Fixes the end of a request as one point in time and measures each phase's wait against what is
// left of it, remembering which of the two was shorter so that the error names the right one.
TimeoutError PhaseWait::timed_out(std::string_view where) const {
    return by_deadline ? TimeoutError(Phase::DEADLINE, where, total)
                       : TimeoutError(phase, where, limit);
}

Deadline::Deadline(std::chrono::nanoseconds total) {
    const auto now = Clock::now();
    // Comparing against the remaining clock range avoids overflowing now + total.
    if (total == Timeouts::unlimited || total >= Clock::time_point::max() - now) return;
    at_ = now + total;
    total_ = total;
}

PhaseWait Deadline::bound(Phase phase, std::chrono::nanoseconds limit) const {
    if (total_ == Timeouts::unlimited) return {limit, phase, false, total_};
    const auto left =
        std::max(std::chrono::nanoseconds::zero(),
                 std::chrono::duration_cast<std::chrono::nanoseconds>(at_ - Clock::now()));
    // With a 30 s limit and 12 s left, the wait is 12 s and the error names the total. A tie
    // counts as the phase's own time-out.
    if (limit == Timeouts::unlimited || left < limit) return {left, phase, true, total_};
    return {limit, phase, false, total_};
}

}  // namespace ombrel::http::client::detail
