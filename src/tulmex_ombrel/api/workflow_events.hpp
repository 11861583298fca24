#pragma once
// The workflow event stream: every event of a workflow as one Server-Sent-Events message, with
// ": connected" first and ": keepalive" after each idle interval; and the number of open streams
// (prefix /workflows, tag "Workflow Events").
#include <chrono>

#include "platform/http/route.hpp"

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

}  // namespace ombrel::api
