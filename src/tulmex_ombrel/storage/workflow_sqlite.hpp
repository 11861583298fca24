#pragma once
// Workflows in the SQLite file: one document per workflow (workflow_document.hpp) with a
// version that every save raises, and the nodes' outputs once per cache key, kept while a
// workflow refers to them.
//
// The graphs in use stay in memory: a read hands out the object kept since the workflow was
// first read (or stored) in this process, as the in-memory store does, and a workflow is read
// from the file, its outputs with it, the first time it is asked for. This is sound because
// the process holds the file's lock (sqlite_file.hpp): nobody else changes the documents.
// Reads and writes run on the file's thread in the order they were asked for; the kept objects
// are touched on the loop only. A write that fails drops the kept object, which then holds
// what the file does not, so the next read loads what the file holds.
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "tulmex_ombrel/storage/sqlite_file.hpp"
#include "tulmex_ombrel/storage/workflow_base.hpp"

namespace ombrel::storage {

class SqliteWorkflowStorage : public WorkflowStorage {
  public:
    explicit SqliteWorkflowStorage(std::shared_ptr<SqliteFile> file);

    boost::asio::awaitable<void> store_workflow(
        std::string workflow_id, std::shared_ptr<workflow::WorkflowGraph> workflow) override;
    // ValueError when the stored document cannot be read back (a node type whose plug-in is
    // no longer loaded, for one).
    boost::asio::awaitable<std::shared_ptr<workflow::WorkflowGraph>> get_workflow(
        std::string workflow_id) override;
    boost::asio::awaitable<std::vector<std::string>> list_workflows() override;
    boost::asio::awaitable<bool> delete_workflow(std::string workflow_id) override;
    boost::asio::awaitable<void> clear_all() override;
    // Counts of the graphs in memory as they are now, of the others as last saved.
    boost::asio::awaitable<StorageStats> get_storage_stats() override;
    // Writes the graph when the id still holds this very object.
    boost::asio::awaitable<bool> save_workflow(
        std::string workflow_id, std::shared_ptr<workflow::WorkflowGraph> workflow) override;

  private:
    boost::asio::awaitable<void> write(std::string workflow_id,
                                       const workflow::WorkflowGraph& workflow);
    // write, and on a failure the kept object is dropped (while it is still this one).
    boost::asio::awaitable<void> write_or_forget(
        const std::string& workflow_id, const std::shared_ptr<workflow::WorkflowGraph>& workflow);

    std::shared_ptr<SqliteFile> file_;
    std::unordered_map<std::string, std::shared_ptr<workflow::WorkflowGraph>> live_;
    // Raised whenever a kept object is dropped: a read that was under way meanwhile looks again.
    std::uint64_t removals_ = 0;
};

}  // namespace ombrel::storage
