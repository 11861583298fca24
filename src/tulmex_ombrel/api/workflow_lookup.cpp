#include "tulmex_ombrel/api/workflow_lookup.hpp"

#include "tulmex_ombrel/api/workflow_dependencies.hpp"
#include "tulmex_ombrel/workflow/engine.hpp"
#include "tulmex_ombrel/workflow/graph.hpp"

namespace ombrel::api {

boost::asio::awaitable<std::shared_ptr<workflow::WorkflowGraph>> require_workflow(
    std::string workflow_id) {
    co_return co_await get_execution_engine().require_workflow(std::move(workflow_id));
}

http::ParamDecl workflow_id_param() {
    return {.name = "workflow_id",
            .location = http::ParamLocation::PATH,
            .required = true,
            .description = "Workflow ID"};
}

http::ParamDecl node_id_param() {
    return {.name = "node_id",
            .location = http::ParamLocation::PATH,
            .required = true,
            .description = "Node ID"};
}

}  // namespace ombrel::api
