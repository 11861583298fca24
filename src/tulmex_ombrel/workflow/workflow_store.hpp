#pragma once
// The workflow store as the engine sees it: workflow graphs under their string ids. Declared here,
// beside the engine that depends on it, and implemented in storage/, so the workflow folder never
// reaches into storage.
//
// Saving is explicit: a graph that was read and changed is handed back with save_workflow, which
// stores it only while the id is still held. A store may hand out the very object it keeps (the
// in-memory store does) or a fresh copy on every read; callers must work correctly with either.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/support/error.hpp"
#include "platform/support/ordered_map.hpp"

namespace ombrel::workflow {

class WorkflowGraph;

// save_workflow found that another writer (another instance on a shared database) saved the
// workflow after this graph was read: the graph is stale and was not stored. The caller reads
// the workflow again and redoes its edit on the newer version.
class SaveConflict : public Error {
  public:
    explicit SaveConflict(const std::string& workflow_id)
        : Error("Workflow '" + workflow_id + "' was changed by another writer meanwhile") {}
};

class WorkflowStorage {
  public:
    virtual ~WorkflowStorage() = default;

    // Puts the graph under the id; a new id goes to the end of the listing order.
    virtual boost::asio::awaitable<void> store_workflow(
        std::string workflow_id, std::shared_ptr<WorkflowGraph> workflow) = 0;
    // Null when nothing is stored under the id.
    virtual boost::asio::awaitable<std::shared_ptr<WorkflowGraph>> get_workflow(
        std::string workflow_id) = 0;
    // Ids in the order in which they were first stored; a snapshot.
    virtual boost::asio::awaitable<std::vector<std::string>> list_workflows() = 0;
    virtual boost::asio::awaitable<bool> delete_workflow(std::string workflow_id) = 0;
    virtual boost::asio::awaitable<void> clear_all() = 0;
    // total_workflows, total_nodes, total_connections.
    virtual boost::asio::awaitable<OrderedMap<std::string, std::int64_t>> get_storage_stats() = 0;

    // Stores an edited graph again, but only while the id is held: an edit that finishes after
    // the workflow was deleted must not bring it back. True when it was stored. Atomic with
    // respect to the store's other operations. A store shared by several writers throws
    // SaveConflict when the graph was read before another writer's save.
    virtual boost::asio::awaitable<bool> save_workflow(std::string workflow_id,
                                                       std::shared_ptr<WorkflowGraph> workflow) = 0;
};

}  // namespace ombrel::workflow
