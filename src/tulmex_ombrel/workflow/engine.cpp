// The execution engine's operations over its workflow store.
#include "tulmex_ombrel/workflow/engine.hpp"

#include <algorithm>

#include "platform/support/error.hpp"

namespace ombrel::workflow {

namespace asio = boost::asio;

namespace {

NotFound workflow_not_found(const std::string& workflow_id) {
    return NotFound("Workflow '" + workflow_id + "' not found");
}

}  // namespace

std::shared_ptr<nodes::WorkflowNode> require_node(const WorkflowGraph& workflow,
                                                  const std::string& node_id) {
    const auto* node = workflow.nodes.find(node_id);
    if (!node) throw NotFound("Node '" + node_id + "' not found in workflow");
    return *node;
}

ExecutionEngine::ExecutionEngine(std::shared_ptr<WorkflowStorage> store)
    : storage_(std::move(store)) {
    if (!storage_) throw ValueError("The execution engine needs a workflow store");
}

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
    std::function<bool(WorkflowGraph&)> change = [&](WorkflowGraph& graph) {
        if (name) graph.metadata.name = *name;
        if (description) graph.metadata.description = *description;
        graph.metadata.updated_at = now();
        return true;
    };
    co_await edit(workflow_id, std::move(change));
    co_return co_await require_workflow(workflow_id);
}

asio::awaitable<std::shared_ptr<WorkflowGraph>> ExecutionEngine::get_workflow(
    std::string workflow_id) {
    co_return co_await storage_->get_workflow(workflow_id);
}

asio::awaitable<std::shared_ptr<WorkflowGraph>> ExecutionEngine::require_workflow(
    std::string workflow_id) {
    auto graph = co_await storage_->get_workflow(workflow_id);
    if (!graph) throw workflow_not_found(workflow_id);
    co_return graph;
}

asio::awaitable<bool> ExecutionEngine::delete_workflow(std::string workflow_id) {
    co_return co_await storage_->delete_workflow(workflow_id);
}

asio::awaitable<std::vector<std::string>> ExecutionEngine::list_workflows() {
    co_return co_await storage_->list_workflows();
}

asio::awaitable<void> ExecutionEngine::save(const std::shared_ptr<WorkflowGraph>& graph) {
    // False means the workflow went away while the edit was under way; the edit goes with it.
    (void)co_await storage_->save_workflow(graph->workflow_id, graph);
}

template <class R>
asio::awaitable<R> ExecutionEngine::edit(std::string workflow_id,
                                         std::function<R(WorkflowGraph&)> change) {
    // A conflict means another writer saved first; its version is read and the change applied
    // to it. Writers settle within a few rounds; a workflow edited without pause fails loudly.
    constexpr int ROUNDS = 8;
    for (int round = 1;; ++round) {
        auto graph = co_await require_workflow(workflow_id);
        R result = change(*graph);
        try {
            co_await save(graph);
            co_return result;
        } catch (const SaveConflict&) {
            if (round == ROUNDS) throw;
        }
    }
}

asio::awaitable<void> ExecutionEngine::add_node(std::string workflow_id,
                                                std::shared_ptr<nodes::WorkflowNode> node) {
    std::function<bool(WorkflowGraph&)> change = [&](WorkflowGraph& graph) {
        graph.add_node(node);
        return true;
    };
    co_await edit(std::move(workflow_id), std::move(change));
}

asio::awaitable<bool> ExecutionEngine::remove_node(std::string workflow_id, std::string node_id) {
    auto graph = co_await require_workflow(workflow_id);
    if (!graph->nodes.find(node_id)) co_return false;
    std::function<bool(WorkflowGraph&)> change = [&](WorkflowGraph& g) {
        return g.remove_node(node_id);
    };
    co_return co_await edit(std::move(workflow_id), std::move(change));
}

