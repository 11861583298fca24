#pragma once
// The workflow store: workflow graphs under their string ids. It names the graph by
// declaration only; the workflow package depends on storage, not the other way round.
// get_workflow returns the very graph that was stored, which its holders edit in place.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <vector>

#include "tulmex_ombrel/storage/storage_stats.hpp"

namespace ombrel::workflow {
class WorkflowGraph;
}

namespace ombrel::storage {

class WorkflowStorage {
  public:
    virtual ~WorkflowStorage() = default;

    virtual boost::asio::awaitable<void> store_workflow(
        std::string workflow_id, std::shared_ptr<workflow::WorkflowGraph> workflow) = 0;
    // Null when nothing is stored under the id.
    virtual boost::asio::awaitable<std::shared_ptr<workflow::WorkflowGraph>> get_workflow(
        std::string workflow_id) = 0;
    // Ids in the order in which they were first stored; a snapshot.
    virtual boost::asio::awaitable<std::vector<std::string>> list_workflows() = 0;
    virtual boost::asio::awaitable<bool> delete_workflow(std::string workflow_id) = 0;
    virtual boost::asio::awaitable<void> clear_all() = 0;
    // total_workflows, total_nodes, total_connections.
    virtual boost::asio::awaitable<StorageStats> get_storage_stats() = 0;
};

}  // namespace ombrel::storage
