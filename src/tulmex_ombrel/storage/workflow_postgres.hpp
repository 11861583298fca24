#pragma once
// Workflows in PostgreSQL: one document per workflow (workflow_document.hpp) with a version
// that every save raises, and the nodes' outputs once per cache key in their binary form, kept
// while a workflow refers to them.
//
// Several instances may share the database, so a graph kept in memory is only trusted while
// nobody else has changed its workflow: a read hands out the kept graph only after the
// database has confirmed its version (one small statement), and reads the document again
// otherwise, so a change or delete answered by another instance is seen by the next request
// here. Every write also announces the workflow's id and new version (NOTIFY on
// "ombrel_workflows"); a listening instance drops its kept copy when it hears of a newer version
// or a delete, so that memory does not hold graphs nobody can use any more. A save names the
// version it was read at; when another instance saved in between, the save reports a conflict
// and the engine applies its edit again to the newer version. A save that fails (the database
// went away) drops the kept copy too, since it holds what the database does not.
//
// A workflow saved with a run under way names the instance running it (run_owner); another
// instance reads it as under way while that instance lives (holds its lock, see
// PostgresDatabase::instance_key), and as cut short by a stop once it has gone.
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "tulmex_ombrel/storage/postgres_database.hpp"
#include "tulmex_ombrel/storage/workflow_base.hpp"

namespace ombrel::storage {

class PostgresWorkflowStorage : public WorkflowStorage {
  public:
    // With `hear_others`, the first use starts listening for other instances' changes on the
    // caller's loop (the service's state loop) until stop_listening(). Without it, kept copies
    // are dropped only when a read finds them outdated (tests that run each call on a loop of
    // its own).
    PostgresWorkflowStorage(std::shared_ptr<PostgresDatabase> db, bool hear_others);
    ~PostgresWorkflowStorage() override;

    // Ends the listener, on its loop, so that the loop can end (the server stops); a later use
    // starts it again.
    void stop_listening();

    const std::shared_ptr<PostgresDatabase>& database() const { return db_; }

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
    struct Listening;
    boost::asio::awaitable<void> listen_for_changes();
    void heard(const std::string& payload);
    // Whether the kept graph of the id is still the stored version; drops it when not. False
    // too when another request replaced or dropped it meanwhile: the caller looks again.
    boost::asio::awaitable<bool> still_current(const std::string& workflow_id);

    std::shared_ptr<PostgresDatabase> db_;
    std::unordered_map<std::string, Kept> kept_;
    // Raised whenever kept copies are dropped: a read that was under way meanwhile looks again.
    std::uint64_t drops_ = 0;
    // Writes under way here, per workflow id.
    std::unordered_map<std::string, int> writing_;
    bool hear_others_;
    std::shared_ptr<Listening> listening_;
};

}  // namespace ombrel::storage