asio::awaitable<std::shared_ptr<nodes::WorkflowNode>> ExecutionEngine::update_node_config(
    std::string workflow_id, std::string node_id,
    std::function<record::Record(const nodes::WorkflowNode&)> make_config) {
    std::function<std::shared_ptr<nodes::WorkflowNode>(WorkflowGraph&)> change =
        [&](WorkflowGraph& graph) {
            auto node = require_node(graph, node_id);
            node->config = make_config(*node);
            return node;
        };
    co_return co_await edit(std::move(workflow_id), std::move(change));
}

asio::awaitable<void> ExecutionEngine::clear_node_cache(std::string workflow_id,
                                                        std::string node_id) {
    std::function<bool(WorkflowGraph&)> change = [&](WorkflowGraph& graph) {
        auto node = require_node(graph, node_id);
        if (!node->clear_cache()) node->cache.clear();
        return true;
    };
    co_await edit(std::move(workflow_id), std::move(change));
}

asio::awaitable<std::optional<ConnectionValidationResult>> ExecutionEngine::add_connection(
    std::string workflow_id, NodeConnection connection) {
    std::function<std::optional<ConnectionValidationResult>(WorkflowGraph&)> change =
        [&](WorkflowGraph& graph) { return graph.add_connection(connection, true); };
    co_return co_await edit(std::move(workflow_id), std::move(change));
}

asio::awaitable<bool> ExecutionEngine::remove_connection(std::string workflow_id,
                                                         NodeConnection connection) {
    auto remove = [&](WorkflowGraph& graph) {
        return graph.remove_connection(connection.source_node_id, connection.target_node_id,
                                       connection.source_output_key, connection.target_input_key);
    };
    // Nothing to save when there is no such edge.
    auto graph = co_await require_workflow(workflow_id);
    if (std::find(graph->connections.begin(), graph->connections.end(), connection) ==
        graph->connections.end())
        co_return false;
    std::function<bool(WorkflowGraph&)> change = remove;
    co_return co_await edit(std::move(workflow_id), std::move(change));
}

void ExecutionEngine::save_as_it_runs(const std::shared_ptr<WorkflowGraph>& graph) {
    // Both held weakly: the store holds the graph, so a strong hold here would keep both alive.
    graph->on_progress = [store = std::weak_ptr<WorkflowStorage>(storage_),
                          weak = std::weak_ptr<WorkflowGraph>(graph)] {
        return save_progress(store, weak);
    };
}

asio::awaitable<void> ExecutionEngine::save_progress(std::weak_ptr<WorkflowStorage> weak_store,
                                                     std::weak_ptr<WorkflowGraph> weak) {
    // Either may be gone when a late task of a failed run reports.
    auto store = weak_store.lock();
    auto graph = weak.lock();
    if (!store || !graph) co_return;
    const std::string prefix = "The run's progress could not be saved: ";
    try {
        (void)co_await store->save_workflow(graph->workflow_id, graph);
    } catch (const SaveConflict&) {
        // A run cannot be redone on the newer version the way an edit can: the other writer's
        // change is kept, the run goes on in memory, its answer still goes to its caller, and
        // its node states stay with the graph it ran on.
    } catch (const Unavailable& e) {
        throw Unavailable(prefix + e.what());
    } catch (const ValueError& e) {
        throw ValueError(prefix + e.what());
    }
}

asio::awaitable<boost::json::object> ExecutionEngine::execute_workflow(std::string workflow_id,
                                                                       bool parallel) {
    auto graph = co_await require_workflow(std::move(workflow_id));
    // The run saves itself as it goes, its end (failed or not) included.
    save_as_it_runs(graph);
    co_return co_await graph->execute(parallel);
}

asio::awaitable<nodes::OutputsPtr> ExecutionEngine::execute_node(std::string workflow_id,
                                                                 std::string node_id) {
    auto graph = co_await require_workflow(std::move(workflow_id));
    require_node(*graph, node_id);
    // Saved after each node, the asked one last.
    save_as_it_runs(graph);
    co_return co_await graph->execute_node(node_id);
}

}  // namespace ombrel::workflow
