#pragma once
// Execution and data-flow endpoints: run a whole workflow and report its status, execution order
// and data flow (prefix /workflows, tag "Workflow Execution").
#include "platform/http/route.hpp"

namespace ombrel::api {

struct Services;

// POST /{workflow_id}/execute?parallel=, GET /{workflow_id}/status,
// GET /{workflow_id}/execution-order, GET /{workflow_id}/data-flow.
http::RouteGroup make_workflow_execution_router(Services& services);

}  // namespace ombrel::api
