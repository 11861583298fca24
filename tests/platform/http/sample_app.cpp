/*
 * Builds a small HTTP application whose routes give tests something definite to provoke: converted
 * parameters, record bodies, errors, waits, and streams that run on, fail or end. make_app
 * registers three route groups and then a few single routes before handing the application to its
 * caller. No handler stores items or keys, so requests do not depend on earlier ones except
 * through the shared Probe. Handlers update its counters and thread ids as they run, and a test
 * holding the same Probe can watch them from outside.
 */
#include "sample_app.hpp"

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace ombrel::http::sample {

namespace asio = boost::asio;
namespace bj = boost::json;

// The static is initialised once, even with concurrent callers, so every call returns the same
// type object. The default lets a request leave out size: a body of {"name":"n"} is accepted by
// the create route.
record::RecordTypePtr item_type() {
    static const auto type = record::RecordType::make({
        .name = "Item",
        .description = "A thing kept by the sample application",
        .fields = {{.name = "name", .type = record::string_t(), .description = "Name of the item"},
                   {.name = "size",
                    .type = record::integer_t(),
                    .description = "How big it is",
                    .default_value = 1}},
    });
    return type;
}

namespace {

record::EnumTypePtr group_enum() {
    static const auto e = std::make_shared<record::EnumType>(record::EnumType{
        .name = "ItemGroup", .description = "Groups of items", .values = {"Alpha", "Beta"}});
    return e;
}

// Suspends the calling coroutine without blocking its thread. The timer runs on the caller's own
// executor and lives in this coroutine's frame until the wait ends; a cancelled wait surfaces as
// an exception, which the streaming handlers rely on for their bookkeeping.
asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(asio::use_awaitable);
}

}  // namespace

