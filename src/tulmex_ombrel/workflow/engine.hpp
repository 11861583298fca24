#pragma once
// The keeper of workflows: creates a graph under a new id, finds, renames, deletes and runs it,
// and makes every change to a stored workflow. The graphs live in a workflow store; the engine
// adds the rules (an id is created once, an update must find its workflow) and keeps no other
// state.
//
// Every edit loads the workflow, changes it and saves it back through the store, so it is
// correct for stores that hand out the kept object and for stores that hand out copies:
//
//   co_await engine.add_node("workflow_1", node);          // NotFound when the id is unknown
//   auto result = co_await engine.add_connection("workflow_1", edge);
//
// A save after a suspension (a run) does not bring back a workflow deleted meanwhile.
#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/record/record.hpp"
#include "tulmex_ombrel/nodes/node_base.hpp"
#include "tulmex_ombrel/workflow/graph.hpp"
#include "tulmex_ombrel/workflow/workflow_metadata.hpp"
#include "tulmex_ombrel/workflow/workflow_store.hpp"

namespace ombrel::workflow {

class ExecutionEngine {
  public:
    // Works on `store` for the engine's lifetime.
    explicit ExecutionEngine(std::shared_ptr<WorkflowStorage> store);

    // ValueError "Workflow '<id>' already exists"; the existing workflow is left untouched.
    boost::asio::awaitable<std::shared_ptr<WorkflowGraph>> create_workflow(
        std::string workflow_id, WorkflowMetadata metadata);
    // Replaces the name and/or description that are given and always moves updated_at.
    // NotFound "Workflow '<id>' not found".
    boost::asio::awaitable<std::shared_ptr<WorkflowGraph>> update_workflow(
        std::string workflow_id, std::optional<std::string> name = std::nullopt,
        std::optional<std::string> description = std::nullopt);
    // Null when absent.
    boost::asio::awaitable<std::shared_ptr<WorkflowGraph>> get_workflow(std::string workflow_id);
    // The workflow; NotFound "Workflow '<id>' not found" when absent.
    boost::asio::awaitable<std::shared_ptr<WorkflowGraph>> require_workflow(
        std::string workflow_id);
    boost::asio::awaitable<bool> delete_workflow(std::string workflow_id);
    boost::asio::awaitable<std::vector<std::string>> list_workflows();

    // --- edits: NotFound "Workflow '<id>' not found"; the graph's own errors pass through ---
    boost::asio::awaitable<void> add_node(std::string workflow_id,
                                          std::shared_ptr<nodes::WorkflowNode> node);
    // False when the workflow has no such node.
    boost::asio::awaitable<bool> remove_node(std::string workflow_id, std::string node_id);
    // Assigns what `make_config` makes from the node as loaded; when it throws, the old
    // configuration stays. Returns the node. NotFound "Node '<id>' not found in workflow".
    boost::asio::awaitable<std::shared_ptr<nodes::WorkflowNode>> update_node_config(
        std::string workflow_id, std::string node_id,
        std::function<record::Record(const nodes::WorkflowNode&)> make_config);
    // Drops the node's cached outputs. NotFound for the node as above.
    boost::asio::awaitable<void> clear_node_cache(std::string workflow_id, std::string node_id);
    // The graph's verdict (WorkflowGraph::add_connection with validation).
    boost::asio::awaitable<std::optional<ConnectionValidationResult>> add_connection(
        std::string workflow_id, NodeConnection connection);
    // False when no such edge exists.
    boost::asio::awaitable<bool> remove_connection(std::string workflow_id,
                                                   NodeConnection connection);

    // --- runs: saved as they go (when the run starts, after each node and at the end, failed
    // or not), unless the workflow was deleted meanwhile. A save that another writer's
    // conflicts with keeps the other writer's version and the run goes on; a save that fails
    // otherwise ends the run (WorkflowGraph::on_progress), failed with "The run's progress
    // could not be saved: <reason>", of the same error kind (Unavailable when the store cannot
    // be reached), so no run reports success that its store does not hold ---
    // Runs the whole workflow and returns the execution summary; the run's error passes
    // through.
    boost::asio::awaitable<boost::json::object> execute_workflow(std::string workflow_id,
                                                                 bool parallel = true);
    // Runs one node (its sources first) and returns its outputs. NotFound for the node.
    boost::asio::awaitable<nodes::OutputsPtr> execute_node(std::string workflow_id,
                                                           std::string node_id);

    // The store itself, for the assembly and tests (emptying it between cases); handlers change
    // workflows only through the operations above.
    const std::shared_ptr<WorkflowStorage>& storage() const { return storage_; }

  private:
    boost::asio::awaitable<void> save(const std::shared_ptr<WorkflowGraph>& graph);
    // Reads the workflow (NotFound when absent), applies the change and saves; when another
    // writer saved in between (SaveConflict), applies it again to the newer version.
    template <class R>
    boost::asio::awaitable<R> edit(std::string workflow_id,
                                   std::function<R(WorkflowGraph&)> change);
    // Has the graph's run reports save it to this engine's store.
    void save_as_it_runs(const std::shared_ptr<WorkflowGraph>& graph);
    static boost::asio::awaitable<void> save_progress(std::weak_ptr<WorkflowStorage> store,
                                                      std::weak_ptr<WorkflowGraph> graph);

    std::shared_ptr<WorkflowStorage> storage_;
};

// The node of the workflow; NotFound "Node '<id>' not found in workflow" when absent.
std::shared_ptr<nodes::WorkflowNode> require_node(const WorkflowGraph& workflow,
                                                  const std::string& node_id);

}  // namespace ombrel::workflow
