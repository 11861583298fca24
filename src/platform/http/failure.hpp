#pragma once
// How a route answers the errors its handler lets through: a table, declared with the route and
// its group (the group's entries first), read in order, first match wins. Handlers throw; they
// do not catch to answer.
//
//   route.failures = {
//       http::on<NotFound>(404),                              // detail = the message
//       http::on<std::exception>(400, "Failed to add node: "),  // detail = prefix + message
//   };
//
// An entry whose status or text come from the error or the request makes them itself:
//
//   http::on<ToolError>({"502", "5XX"}, [](const ToolError& e, const http::Request&) {
//       return http::Refusal{e.status.value_or(502), std::string("Tool error: ") + e.what()};
//   }),
//
// An entry made by refusal(status) matches nothing: it declares a status that the handler answers
// itself by throwing HttpError, so that the API document lists it.
//
// Never matched, whatever the table says: HttpError (it carries its own answer) and the
// cancellation of a request by the server's stop, which is no failure of the handler. An error
// that no entry matches goes on as before: a record ValidationError becomes the 422 list, any
// other error the generic 500.
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/http/request.hpp"
#include "platform/http/response.hpp"

namespace ombrel::http {

// The status and `detail` text of one answer.
struct Refusal {
    int status = 500;
    std::string detail{};
};

struct Failure {
    std::function<bool(const std::exception&)> matches{};  // empty: a declaration only
    int status = 500;                                      // 0: the generic 500 (see unmapped)
    std::string prefix{};  // put before the error's message in `detail`
    // Set: makes the answer in place of status and prefix.
    std::function<Refusal(const std::exception&, const Request&)> refuse{};
    // What the API document lists for an entry with `refuse`: the statuses it can answer, a
    // range as "4XX" or "5XX".
    std::vector<std::string> statuses{};
};

using FailureTable = std::vector<Failure>;

// Errors of type E (and types derived from it).
template <class E>
Failure on(int status, std::string prefix = {}) {
    return {.matches =
                [](const std::exception& e) {
                    if constexpr (std::is_same_v<E, std::exception>)
                        return true;
                    else
                        return dynamic_cast<const E*>(&e) != nullptr;
                },
            .status = status,
            .prefix = std::move(prefix)};
}

// Errors of type E answered as `refuse` says; `statuses` are what it can answer, for the API
// document.
template <class E, class Refuse>
Failure on(std::vector<std::string> statuses, Refuse refuse) {
    Failure f = on<E>(0);
    f.refuse = [refuse = std::move(refuse)](const std::exception& e, const Request& req) {
        return refuse(dynamic_cast<const E&>(e), req);
    };
    f.statuses = std::move(statuses);
    return f;
}

// Errors of type E get the generic 500 even where a later entry would take them: for faults of
// the service rather than refusals of the request.
template <class E>
Failure unmapped() {
    Failure f = on<E>(0);
    return f;
}

// A status the handler answers with HttpError; declared for the API document.
inline Failure refusal(int status) {
    return {.status = status};
}

// The answer of the first entry matching the error under way (call from a catch block), or
// nothing when none matches or the error is one the tables never take.
std::optional<Response> answer_failure(const FailureTable& table, const std::exception& error,
                                       const Request& request);

}  // namespace ombrel::http
