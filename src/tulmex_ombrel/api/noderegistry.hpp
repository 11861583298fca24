#pragma once
// The node catalog route group (/noderegistry, tag "noderegistry"): the read-only HTTP view of
// the node registry.
//
//   GET /noderegistry                              list_nodes                 GroupedNodeRegistry
//       ?group=<NodeGroup value>&query=<text>&tags=<tag>&tags=<tag>
//   GET /noderegistry/{node_type}                  get_node_info              NodeRegistryInfo |
//   404 GET /noderegistry/{node_type}/schema           get_node_schema            JSON Schema |
//   404, 500 GET /noderegistry/groups/list                  list_node_groups           group ->
//   node types GET /noderegistry/filter/by-input-type?input_type=<text>
//                                                  filter_nodes_by_input_type GroupedNodeRegistry
//
// A group value outside the six (case-sensitive) and a missing input_type are 422s of request
// validation.
#include "platform/http/route.hpp"
#include "tulmex_ombrel/nodes/registry.hpp"

namespace ombrel::api {

struct Services;

// Over the registry of `services`, or over `registry` (which must outlive the routes).
http::RouteGroup make_noderegistry_router(Services& services);
http::RouteGroup make_noderegistry_router(const nodes::NodeRegistry& registry);

}  // namespace ombrel::api
