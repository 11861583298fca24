#include "tulmex_ombrel/workflow/engine.hpp"

#include "platform/support/error.hpp"
#include "tulmex_ombrel/storage/workflow_storage.hpp"

namespace ombrel::workflow {

namespace asio = boost::asio;

ExecutionEngine::ExecutionEngine(std::shared_ptr<storage::WorkflowStorage> store)
    : storage_(store ? std::move(store) : storage::get_workflow_storage()) {}

asio::awaitable<std::shared_ptr<WorkflowGraph>> ExecutionEngine::create_workflow(
    std::string workflow_id, WorkflowMetadata metadata) {
    // The in-memory store completes without suspending, so nothing can slip in between the
    // check and the store.
    if (co_await storage_->get_workflow(workflow_id))
        throw ValueError("Workflow '" + workflow_id + "' already exists");
    auto graph = std::make_shared<WorkflowGraph>(workflow_id, std::move(metadata));
    co_await storage_->store_workflow(workflow_id, graph);
    co_return graph;
}

asio::awaitable<std::shared_ptr<WorkflowGraph>> ExecutionEngine::update_workflow(
    std::string workflow_id, std::optional<std::string> name,
    std::optional<std::string> description) {
    auto graph = co_await storage_->get_workflow(workflow_id);
    if (!graph) throw ValueError("Workflow '" + workflow_id + "' not found");
    if (name) graph->metadata.name = std::move(*name);
    if (description) graph->metadata.description = std::move(*description);
    graph->metadata.updated_at = now();
    co_await storage_->store_workflow(workflow_id, graph);
    co_return graph;
}

asio::awaitable<std::shared_ptr<WorkflowGraph>> ExecutionEngine::get_workflow(
    std::string workflow_id) {
    co_return co_await storage_->get_workflow(workflow_id);
}

asio::awaitable<bool> ExecutionEngine::delete_workflow(std::string workflow_id) {
    co_return co_await storage_->delete_workflow(workflow_id);
}

asio::awaitable<std::vector<std::string>> ExecutionEngine::list_workflows() {
    co_return co_await storage_->list_workflows();
}

asio::awaitable<boost::json::object> ExecutionEngine::execute_workflow(std::string workflow_id,
                                                                       bool parallel) {
    auto graph = co_await storage_->get_workflow(workflow_id);
    if (!graph) throw ValueError("Workflow '" + workflow_id + "' not found");
    boost::json::object summary = co_await graph->execute(parallel);
    co_await storage_->store_workflow(workflow_id, graph);
    co_return summary;
}

}  // namespace ombrel::workflow
