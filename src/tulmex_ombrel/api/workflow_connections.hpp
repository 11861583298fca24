#pragma once
// Connection endpoints: add, preview, list and remove the edges of a workflow (prefix
// /workflows, tag "Workflow Connections").
#include "platform/http/route.hpp"

namespace ombrel::api {

struct Services;

// Under /{workflow_id}/connections: POST, POST /validate, GET, DELETE (edge in the query).
http::RouteGroup make_workflow_connections_router(Services& services);

}  // namespace ombrel::api
