#pragma once
// A small application with the kinds of routes the service declares: a group with typed query
// parameters, a body record, path parameters, refusals, failures, 204 answers and a stream.
#include <atomic>
#include <memory>
#include <thread>

#include "platform/http/application.hpp"

namespace ombrel::http::sample {

// What the stream route and the failing route leave behind, read by the tests.
struct Probe {
    std::atomic<int> streams_open{0};
    std::atomic<int> streams_cancelled{0};
    std::atomic<int> bumps{0};
    std::atomic<int> slow_started{0};
    // Where the last handler of /threads/state and of /threads/stateless ran.
    std::atomic<std::thread::id> state_thread{};
    std::atomic<std::thread::id> stateless_thread{};
};

// Routes (registration order):
//   GET    /items/                 list_items   group (Alpha|Beta), query, tags (list), limit (int,
//   10), verbose (bool) POST   /items/                 create_item  body Item {name, size = 1} ->
//   201 GET    /items/{item_id}        get_item     "missing" -> 404 "Item 'missing' not found" GET
//   /items/special          (never reached: the route above takes it) DELETE /items/{item_id}
//   delete_item  -> 204 (the handler sets a body, which must not go out) GET
//   /items/{item_id}/sizes/{size}  size: integer POST   /items/bump/fail        counts a bump, then
//   throws a plain error -> 500 GET    /items/bump/count       the number of bumps GET
//   /items/nan/value        answers a NaN -> 500 GET    /items/slow/{ms}        waits, then answers
//   GET    /store/  DELETE /store/ (POST on /store/ -> 405)
//   GET    /events/stream          ": connected\n\n", then ": keepalive\n\n" every interval_ms (50)
//   GET    /events/pieces          "a", then "bc", "" and 26 times "z" in one write_all; ends
//   GET    /events/countdown       "{from}\n" down to "1\n", one every interval_ms; a finite
//                                  stream
//   GET    /threads/state, /threads/stateless  note their thread in the probe (the second is a
//                                  stateless route)
//   GET    /                       root
//   GET    /health                 health_check
std::unique_ptr<Application> make_app(std::shared_ptr<Probe> probe);

record::RecordTypePtr item_type();

}  // namespace ombrel::http::sample
