#pragma once
// The node extension route group: HTTP operations that node types offer on their own nodes,
// derived from the node registry once, when the application is assembled (after discovery).
//
// For every node type with endpoint definitions (registration order) and each definition (list
// order), one route:
//   <METHOD> /workflows/{workflow_id}/<node_type>/{node_id}/<path>
// with operation name endpoint_handler, the definition's summary (default "<node_type> -
// <path>"), description (a default one), tags (default "Node: <node_type>"), request record
// (the JSON body, validated before the handler) and response record (the answer is validated
// and rendered as it). The group itself has no tag.
//
// A request: the workflow from the engine (404 "Workflow '<id>' not found"), the
// node in it (404 "Node '<id>' not found in workflow"), the node's class against the node type's
// (400 "Node '<id>' is not of type '<type>'"), the named operation (500 "Node does not have
// handler method '<name>'"), then the call, with the body record and, when the operation takes
// it, the workflow. Any failure of the call is 500 "Failed to execute <name>: <text>"; an
// HttpError raised inside it becomes the text "<status>: <detail>". An answer that does not fit
// the response record is the generic 500.
#include "platform/http/route.hpp"
#include "tulmex_ombrel/nodes/registry.hpp"
#include "tulmex_ombrel/workflow/engine.hpp"

namespace ombrel::api {

struct Services;

// The group over `registry` and `engine`, which must outlive the routes.
http::RouteGroup create_node_extensions_router(const nodes::NodeRegistry& registry,
                                               workflow::ExecutionEngine& engine);
// The group over the registry and engine of `services`.
http::RouteGroup make_workflow_node_extensions_router(Services& services);

}  // namespace ombrel::api
