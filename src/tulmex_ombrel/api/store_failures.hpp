#pragma once
// The answer of every route that reaches a store, when the store cannot be reached now (its
// database went away, say): 503 with the reason. Nothing else changes: the service stays up,
// and the next request tries the store again (PostgreSQL's pool opens new connections with
// back-off), so it serves again by itself once the store is back. Put first in the group's
// table, so a route's catch-all entry never takes the outage for a bad request.
//
//   http::RouteGroup group("/workflows", "Workflows", {store_unavailable(),
//   http::on<NotFound>(404)});
//
// The reason never holds a password: the stores' messages show URLs only redacted.
#include "platform/http/failure.hpp"
#include "platform/support/error.hpp"

namespace ombrel::api {

inline http::Failure store_unavailable() {
    return http::on<Unavailable>(503, "Storage unavailable: ");
}

}  // namespace ombrel::api
