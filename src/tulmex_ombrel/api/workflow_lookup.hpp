#pragma once
// The steps every workflow route shares: finding the workflow and the node that a path names
// (refusing with 404 otherwise), storing an edited workflow again, and the declarations of the
// two path parameters.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "platform/http/route.hpp"

namespace ombrel::workflow {
class WorkflowGraph;
}
namespace ombrel::nodes {
class WorkflowNode;
}

namespace ombrel::api {

// The workflow under `workflow_id` in the engine's store; http::HttpError 404
// "Workflow '<id>' not found" when there is none.
boost::asio::awaitable<std::shared_ptr<workflow::WorkflowGraph>> require_workflow(
    std::string workflow_id);

// The node of the workflow; http::HttpError 404 "Node '<id>' not found in workflow".
std::shared_ptr<nodes::WorkflowNode> require_node(const workflow::WorkflowGraph& workflow,
                                                  const std::string& node_id);

// Hands the edited workflow back to the engine's store under its id, unless the store no longer
// holds this very workflow there (it was deleted or replaced while the handler was suspended).
boost::asio::awaitable<void> store_again(std::shared_ptr<workflow::WorkflowGraph> workflow);

// Declarations of {workflow_id} and {node_id}, for validation and the API documentation.
http::ParamSpec workflow_id_param();
http::ParamSpec node_id_param();

}  // namespace ombrel::api
