// The event stream's producer, the subscriber count and their routes.
#include "tulmex_ombrel/api/workflow_events.hpp"

#include <atomic>
#include <boost/asio/this_coro.hpp>
#include <exception>
#include <memory>
#include <vector>

#include "platform/async/bounded_queue.hpp"
#include "platform/async/run_on.hpp"
#include "tulmex_ombrel/api/node_answers.hpp"
#include "tulmex_ombrel/api/services.hpp"
#include "tulmex_ombrel/api/store_failures.hpp"
#include "tulmex_ombrel/api/workflow_dependencies.hpp"
#include "tulmex_ombrel/api/workflow_lookup.hpp"
#include "tulmex_ombrel/events/event_manager.hpp"

namespace ombrel::api {

namespace asio = boost::asio;
namespace bj = boost::json;
using http::Request;
using http::Response;

namespace {

// Streams a workflow's live events to HTTP clients and counts the open streams. The handler checks
// the workflow on the state loop and returns a response whose producer runs later on the
// connection's loop. That producer subscribes a queue at the event manager, drains it into the
// response until it is cancelled or a write fails, and then unsubscribes; both calls to the
// manager go back to the state loop. The interval is in milliseconds, and atomic because streams
// on other loops read it while any thread may set it.
std::atomic<std::chrono::milliseconds::rep> keepalive_ms{30'000};

// The event's text, sent without a copy; it keeps the whole event alive while it is written.
http::SharedPiece text_of(const events::EventPtr& event) {
    return http::SharedPiece(event, &event->sse_message);
}

asio::awaitable<Response> workflow_events(Services& services, Request& req) {
    // A copy, not a reference into the request: the producer still needs the id after this handler
    // has returned.
    std::string workflow_id = req.path_param("workflow_id");
    // Checked once, now; the stream outlives a later deletion of the workflow.
    co_await services.engine.require_workflow(workflow_id);
    // Runs from when the body starts until the client goes away or the server stops, on the
    // connection's loop; it reaches the manager on this one, the state loop.
    const asio::any_io_executor state = co_await asio::this_coro::executor;
    // The manager is captured by reference and must outlive every stream, while the executor and
    // the id are captured by value.
    auto producer = [&manager = services.events, state, workflow_id](http::StreamWriter& out) {
        return stream_workflow_events(manager, state, workflow_id, out);
    };
    // The last header asks an nginx proxy not to buffer the answer; buffering would hold events
    // back until enough text had gathered.
    Response res = http::stream_response(
        std::move(producer), "text/event-stream; charset=utf-8",
        {{"Cache-Control", "no-cache"}, {"Connection", "keep-alive"}, {"X-Accel-Buffering", "no"}});
    res.stream_stateless = true;
    co_return res;
}

asio::awaitable<Response> subscriber_count(Services& services, Request& req) {
    const std::string& workflow_id = req.path_param("workflow_id");
    // Makes an unknown workflow a 404 instead of a count of zero. The manager is then asked
    // directly, since this handler already runs on the state loop.
    co_await services.engine.require_workflow(workflow_id);
    co_return http::json_response(
        200, subscriber_count_response_record()->arrange(
                 {{"workflow_id", workflow_id},
                  {"subscriber_count",
                   static_cast<std::int64_t>(services.events.get_subscriber_count(workflow_id))}}));
}

// The 30 seconds named here are fixed text and do not follow set_sse_keepalive_interval; a new
// default in keepalive_ms needs an edit here as well.
constexpr const char* STREAM_DESCRIPTION =
    "An endless Server-Sent-Events stream of the workflow's live events. The first piece is the "
    "comment \": connected\"; an idle stream sends \": keepalive\" every 30 seconds. Events:\n\n"
    "- `workflow_started`: a run of the workflow begins.\n"
    "- `node_status_changed`: a node starts running, completes, answers from its cache or "
    "fails.\n"
    "- `workflow_completed`: a run ends successfully, with its total execution time.\n"
    "- `workflow_failed`: a run ends with an error, with its message.\n\n"
    "A browser client:\n\n"
    "```javascript\n"
    "const source = new EventSource('/workflows/' + workflowId + '/events');\n"
    "source.addEventListener('node_status_changed', (e) => {\n"
    "  const event = JSON.parse(e.data);\n"
    "  console.log(event.data.node_id, event.data.status);\n"
    "});\n"
    "source.addEventListener('workflow_completed', (e) => {\n"
    "  console.log('done in', JSON.parse(e.data).data.total_execution_time, 's');\n"
    "});\n"
    "```";

}  // namespace

// A wait already under way keeps its old length; the new interval counts from that stream's next
// wait.
void set_sse_keepalive_interval(std::chrono::milliseconds interval) {
    keepalive_ms.store(interval.count());
}

std::chrono::milliseconds sse_keepalive_interval() {
    return std::chrono::milliseconds(keepalive_ms.load());
}

asio::awaitable<void> stream_workflow_events(events::EventManager& manager,
                                             asio::any_io_executor state, std::string workflow_id,
                                             http::StreamWriter& out) {
    // The connection's own executor, handed to subscribe because the queue is read on this loop
    // while the manager stays on the state loop.
    const asio::any_io_executor here = co_await asio::this_coro::executor;
    // Subscribing comes before the greeting, so events published while the greeting is being
    // written wait in the queue. It also stands outside the try block: if it throws, there is no
    // subscription to undo.
    events::EventQueuePtr queue =
        co_await async::run_on(state, manager.subscribe(workflow_id, here));
    // Carries the exception out of the catch block, because C++ allows no co_await inside a
    // handler and the unsubscribe has to be awaited.
    std::exception_ptr ended;
    try {
        co_await out.write(": connected\n\n");
        for (;;) {
            // An empty result means that the interval passed without an event. The text then sent
            // starts with a colon, which makes it a comment that event-stream clients ignore, yet
            // it keeps traffic on the connection.
            auto event = co_await queue->receive_for(sse_keepalive_interval());
            if (!event) {
                co_await out.write(": keepalive\n\n");
                continue;
            }
            // What queued up during the last write goes out in this one, so a client that reads
            // keeps up with any burst that its queue can hold.
            std::vector<http::SharedPiece> batch;
            // The one is for the event already taken from the queue: with 4 more waiting, room is
            // made for 5 and all go out in one write. An event that arrives later is still picked
            // up by the loop; the vector merely grows.
            batch.reserve(1 + queue->size());
            batch.push_back(text_of(*event));
            while (auto more = queue->try_receive()) batch.push_back(text_of(*more));
            co_await out.write_all(std::move(batch));
        }
    } catch (...) {
        // The loop has no break, so an exception is the only way out of the try block and this is
        // set whenever the code below runs.
        ended = std::current_exception();
    }
    // A cancelled coroutine's next co_await would throw at once; the unsubscribe must run.
    co_await asio::this_coro::reset_cancellation_state();
    // Runs on the state loop, like the subscribe, and hands over the queue, which must not be used
    // afterwards.
    co_await async::run_on(state, manager.unsubscribe(workflow_id, std::move(queue)));
    // Passes the cancellation or write error on, so that the caller sees why the stream ended.
    std::rethrow_exception(ended);
}

http::RouteGroup make_workflow_events_router(Services& services) {
    const auto workflow_id = workflow_id_param();
    http::RouteGroup group("/workflows", "Workflow Events",
                           {store_unavailable(), http::on<NotFound>(404)});
    // The content type is spelled out because this body is a stream of text, not a JSON record.
    group.add({.method = "GET",
               .path = "/{workflow_id}/events",
               .operation = "workflow_events",
               .description = STREAM_DESCRIPTION,
               .params = {workflow_id},
               .response = {.description = "The event stream", .content_type = "text/event-stream"},
               .handler = with_services(services, workflow_events)});
    group.add({.method = "GET",
               .path = "/{workflow_id}/events/subscribers",
               .operation = "get_subscriber_count",
               .description = "How many event streams of the workflow are open.",
               .params = {workflow_id},
               .response = http::ResponseDoc::of(subscriber_count_response_record()),
               .handler = with_services(services, subscriber_count)});
    return group;
}

}  // namespace ombrel::api
