#pragma once
// Node endpoints: add, configure, list, read and remove the nodes of a workflow, run one node,
// read its outputs, show and clear its output cache, and propose the edges that could leave it
// (prefix /workflows, tag "Workflow Nodes").
#include "platform/http/route.hpp"

namespace ombrel::api {

struct Services;

// Under /{workflow_id}/nodes: POST, PATCH /{node_id}, GET, GET /{node_id}, DELETE /{node_id},
// POST /{node_id}/execute, GET /{node_id}/outputs, GET and DELETE /{node_id}/cache,
// GET /{node_id}/compatible-connections.
http::RouteGroup make_workflow_nodes_router(Services& services);

}  // namespace ombrel::api
