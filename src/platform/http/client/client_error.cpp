// The texts of the client's time-out errors.
#include "platform/http/client/client_error.hpp"

#include <fmt/format.h>

namespace ombrel::http::client {
namespace {

// Words each time-out for the person who reads it; the TimeoutError constructor passes the
// sentence to the Error base, so it is fixed when the error is made.
std::string timeout_text(Phase phase, std::string_view where, std::chrono::nanoseconds limit) {
    // The fraction is kept: 1500 ms prints as "1.5 s", while 30 s prints as "30 s" because {:g}
    // drops trailing zeros.
    const double seconds = std::chrono::duration<double>(limit).count();
    switch (phase) {
        case Phase::CONNECT:
            return fmt::format("Timed out connecting to {} after {:g} s", where, seconds);
        case Phase::SEND:
            return fmt::format("Timed out sending the request to {} after {:g} s", where, seconds);
        case Phase::READ:
            return fmt::format("Timed out waiting for data of the answer from {} after {:g} s",
                               where, seconds);
        case Phase::POOL_WAIT:
            return fmt::format("Timed out waiting for a free connection to {} after {:g} s", where,
                               seconds);
        case Phase::DEADLINE:
            return fmt::format("Timed out: the request to {} did not finish within {:g} s", where,
                               seconds);
    }
    // Reached only by a value that matches no enumerator.
    return "Timed out";
}

}  // namespace

// The phase is stored beside the text so that callers can branch on it without parsing the
// message.
TimeoutError::TimeoutError(Phase phase, std::string_view where, std::chrono::nanoseconds limit)
    : Error(timeout_text(phase, where, limit)), phase_(phase) {}

}  // namespace ombrel::http::client
