#pragma once
// The steps every workflow route shares: finding the node that a path names in a workflow found
// through the engine (NotFound otherwise, which the groups answer with 404), and the
// declarations of the two path parameters. Changes go through the engine, which saves them.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "platform/http/route.hpp"
#include "tulmex_ombrel/workflow/engine.hpp"

namespace ombrel::api {

// The node of the workflow; NotFound "Node '<id>' not found in workflow".
using workflow::require_node;

// Declarations of {workflow_id} and {node_id}, for validation and the API documentation.
http::ParamDecl workflow_id_param();
http::ParamDecl node_id_param();

}  // namespace ombrel::api
