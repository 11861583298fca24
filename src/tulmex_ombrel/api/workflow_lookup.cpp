#include "tulmex_ombrel/api/workflow_lookup.hpp"

#include "platform/http/response.hpp"
#include "tulmex_ombrel/api/workflow_dependencies.hpp"
#include "tulmex_ombrel/workflow/engine.hpp"
#include "tulmex_ombrel/workflow/graph.hpp"

namespace ombrel::api {

boost::asio::awaitable<std::shared_ptr<workflow::WorkflowGraph>> require_workflow(
    std::string workflow_id) {
    auto workflow = co_await get_execution_engine().get_workflow(workflow_id);
    if (!workflow) throw http::HttpError(404, "Workflow '" + workflow_id + "' not found");
    co_return workflow;
}

std::shared_ptr<nodes::WorkflowNode> require_node(const workflow::WorkflowGraph& workflow,
                                                  const std::string& node_id) {
    const auto* node = workflow.nodes.find(node_id);
    if (!node) throw http::HttpError(404, "Node '" + node_id + "' not found in workflow");
    return *node;
}

boost::asio::awaitable<void> store_again(std::shared_ptr<workflow::WorkflowGraph> workflow) {
    const auto& store = get_execution_engine().storage();
    std::string id = workflow->workflow_id;
    // A handler that suspended (a run) may find its workflow deleted or replaced meanwhile;
    // storing it then would bring a deleted workflow back.
    if (co_await store->get_workflow(id) != workflow) co_return;
    co_await store->store_workflow(std::move(id), std::move(workflow));
}

http::ParamSpec workflow_id_param() {
    return {.name = "workflow_id",
            .location = http::ParamLocation::PATH,
            .required = true,
            .description = "Workflow ID"};
}

http::ParamSpec node_id_param() {
    return {.name = "node_id",
            .location = http::ParamLocation::PATH,
            .required = true,
            .description = "Node ID"};
}

}  // namespace ombrel::api
