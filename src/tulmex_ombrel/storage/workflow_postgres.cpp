// The workflow store's statements on PostgreSQL, and the kept graphs' invalidation.
#include "tulmex_ombrel/storage/workflow_postgres.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <cstdlib>
#include <set>

#include "platform/pg/listener.hpp"
#include "platform/support/error.hpp"
#include "platform/support/logging.hpp"
#include "tulmex_ombrel/storage/value_codec.hpp"
#include "tulmex_ombrel/storage/workflow_document.hpp"
#include "tulmex_ombrel/workflow/graph.hpp"

namespace ombrel::storage {

namespace asio = boost::asio;
using workflow::WorkflowGraph;

namespace {

constexpr const char* CHANNEL = "ombrel_workflows";

// The version of a change announcement.
std::int64_t announced_version(const std::string& text) {
    return std::strtoll(text.c_str(), nullptr, 10);
}

std::string as_bytes(const std::vector<std::uint8_t>& data) {
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

std::span<const std::uint8_t> as_span(const std::string& data) {
    return {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
}

// Outputs that no workflow refers to any more are dropped.
constexpr const char* DROP_UNREFERRED =
    "DELETE FROM node_outputs o WHERE NOT EXISTS "
    "(SELECT 1 FROM output_refs r WHERE r.cache_key = o.cache_key)";

}  // namespace

PostgresWorkflowStorage::PostgresWorkflowStorage(std::shared_ptr<PostgresDatabase> db,
                                                 bool hear_others)
    : db_(std::move(db)), hear_others_(hear_others) {}

PostgresWorkflowStorage::~PostgresWorkflowStorage() = default;

void PostgresWorkflowStorage::heard(const std::string& payload) {
    // "<version> <id>" after a write, "- <id>" after a delete, "*" after clearing.
    if (payload == "*") {
        kept_.clear();
        ++drops_;
        return;
    }
    const auto space = payload.find(' ');
    if (space == std::string::npos) return;
    const std::string id = payload.substr(space + 1);
    auto found = kept_.find(id);
    // The announcement of a write of ours may come in before the write's own answer, which
    // moves the kept version on: it is not news. (Another instance's write in that moment is
    // caught by the next read's version check.)
    if (found == kept_.end() || writing_.contains(id)) return;
    const std::string version = payload.substr(0, space);
    if (version == "-" || announced_version(version) > found->second.version) {
        kept_.erase(found);
        ++drops_;
    }
}

struct PostgresWorkflowStorage::Listening {
    template <class... A>
    explicit Listening(A&&... args) : listener(std::forward<A>(args)...) {}
    pg::Listener listener;
    asio::cancellation_signal stop;
};

asio::awaitable<void> PostgresWorkflowStorage::listen_for_changes() {
    if (!hear_others_ || listening_) co_return;
    auto executor = co_await asio::this_coro::executor;
    // Changes missed while not listening need no catching up: every read confirms the version.
    // Dropping the kept graphs then would only make the saves of runs in progress conflict.
    listening_ = std::make_shared<Listening>(
        executor, db_->url(), std::vector<std::string>{CHANNEL},
        [this](const pg::Notification& n) { heard(n.payload); }, std::function<void()>{},
        [](const std::string& why) {
            support::get_logger("tulmex_ombrel.storage")
                ->warn("Not hearing of workflow changes by other instances: {}", why);
        });
    // The task keeps what it runs on; stop_listening() only cancels it.
    asio::co_spawn(
        executor, [listening = listening_]() { return listening->listener.run(); },
        asio::bind_cancellation_slot(listening_->stop.slot(), asio::detached));
}

void PostgresWorkflowStorage::stop_listening() {
    if (!listening_) return;
    listening_->stop.emit(asio::cancellation_type::terminal);
    listening_.reset();
}

asio::awaitable<bool> PostgresWorkflowStorage::still_current(const std::string& workflow_id) {
    const Kept kept = kept_.at(workflow_id);
    pg::Pool* pool = co_await db_->pool();
    pg::Result stored = co_await pool->query(
        "SELECT version, run_owner = $2 OR ombrel_run_live(run_owner, $2) FROM workflows "
        "WHERE workflow_id = $1",
        pg::text(workflow_id), pg::text(std::to_string(db_->instance_key())));
    auto found = kept_.find(workflow_id);
    // Replaced or dropped by another request meanwhile: the caller looks again.
    if (found == kept_.end() || found->second.graph != kept.graph) co_return false;
    // A kept run under way is trusted while it is this instance's own or goes on in another;
    // one whose instance has gone is read again, to come back cut short.
    if (stored.rows() > 0 && stored.integer(0, 0) == found->second.version &&
        (!run_under_way(*found->second.graph) || stored.text(0, 1) == "t"))
        co_return true;
    kept_.erase(found);
    ++drops_;
    co_return false;
}

asio::awaitable<std::optional<std::int64_t>> PostgresWorkflowStorage::write(
    const std::string& workflow_id, const WorkflowGraph& workflow,
    std::optional<std::int64_t> expected) {
    // The document is taken now, on the loop, before anything suspends.
    WorkflowDocument doc = workflow_document(workflow);
    const bool running = run_under_way(workflow);
    struct Writing {
        std::unordered_map<std::string, int>& writes;
        const std::string& id;
        ~Writing() {
            if (--writes[id] == 0) writes.erase(id);
        }
    } writing{writing_, workflow_id};
    ++writing_[workflow_id];
    // Other instances read a run under way as live only while this one holds its lock.
    if (running) co_await db_->hold_instance_lock();
    const pg::Param owner = running ? pg::text(std::to_string(db_->instance_key())) : pg::null();
    pg::Pool* pool = co_await db_->pool();
    auto conn = co_await pool->acquire();
    co_await conn->execute("BEGIN");
    try {
        const std::string nodes = std::to_string(doc.node_count);
        const std::string connections = std::to_string(doc.connection_count);
        pg::Result written(nullptr);
        if (expected) {
            written = co_await conn->query(
                "UPDATE workflows SET version = version + 1, node_count = $2, "
                "connection_count = $3, document = $4, run_owner = $6 "
                "WHERE workflow_id = $1 AND version = $5 RETURNING version",
                pg::text(workflow_id), pg::text(nodes), pg::text(connections), pg::text(doc.text),
                pg::text(std::to_string(*expected)), pg::Param(owner));
        } else {
            written = co_await conn->query(
                "INSERT INTO workflows(workflow_id, version, node_count, connection_count, "
                "document, run_owner) VALUES ($1, 1, $2, $3, $4, $5) "
                "ON CONFLICT (workflow_id) DO UPDATE SET "
                "version = workflows.version + 1, node_count = excluded.node_count, "
                "connection_count = excluded.connection_count, document = excluded.document, "
                "run_owner = excluded.run_owner RETURNING version",
                pg::text(workflow_id), pg::text(nodes), pg::text(connections), pg::text(doc.text),
                pg::Param(owner));
        }
        if (written.rows() == 0) {
            co_await conn->execute("ROLLBACK");
            co_return std::nullopt;
        }
        const std::int64_t version = written.integer(0, 0);
        co_await conn->query("DELETE FROM output_refs WHERE workflow_id = $1",
                             pg::text(workflow_id));
        for (const auto& [key, outputs] : doc.outputs) {
            pg::Result present = co_await conn->query(
                "SELECT 1 FROM node_outputs WHERE cache_key = $1", pg::text(key));
            if (present.rows() == 0) {
                std::string data = as_bytes(encode_outputs(*outputs));
                co_await conn->query(
                    "INSERT INTO node_outputs(cache_key, data) VALUES ($1, $2) "
                    "ON CONFLICT (cache_key) DO NOTHING",
                    pg::text(key), pg::bytes(std::move(data)));
            }
            co_await conn->query(
                "INSERT INTO output_refs(workflow_id, cache_key) VALUES ($1, $2) "
                "ON CONFLICT DO NOTHING",
                pg::text(workflow_id), pg::text(key));
        }
        co_await conn->execute(DROP_UNREFERRED);
        co_await conn->query("SELECT pg_notify($1, $2)", pg::text(CHANNEL),
                             pg::text(std::to_string(version) + " " + workflow_id));
        co_await conn->execute("COMMIT");
        co_return version;
    } catch (...) {
        // Closing the connection rolls the transaction back.
        conn->abandon();
        throw;
    }
}

asio::awaitable<void> PostgresWorkflowStorage::store_workflow(
    std::string workflow_id, std::shared_ptr<WorkflowGraph> workflow) {
    if (!workflow) throw ValueError("Cannot store an empty workflow");
    co_await listen_for_changes();
    kept_.erase(workflow_id);
    auto version = co_await write(workflow_id, *workflow, std::nullopt);
    if (version) kept_[workflow_id] = Kept{workflow, *version};
}

asio::awaitable<bool> PostgresWorkflowStorage::save_workflow(
    std::string workflow_id, std::shared_ptr<WorkflowGraph> workflow) {
    if (!workflow) throw ValueError("Cannot store an empty workflow");
    // Only the kept graph is written at the version it was read at; any other one is stale.
    auto found = kept_.find(workflow_id);
    // The graph holds what the database does not: the next read loads what it holds.
    const auto drop_kept = [&] {
        if (auto again = kept_.find(workflow_id);
            again != kept_.end() && again->second.graph == workflow) {
            kept_.erase(again);
            ++drops_;
        }
    };
    std::optional<std::int64_t> version;
    std::exception_ptr failure;
    try {
        if (found != kept_.end() && found->second.graph == workflow)
            version = co_await write(workflow_id, *workflow, found->second.version);
    } catch (...) {
        failure = std::current_exception();  // an edit answered with a failure
    }
    if (failure) {
        drop_kept();
        std::rethrow_exception(failure);
    }
    if (!version) {
        // The graph is stale: another writer saved, or it was dropped as replaced; a conflict
        // while the workflow is still there, so that the edit is made again on what is stored.
        drop_kept();
        pg::Pool* pool = co_await db_->pool();
        pg::Result still = co_await pool->query("SELECT 1 FROM workflows WHERE workflow_id = $1",
                                                pg::text(workflow_id));
        if (still.rows() > 0) throw workflow::SaveConflict(workflow_id);
        co_return false;
    }
    if (auto again = kept_.find(workflow_id);
        again != kept_.end() && again->second.graph == workflow)
        again->second.version = *version;
    co_return true;
}

asio::awaitable<std::shared_ptr<WorkflowGraph>> PostgresWorkflowStorage::get_workflow(
    std::string workflow_id) {
    co_await listen_for_changes();
    for (;;) {
        // A kept graph is handed out while it is the stored version: the announcements of
        // other instances' changes arrive a moment after their answers, so only the database
        // can tell that none was made.
        if (kept_.contains(workflow_id)) {
            if (co_await still_current(workflow_id)) co_return kept_.at(workflow_id).graph;
            continue;
        }
        const std::uint64_t drops = drops_;
        pg::Pool* pool = co_await db_->pool();
        pg::Result doc = co_await pool->query(
            "SELECT document, version, ombrel_run_live(run_owner, $2) FROM workflows "
            "WHERE workflow_id = $1",
            pg::text(workflow_id), pg::text(std::to_string(db_->instance_key())));
        if (doc.rows() == 0) co_return nullptr;
        const std::string document(doc.text(0, 0));
        const std::int64_t version = doc.integer(0, 1);
        const bool run_live = doc.text(0, 2) == "t";
        std::unordered_map<std::string, nodes::OutputsPtr> outputs;
        for (const std::string& key : output_keys_of(document)) {
            pg::Result blob = co_await pool->query(
                "SELECT data FROM node_outputs WHERE cache_key = $1", pg::text(key));
            if (blob.rows() == 0) continue;
            try {
                const std::string bytes = blob.bytes(0, 0);
                outputs.emplace(key, decode_outputs(as_span(bytes)));
            } catch (const ValueError& e) {
                // The node runs again rather than the whole workflow becoming unreadable.
                support::get_logger("tulmex_ombrel.storage")
                    ->warn("Stored outputs {} of workflow '{}' cannot be read: {}", key,
                           workflow_id, e.what());
            }
        }
        // Read or stored by another request meanwhile: that object is the workflow.
        if (auto found = kept_.find(workflow_id); found != kept_.end())
            co_return found->second.graph;
        if (drops != drops_) continue;
        std::shared_ptr<WorkflowGraph> graph;
        try {
            graph = workflow_from_document(
                document,
                [&](const std::string& key) {
                    auto at = outputs.find(key);
                    return at == outputs.end() ? nullptr : at->second;
                },
                run_live);
        } catch (const ValueError&) {
            throw;
        } catch (const std::exception& e) {
            throw ValueError("Stored workflow '" + workflow_id + "' cannot be read: " + e.what());
        }
        kept_[workflow_id] = Kept{graph, version};
        co_return graph;
    }
}

asio::awaitable<std::vector<std::string>> PostgresWorkflowStorage::list_workflows() {
    pg::Pool* pool = co_await db_->pool();
    pg::Result r = co_await pool->query("SELECT workflow_id FROM workflows ORDER BY position");
    std::vector<std::string> ids;
    ids.reserve(static_cast<std::size_t>(r.rows()));
    for (int row = 0; row < r.rows(); ++row) ids.emplace_back(r.text(row, 0));
    co_return ids;
}

asio::awaitable<bool> PostgresWorkflowStorage::delete_workflow(std::string workflow_id) {
    kept_.erase(workflow_id);
    ++drops_;
    pg::Pool* pool = co_await db_->pool();
    auto conn = co_await pool->acquire();
    co_await conn->execute("BEGIN");
    try {
        pg::Result removed = co_await conn->query("DELETE FROM workflows WHERE workflow_id = $1",
                                                  pg::text(workflow_id));
        co_await conn->query("DELETE FROM output_refs WHERE workflow_id = $1",
                             pg::text(workflow_id));
        co_await conn->execute(DROP_UNREFERRED);
        co_await conn->query("SELECT pg_notify($1, $2)", pg::text(CHANNEL),
                             pg::text("- " + workflow_id));
        co_await conn->execute("COMMIT");
        co_return removed.affected() > 0;
    } catch (...) {
        conn->abandon();
        throw;
    }
}

asio::awaitable<void> PostgresWorkflowStorage::clear_all() {
    kept_.clear();
    ++drops_;
    pg::Pool* pool = co_await db_->pool();
    co_await pool->query(
        "WITH w AS (DELETE FROM workflows), r AS (DELETE FROM output_refs), "
        "o AS (DELETE FROM node_outputs) SELECT pg_notify($1, '*')",
        pg::text(CHANNEL));
}

asio::awaitable<StorageStats> PostgresWorkflowStorage::get_storage_stats() {
    pg::Pool* pool = co_await db_->pool();
    pg::Result rows =
        co_await pool->query("SELECT workflow_id, node_count, connection_count FROM workflows");
    std::int64_t node_total = 0;
    std::int64_t connection_total = 0;
    for (int row = 0; row < rows.rows(); ++row) {
        // Graphs in memory count as they are now, the others as last saved.
        if (auto found = kept_.find(std::string(rows.text(row, 0))); found != kept_.end()) {
            node_total += static_cast<std::int64_t>(found->second.graph->nodes.size());
            connection_total += static_cast<std::int64_t>(found->second.graph->connections.size());
        } else {
            node_total += rows.integer(row, 1);
            connection_total += rows.integer(row, 2);
        }
    }
    StorageStats stats;
    stats.insert_or_assign("total_workflows", static_cast<std::int64_t>(rows.rows()));
    stats.insert_or_assign("total_nodes", node_total);
    stats.insert_or_assign("total_connections", connection_total);
    co_return stats;
}

}  // namespace ombrel::storage