// The probe must not be null, as handlers dereference it unchecked. They capture the shared_ptr by
// value, so the Probe lives as long as any handler holding it, even if the caller drops its own
// copy.
std::unique_ptr<Application> make_app(std::shared_ptr<Probe> probe) {
    auto app = std::make_unique<Application>(
        AppInfo{.title = "Sample API",
                .description = "An application for the HTTP layer's tests",
                .version = "1.0.0"});

    RouteGroup items("/items", "Items");
    // Covers several parameter types in one route, some with defaults and some without. The
    // designated initialisers here and below must follow the order in which the fields are
    // declared, or the code will not compile.
    items.add({.method = "GET",
               .path = "/",
               .operation = "list_items",
               .description = "Lists items, echoing the parameters it received.",
               .params = {{.name = "group",
                           .type = ParamType::ENUMERATION,
                           .description = "Only this group",
                           .enum_type = group_enum()},
                          {.name = "query", .description = "Text to look for"},
                          {.name = "tags",
                           .type = ParamType::STRING_LIST,
                           .description = "Tags, repeatable"},
                          {.name = "limit", .type = ParamType::INTEGER, .default_value = 10},
                          {.name = "ratio", .type = ParamType::NUMBER},
                          {.name = "verbose", .type = ParamType::BOOLEAN, .default_value = false}},
               .response = ResponseDoc::of_type(record::map_of(record::any_t())),
               .handler = [](Request& req) -> asio::awaitable<Response> {
                   // Echoes the parameters as the handler sees them, so a test can check
                   // conversion and defaults: a request without limit should show the number 10.
                   co_return json_response(req.params);
               }});
    items.add({.method = "POST",
               .path = "/",
               .operation = "create_item",
               .description = "Creates an item.",
               .body = item_type(),
               .response = ResponseDoc::of(item_type()),
               .status = 201,
               .handler = [](Request& req) -> asio::awaitable<Response> {
                   // Dereferences body_record without a check, so it relies on the declared body
                   // having been parsed into a record before the handler runs.
                   co_return json_response(req.body_record->to_json());
               }});
    items.add({.method = "GET",
               .path = "/{item_id}",
               .operation = "get_item",
               .params = {{.name = "item_id",
                           .location = ParamLocation::PATH,
                           .description = "Id of the item"}},
               .handler = [](Request& req) -> asio::awaitable<Response> {
                   const std::string& id = req.path_param("item_id");
                   // The id "missing" is the one value that gives a 404; any other id is echoed
                   // back, so no item has to be created first.
                   if (id == "missing") throw HttpError(404, "Item '" + id + "' not found");
                   co_return json_response(200, bj::object{{"item_id", id}});
               }});
    // GET /items/special also fits /{item_id}, which was registered earlier. The answer shows
    // which route was chosen: {"special": true} from here, {"item_id": "special"} from the other.
    items.add({.method = "GET",
               .path = "/special",
               .operation = "special_item",
               .handler = [](Request&) -> asio::awaitable<Response> {
                   co_return json_response(200, bj::object{{"special", true}});
               }});
    items.add({.method = "DELETE",
               .path = "/{item_id}",
               .operation = "delete_item",
               .status = 204,
               .handler = [](Request&) -> asio::awaitable<Response> {
                   // The text is there on purpose: a 204 answer carries no body, and on a kept
                   // connection stray bytes would be read as the start of the next answer. A test
                   // can thus check that the text is dropped.
                   co_return text_response(204, "this body must not be sent");
               }});
    items.add(
        {.method = "GET",
         .path = "/{item_id}/sizes/{size}",
         .operation = "get_item_size",
         .params = {{.name = "size", .location = ParamLocation::PATH, .type = ParamType::INTEGER}},
         .handler = [](Request& req) -> asio::awaitable<Response> {
             // The size is read as an integer because its parameter is declared so, while item_id
             // is taken as text straight from the path. The answer for /items/a/sizes/3 is
             // {"item_id": "a", "size": 3}.
             co_return json_response(200, bj::object{{"item_id", req.path_param("item_id")},
                                                     {"size", req.param_int("size")}});
         }});
    items.add({.method = "POST",
               .path = "/bump/fail",
               .operation = "bump_and_fail",
               .handler = [probe](Request&) -> asio::awaitable<Response> {
                   // Counted before the throw, so the effect outlasts the failure. If a failed
                   // request were run a second time, the count route would show 2 instead of 1.
                   ++probe->bumps;
                   throw std::runtime_error("the bump went wrong");
                   // Never reached, but it makes the lambda a coroutine. Without it the lambda
                   // would be an ordinary function that throws when called, not when its result is
                   // awaited.
                   co_return Response{};
               }});
    items.add({.method = "GET",
               .path = "/bump/count",
               .operation = "bump_count",
               .handler = [probe](Request&) -> asio::awaitable<Response> {
                   co_return json_response(200, bj::object{{"bumps", probe->bumps.load()}});
               }});
    items.add({.method = "GET",
               .path = "/nan/value",
               .operation = "nan_value",
               .handler = [](Request&) -> asio::awaitable<Response> {
                   // JSON has no notation for NaN or the infinities. The handler passes them on
                   // both as a direct member and inside an array, so a test sees how the answer is
                   // written at either depth.
                   co_return json_response(
                       200,
                       bj::object{{"value", std::numeric_limits<double>::quiet_NaN()},
                                  {"bounds", bj::array{-std::numeric_limits<double>::infinity(),
                                                       std::numeric_limits<double>::infinity()}}});
               }});
    items.add(
        {.method = "GET",
         .path = "/slow/{ms}",
         .operation = "slow_item",
         .params = {{.name = "ms", .location = ParamLocation::PATH, .type = ParamType::INTEGER}},
         .handler = [probe](Request& req) -> asio::awaitable<Response> {
             // Raised before the wait, so a test can tell that the request is in progress and act
             // while the handler is suspended.
             ++probe->slow_started;
             // Bounded: a huge wait would overflow the timer's nanosecond clock.
             const auto ms = std::clamp<std::int64_t>(req.param_int("ms"), 0, 60'000);
             co_await sleep_for(std::chrono::milliseconds(ms));
             co_return json_response(200, bj::object{{"slept", ms}});
         }});
    app->include(items);

    // Two methods share one path here, so a request for /store/ must be told apart by its method.
    // The key list is always empty and clearing it changes nothing.
    RouteGroup store("/store", "Store");
    store.add({.method = "GET",
               .path = "/",
               .operation = "list_keys",
               .handler = [](Request&) -> asio::awaitable<Response> {
                   co_return json_response(200, bj::object{{"keys", bj::array{}}});
               }});
    store.add(
        {.method = "DELETE",
         .path = "/",
         .operation = "clear_keys",
         .status = 204,
         .handler = [](Request&) -> asio::awaitable<Response> { co_return empty_response(); }});
    app->include(store);

    RouteGroup events("/events", "Events");
    events.add(
        {.method = "GET",
         .path = "/stream",
         .operation = "stream_events",
         .params = {{.name = "interval_ms", .type = ParamType::INTEGER, .default_value = 50}},
         .response = {.description = "An endless event stream",
                      .content_type = "text/event-stream"},
         .handler = [probe](Request& req) -> asio::awaitable<Response> {
             std::chrono::milliseconds interval(req.param_int("interval_ms"));
             // The producer captures copies, because the handler's locals and its request
             // reference cannot be counted on once the handler has returned. Captures live in the
             // closure and not in the coroutine frame, so the closure must outlive the running
             // producer.
             co_return stream_response(
                 [probe, interval](StreamWriter& out) -> asio::awaitable<void> {
                     ++probe->streams_open;
                     try {
                         co_await out.write(": connected\n\n");
                         // This loop has no exit of its own: a stream ends only when a write or a
                         // sleep throws, so the catch block is the only place where the open count
                         // goes down again.
                         for (;;) {
                             co_await sleep_for(interval);
                             co_await out.write(": keepalive\n\n");
                         }
                     } catch (...) {
                         // Any exception counts as a cancellation, a failed write included. This
                         // counter rises before streams_open falls, so a test that waits for the
                         // open count to drop finds the cancellation already recorded.
                         ++probe->streams_cancelled;
                         --probe->streams_open;
                         // Rethrown so that whoever runs the producer still learns that the stream
                         // was cut short; swallowing it would look like a normal end.
                         throw;
                     }
                 },
                 "text/event-stream; charset=utf-8",
                 {{"Cache-Control", "no-cache"},
                  {"Connection", "keep-alive"},
                  {"X-Accel-Buffering", "no"}});
         }});
    events.add({.method = "GET",
                .path = "/failing",
                .operation = "failing_stream",
                .response = {.description = "A stream whose producer fails after one piece",
                             .content_type = "text/event-stream"},
                .handler = [](Request&) -> asio::awaitable<Response> {
                    co_return stream_response(
                        [](StreamWriter& out) -> asio::awaitable<void> {
                            co_await out.write(": connected\n\n");
                            // Thrown after a piece has been written, so the failure comes when the
                            // stream is already under way and not before its first output.
                            throw std::runtime_error("producer broke");
                        },
                        "text/event-stream; charset=utf-8");
                }});
    // The 26-byte piece has the size 1a in hexadecimal, so chunked framing needs two digits, one
    // of them a letter. A size written in decimal would be misread.
    events.add({.method = "GET",
                .path = "/pieces",
                .operation = "finite_stream",
                .response = {.description = "Three pieces, one of 26 bytes, then the end",
                             .content_type = "text/plain"},
                .handler = [](Request&) -> asio::awaitable<Response> {
                    co_return stream_response(
                        [](StreamWriter& out) -> asio::awaitable<void> {
                            co_await out.write("a");
                            // Named first: GCC 12 destroys a braced temporary inside co_await
                            // twice.
                            std::vector<SharedPiece> rest{
                                std::make_shared<const std::string>(std::string("bc")),
                                std::make_shared<const std::string>(),
                                std::make_shared<const std::string>(std::string(26, 'z'))};
                            // Hands over three pieces at once, the middle one empty. X-Pieces does
                            // not count the empty one: in chunked coding a zero-size chunk would
                            // end the body before the 26 letters. The complete body is 1 + 2 + 26
                            // = 29 bytes.
                            co_await out.write_all(std::move(rest));
                        },
                        "text/plain", {{"X-Pieces", "3"}});
                }});
    events.add(
        {.method = "GET",
         .path = "/countdown",
         .operation = "countdown_stream",
         .params = {{.name = "from", .type = ParamType::INTEGER, .default_value = 3},
                    {.name = "interval_ms", .type = ParamType::INTEGER, .default_value = 50}},
         .response = {.description = "A finite answer in pieces, one per interval",
                      .content_type = "text/plain"},
         .handler = [probe](Request& req) -> asio::awaitable<Response> {
             const std::int64_t from = req.param_int("from");
             std::chrono::milliseconds interval(req.param_int("interval_ms"));
             Response res = stream_response(
                 [probe, from, interval](StreamWriter& out) -> asio::awaitable<void> {
                     ++probe->streams_open;
                     try {
                         // With from at 3 this writes 3, 2 and 1 on separate lines, with a sleep
                         // after each, the last included, so the defaults take about 150 ms. A
                         // zero or negative from writes nothing and ends at once.
                         for (std::int64_t n = from; n > 0; --n) {
                             co_await out.write(std::to_string(n) + "\n");
                             co_await sleep_for(interval);
                         }
                     } catch (...) {
                         ++probe->streams_cancelled;
                         --probe->streams_open;
                         throw;
                     }
                     // Reached only after a normal end, since the catch block rethrows. Each run
                     // therefore lowers the open count exactly once, and streams_cancelled stays
                     // unchanged when the countdown completes.
                     --probe->streams_open;
                 },
                 "text/plain");
             // Marks the stream as one that ends by itself, unlike /events/stream, which leaves
             // the flag alone. The response is held in a variable so that this can be set before
             // it is returned.
             res.stream_finite = true;
             co_return res;
         }});
    app->include(events);

    // Registers the same handler twice, differing in the stateless flag. Each stores the id of the
    // thread it ran on in its own Probe field, so a test can compare the two. The flag is captured
    // by value because the loop variable ends with each pass.
    for (const bool stateless : {false, true})
        app->add_route({.method = "GET",
                        .path = stateless ? "/threads/stateless" : "/threads/state",
                        .operation = stateless ? "stateless_thread" : "state_thread",
                        .handler = [probe, stateless](Request&) -> asio::awaitable<Response> {
                            (stateless ? probe->stateless_thread : probe->state_thread) =
                                std::this_thread::get_id();
                            co_return empty_response();
                        },
                        .stateless = stateless});
    app->add_route({.method = "GET",
                    .path = "/",
                    .operation = "root",
                    .handler = [](Request&) -> asio::awaitable<Response> {
                        co_return json_response(200, bj::object{{"message", "Sample API"},
                                                                {"docs", "/docs"},
                                                                {"redoc", "/redoc"}});
                    }});
    // Needs no parameters or body and always gives 200, which makes it a suitable follow-up
    // request for checking that a connection is still in step.
    app->add_route({.method = "GET",
                    .path = "/health",
                    .operation = "health_check",
                    .handler = [](Request&) -> asio::awaitable<Response> {
                        co_return json_response(200, bj::object{{"status", "healthy"}});
                    }});
    return app;
}

}  // namespace ombrel::http::sample
