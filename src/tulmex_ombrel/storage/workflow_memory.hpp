#pragma once
// Workflow graphs in process memory, under one re-entrant lock held for each whole operation
// (never across a suspension). The graphs themselves are not guarded by it: their holders
// change them in place.
#include <mutex>

#include "platform/support/ordered_map.hpp"
#include "tulmex_ombrel/storage/workflow_base.hpp"

namespace ombrel::storage {

class InMemoryWorkflowStorage : public WorkflowStorage {
  public:
    boost::asio::awaitable<void> store_workflow(
        std::string workflow_id, std::shared_ptr<workflow::WorkflowGraph> workflow) override;
    boost::asio::awaitable<std::shared_ptr<workflow::WorkflowGraph>> get_workflow(
        std::string workflow_id) override;
    boost::asio::awaitable<std::vector<std::string>> list_workflows() override;
    boost::asio::awaitable<bool> delete_workflow(std::string workflow_id) override;
    boost::asio::awaitable<void> clear_all() override;
    // Node and edge counts are read from the graphs at the moment of the call.
    boost::asio::awaitable<StorageStats> get_storage_stats() override;
    // True only when the id still holds this very graph (edits changed it in place already).
    boost::asio::awaitable<bool> save_workflow(
        std::string workflow_id, std::shared_ptr<workflow::WorkflowGraph> workflow) override;

  private:
    std::recursive_mutex mutex_;
    OrderedMap<std::string, std::shared_ptr<workflow::WorkflowGraph>> workflows_;
};

}  // namespace ombrel::storage
