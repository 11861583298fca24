#pragma once
// Workflows in PostgreSQL: one document per workflow (workflow_document.hpp) with a version
// that every save raises, and the nodes' outputs once per cache key in their binary form, kept
// while a workflow refers to them.
//
// Several instances may share the database, so a graph kept in memory is only trusted while
// nobody else has changed its workflow: every write announces the workflow's id and new
// version (NOTIFY on "ombrel_workflows"), and each instance drops its kept copy when it hears
// of a newer version or a delete, and drops them all when it could not listen for a while. A
// save names the version it was read at; when another instance saved in between, the save
// reports a conflict and the engine applies its edit again to the newer version. A save that
// fails (the database went away) drops the kept copy too, since it holds what the database
// does not.
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "tulmex_ombrel/storage/postgres_database.hpp"
#include "tulmex_ombrel/storage/workflow_base.hpp"

namespace ombrel::pg {
class Listener;
}

namespace ombrel::storage {

class PostgresWorkflowStorage : public WorkflowStorage {
  public:
    // With `hear_others`, the first use starts listening for other instances' changes on the
    // caller's loop, for as long as that loop runs (the service's state loop). Without it, the
    // store assumes it is the database's only writer (tests that run each call on a loop of its
    // own).
    PostgresWorkflowStorage(std::shared_ptr<PostgresDatabase> db, bool hear_others);
    ~PostgresWorkflowStorage() override;

    boost::asio::awaitable<void> store_workflow(
        std::string workflow_id, std::shared_ptr<workflow::WorkflowGraph> workflow) override;
    boost::asio::awaitable<std::shared_ptr<workflow::WorkflowGraph>> get_workflow(
        std::string workflow_id) override;
    boost::asio::awaitable<std::vector<std::string>> list_workflows() override;
    boost::asio::awaitable<bool> delete_workflow(std::string workflow_id) override;
    boost::asio::awaitable<void> clear_all() override;
    boost::asio::awaitable<StorageStats> get_storage_stats() override;
    boost::asio::awaitable<bool> save_workflow(
        std::string workflow_id, std::shared_ptr<workflow::WorkflowGraph> workflow) override;

  private:
    struct Kept {
        std::shared_ptr<workflow::WorkflowGraph> graph;
        std::int64_t version;
    };
    // Writes the document (and outputs not stored yet) and returns the new version; with
    // `expected`, only while the stored version is that one (nullopt otherwise, or when the
    // workflow is gone).
    boost::asio::awaitable<std::optional<std::int64_t>> write(
        const std::string& workflow_id, const workflow::WorkflowGraph& workflow,
        std::optional<std::int64_t> expected);
    boost::asio::awaitable<void> listen_for_changes();
    void heard(const std::string& payload);

    std::shared_ptr<PostgresDatabase> db_;
    std::unordered_map<std::string, Kept> kept_;
    // Raised whenever kept copies are dropped: a read that was under way meanwhile looks again.
    std::uint64_t drops_ = 0;
    bool hear_others_;
    std::shared_ptr<pg::Listener> listener_;
};

}  // namespace ombrel::storage
