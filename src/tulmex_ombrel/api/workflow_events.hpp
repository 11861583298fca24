#pragma once
// The workflow event stream: every event of a workflow as one Server-Sent-Events message, with
// ": connected" first and ": keepalive" after each idle interval; and the number of open streams
// (prefix /workflows, tag "Workflow Events").
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>

#include "platform/http/response.hpp"
#include "platform/http/route.hpp"

namespace ombrel::events {
class EventManager;
}

namespace ombrel::api {

struct Services;

// GET /{workflow_id}/events (an endless text/event-stream body) and
// GET /{workflow_id}/events/subscribers.
http::RouteGroup make_workflow_events_router(Services& services);

// How long an open stream waits for an event before it sends ": keepalive"; 30 s unless
// changed (tests shorten it). Streams read it at each wait, so a change reaches open ones too.
// Safe from any thread.
void set_sse_keepalive_interval(std::chrono::milliseconds interval);
std::chrono::milliseconds sse_keepalive_interval();

// The body of one stream, run on the connection's loop. Subscribes to the workflow's events at
// `manager`, which lives on `state` (the stream goes there to subscribe and to unsubscribe), and
// sends ": connected". Then, without end, it waits up to sse_keepalive_interval() for an event:
// when one comes, every event queued by then goes out in one write, each as its SSE message,
// whose text all subscribers share; when none comes, ": keepalive". It ends only when cancelled
// or when a write fails, and unsubscribes on the way out.
boost::asio::awaitable<void> stream_workflow_events(events::EventManager& manager,
                                                    boost::asio::any_io_executor state,
                                                    std::string workflow_id,
                                                    http::StreamWriter& out);

}  // namespace ombrel::api
