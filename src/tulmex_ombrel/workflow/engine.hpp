#pragma once
// The keeper of workflows: creates a graph under a new id, finds, renames, deletes and runs it.
// The graphs live in a workflow store; the engine adds the rules (an id is created once, an
// update must find its workflow) and keeps no other state.
#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tulmex_ombrel/storage/workflow_base.hpp"
#include "tulmex_ombrel/workflow/graph.hpp"
#include "tulmex_ombrel/workflow/workflow_metadata.hpp"

namespace ombrel::workflow {

class ExecutionEngine {
  public:
    // Works on `store`, or on the process-wide store (get_workflow_storage) when none is given;
    // the store chosen here is kept for the engine's lifetime.
    explicit ExecutionEngine(std::shared_ptr<storage::WorkflowStorage> store = nullptr);

    // ValueError "Workflow '<id>' already exists"; the existing workflow is left untouched.
    boost::asio::awaitable<std::shared_ptr<WorkflowGraph>> create_workflow(
        std::string workflow_id, WorkflowMetadata metadata);
    // Replaces the name and/or description that are given and always moves updated_at.
    // ValueError "Workflow '<id>' not found".
    boost::asio::awaitable<std::shared_ptr<WorkflowGraph>> update_workflow(
        std::string workflow_id, std::optional<std::string> name = std::nullopt,
        std::optional<std::string> description = std::nullopt);
    // Null when absent.
    boost::asio::awaitable<std::shared_ptr<WorkflowGraph>> get_workflow(std::string workflow_id);
    boost::asio::awaitable<bool> delete_workflow(std::string workflow_id);
    boost::asio::awaitable<std::vector<std::string>> list_workflows();
    // Runs the workflow and stores it again; the run's error passes through unchanged.
    // ValueError "Workflow '<id>' not found".
    boost::asio::awaitable<boost::json::object> execute_workflow(std::string workflow_id,
                                                                 bool parallel = true);

    // The store itself: handlers store an edited workflow again through it.
    const std::shared_ptr<storage::WorkflowStorage>& storage() const { return storage_; }

  private:
    std::shared_ptr<storage::WorkflowStorage> storage_;
};

}  // namespace ombrel::workflow
