// The in-memory workflow store.
#include "tulmex_ombrel/storage/workflow_memory.hpp"

#include "platform/support/error.hpp"
// Only the graph's public fields (inline container sizes) are read here, so the storage
// library needs the header but never links against the workflow library.
#include "tulmex_ombrel/workflow/graph.hpp"

namespace ombrel::storage {

namespace asio = boost::asio;
using Lock = std::lock_guard<std::recursive_mutex>;
using workflow::WorkflowGraph;

asio::awaitable<void> InMemoryWorkflowStorage::store_workflow(
    std::string workflow_id, std::shared_ptr<WorkflowGraph> workflow) {
    if (!workflow) throw ValueError("Cannot store an empty workflow");
    Lock lock(mutex_);
    workflows_.insert_or_assign(workflow_id, std::move(workflow));
    co_return;
}

asio::awaitable<bool> InMemoryWorkflowStorage::save_workflow(
    std::string workflow_id, std::shared_ptr<WorkflowGraph> workflow) {
    if (!workflow) throw ValueError("Cannot store an empty workflow");
    Lock lock(mutex_);
    // Reads hand out the kept object itself, so an edit changed it in place already; another
    // object under the id means the workflow was deleted and replaced meanwhile, and the edit
    // belongs to the one that is gone.
    const auto* found = workflows_.find(workflow_id);
    co_return found&&* found == workflow;
}

asio::awaitable<std::shared_ptr<WorkflowGraph>> InMemoryWorkflowStorage::get_workflow(
    std::string workflow_id) {
    Lock lock(mutex_);
    const auto* found = workflows_.find(workflow_id);
    co_return found ? *found : nullptr;
}

asio::awaitable<std::vector<std::string>> InMemoryWorkflowStorage::list_workflows() {
    Lock lock(mutex_);
    co_return workflows_.keys();
}

asio::awaitable<bool> InMemoryWorkflowStorage::delete_workflow(std::string workflow_id) {
    Lock lock(mutex_);
    co_return workflows_.erase(workflow_id);
}

asio::awaitable<void> InMemoryWorkflowStorage::clear_all() {
    Lock lock(mutex_);
    workflows_.clear();
    co_return;
}

asio::awaitable<StorageStats> InMemoryWorkflowStorage::get_storage_stats() {
    Lock lock(mutex_);
    std::int64_t node_total = 0;
    std::int64_t connection_total = 0;
    for (const auto& [id, graph] : workflows_) {
        node_total += static_cast<std::int64_t>(graph->nodes.size());
        connection_total += static_cast<std::int64_t>(graph->connections.size());
    }
    StorageStats stats;
    stats.insert_or_assign("total_workflows", static_cast<std::int64_t>(workflows_.size()));
    stats.insert_or_assign("total_nodes", node_total);
    stats.insert_or_assign("total_connections", connection_total);
    co_return stats;
}

}  // namespace ombrel::storage
