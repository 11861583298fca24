#pragma once
// Workflow endpoints: create, list, read, rename and delete workflows (prefix /workflows, tag
// "Workflows").
#include "platform/http/route.hpp"

namespace ombrel::api {

struct Services;

// POST /, GET /, GET /{workflow_id}, PATCH /{workflow_id}, DELETE /{workflow_id}.
http::RouteGroup make_workflow_core_router(Services& services);

}  // namespace ombrel::api
