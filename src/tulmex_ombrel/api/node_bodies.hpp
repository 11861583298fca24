#pragma once
// How the API document shows the bodies of the add-node and update-node routes: by the
// registered node types' configuration records, read from the registry when the routes are made
// (after discovery). Validation is not changed by this: the bodies are validated as NodeRequest
// and UpdateNodeConfigRequest, and the configuration by the node type's record in the handler,
// whose refusals are the routes' 400 answers.
#include "platform/http/route.hpp"

namespace ombrel::nodes {
class NodeRegistry;
}

namespace ombrel::api {

// One variant per registered node type, in registration order, told apart by `node_type`:
// "<Type>NodeRequest" {node_type: that type, config: "<Type>NewNodeConfig"}, the type's
// configuration record with `name` optional (left out, the node is named after its type and
// its id). No variants when no type is registered.
http::BodyDoc add_node_body_doc(const nodes::NodeRegistry& registry);

// "NodeConfigUpdate" {config: any of "<Type>ConfigUpdate"}, each a registered type's
// configuration record with every member optional and no defaults (a member left out keeps its
// value). No variants when no type is registered.
http::BodyDoc update_node_body_doc(const nodes::NodeRegistry& registry);

}  // namespace ombrel::api
