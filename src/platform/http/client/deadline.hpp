#pragma once
// The overall deadline of one request and how it cuts each phase's own limit short. Internal
// to the client.
//
//   const Deadline deadline(options.deadline);                  // starts now
//   PhaseWait w = deadline.bound(Phase::READ, timeouts.read);   // whichever ends first
//   stream.expires_after(w.limit);  ...  throw w.timed_out(peer);
#include <chrono>
#include <string_view>

#include "platform/http/client/client_error.hpp"
#include "platform/http/client/client_options.hpp"

namespace ombrel::http::client::detail {

// How long one wait of a phase may take, and the error to raise when it runs out.
struct PhaseWait {
    std::chrono::nanoseconds limit;  // Timeouts::unlimited: the wait has no end
    Phase phase;                     // the phase that waits
    bool by_deadline = false;        // the request's deadline comes before the phase's limit
    std::chrono::nanoseconds total;  // the request's whole deadline, named when `by_deadline`

    // TimeoutError of the phase, or of the deadline when that is what ran out.
    TimeoutError timed_out(std::string_view where) const;
};

class Deadline {
  public:
    Deadline() = default;  // none
    // `total` from now; Timeouts::unlimited (or a span the clock cannot add) means none.
    explicit Deadline(std::chrono::nanoseconds total);

    // The wait a phase with its own `limit` gets now: its limit, or what is left of the
    // deadline when that is shorter (zero once the deadline has passed).
    PhaseWait bound(Phase phase, std::chrono::nanoseconds limit) const;

  private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point at_ = Clock::time_point::max();
    std::chrono::nanoseconds total_ = Timeouts::unlimited;
};

}  // namespace ombrel::http::client::detail
