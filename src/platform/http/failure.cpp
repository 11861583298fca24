// Applying a failure table to the error a handler let through.
#include "platform/http/failure.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

namespace ombrel::http {

namespace {

// Turns an exception into the answer its route's table declares, or into nothing, which leaves the
// error to the caller; errors that carry their own answer or report a cancelled operation are put
// aside first, so a catch-all entry cannot claim them.
bool never_mapped(const std::exception& error) {
    if (dynamic_cast<const HttpError*>(&error)) return true;
    const auto* system = dynamic_cast<const boost::system::system_error*>(&error);
    return system && system->code() == boost::asio::error::operation_aborted;
}

}  // namespace

std::optional<Response> answer_failure(const FailureTable& table, const std::exception& error,
                                       const Request& request) {
    if (never_mapped(error)) return std::nullopt;
    for (const Failure& failure : table)
        if (failure.matches && failure.matches(error)) {
            // Tested before status, because on() with a refuse function leaves status at 0.
            if (failure.refuse) {
                Refusal refusal = failure.refuse(error, request);
                return detail_response(refusal.status, refusal.detail);
            }
            // Ends the search, so a later, broader entry cannot take the error.
            if (failure.status == 0) return std::nullopt;
            return detail_response(failure.status, failure.prefix + error.what());
        }
    return std::nullopt;
}

}  // namespace ombrel::http
