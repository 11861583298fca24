#pragma once
// Entity tags and If-None-Match, for answers that a client may keep and revalidate:
//
//   const std::string tag = strong_etag(support::sha256_hex(bytes));   // "\"<hex>\""
//   if (not_modified(req.headers, tag)) answer 304 with the same validators;
//
// If-None-Match holds "*" or a list of entity tags, each optionally weak (W/"..."). It is compared
// weakly: W/"x" matches "x". "*" matches any current answer. Several fields count as one list. A
// list that does not parse matches nothing from the first malformed entry on, so the client
// gets the full answer rather than a 304 it did not ask for.
#include <string>
#include <string_view>

#include "platform/http/response.hpp"

namespace ombrel::http {

// The strong tag with `opaque` between quotes; `opaque` must not hold a quote.
std::string strong_etag(std::string_view opaque);

// True when the request's If-None-Match names `etag` (a tag as strong_etag makes it) or is "*":
// the client's copy is current and the answer is 304 Not Modified.
bool not_modified(const Headers& request_headers, std::string_view etag);

}  // namespace ombrel::http
