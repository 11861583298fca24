/*
 * Keeps workflow graphs in memory and mirrors them to SQLite. Database work is packed into jobs
 * handed to the file object and awaited, while the map of live graphs is touched only outside
 * those jobs. A store puts its graph in the map before writing, a save writes only the graph the
 * map still holds, and a read goes to the file only when the map has none. Deleting and clearing
 * empty the map first and raise a counter, which lets a read that was suspended meanwhile notice
 * that its result may be outdated.
 */
#include "tulmex_ombrel/storage/workflow_sqlite.hpp"

#include <map>
#include <set>

#include "platform/support/error.hpp"
#include "platform/support/logging.hpp"
#include "tulmex_ombrel/storage/value_codec.hpp"
#include "tulmex_ombrel/storage/workflow_document.hpp"
#include "tulmex_ombrel/workflow/graph.hpp"

namespace ombrel::storage {

namespace asio = boost::asio;
using sqlite::Database;
using workflow::WorkflowGraph;

namespace {

// Callers need this list before they delete the workflow's rows in output_refs, since afterwards
// nothing tells which outputs it used.
std::vector<std::string> referred_keys(Database& db, const std::string& workflow_id) {
    std::vector<std::string> keys;
    auto refs = db.cached("SELECT cache_key FROM output_refs WHERE workflow_id = ?");
    refs->bind(1, workflow_id);
    while (refs->step()) keys.push_back(refs->column_text(0));
    return keys;
}

// Outputs that no workflow refers to any more are dropped.
void drop_unreferred(Database& db, const std::vector<std::string>& keys) {
    // Only the given keys are looked at, not the whole table, so the cost follows the one workflow
    // changed. The output_refs rows must already be in their new state: a row still left there
    // keeps its outputs.
    for (const auto& key : keys)
        db.cached(
              "DELETE FROM node_outputs WHERE cache_key = ? AND NOT EXISTS "
              "(SELECT 1 FROM output_refs WHERE cache_key = ?)")
            ->bind(1, key)
            .bind(2, key)
            .run();
}

// The document and the outputs it refers to, decoded on the file's thread.
struct Loaded {
    std::string document;
    std::map<std::string, nodes::OutputsPtr> outputs;
};

// Gives nullopt when no workflow has the id. It builds no graph, only the raw material for one, so
// it touches nothing that belongs to the loop.
std::optional<Loaded> load(Database& db, const std::string& workflow_id) {
    Loaded loaded;
    {
        auto get = db.cached("SELECT document FROM workflows WHERE workflow_id = ?");
        if (!get->bind(1, workflow_id).step()) return std::nullopt;
        loaded.document = get->column_text(0);
    }
    for (const auto& key : output_keys_of(loaded.document)) {
        auto get = db.cached("SELECT data FROM node_outputs WHERE cache_key = ?");
        // A key without a stored row is left out of the map, and the graph builder later gets a
        // null pointer for it.
        if (!get->bind(1, key).step()) continue;
        try {
            loaded.outputs.emplace(key, decode_outputs(get->column_blob(0)));
        } catch (const ValueError& e) {
            // The node runs again rather than the whole workflow becoming unreadable.
            support::get_logger("tulmex_ombrel.storage")
                ->warn("Stored outputs {} of workflow '{}' cannot be read: {}", key, workflow_id,
                       e.what());
        }
    }
    return loaded;
}

}  // namespace

SqliteWorkflowStorage::SqliteWorkflowStorage(std::shared_ptr<SqliteFile> file)
    : file_(std::move(file)) {}

// The graph is passed by reference and must outlive this call; callers hold it in a shared
// pointer. A failure reaches the caller as an exception, with the live map untouched.
asio::awaitable<void> SqliteWorkflowStorage::write(std::string workflow_id,
                                                   const WorkflowGraph& workflow) {
    // The document is taken now, on the loop; the outputs are immutable and encoded later.
    WorkflowDocument doc = workflow_document(workflow);
    // Captures by reference are sound here because this coroutine's frame, with the document and
    // the id, stays alive until the job has been awaited.
    auto job = [&](Database& db) {
        sqlite::Transaction t(db);
        // A new workflow starts at version 1 and an existing one moves on by one, so 4 becomes 5.
        // The version is not compared with an expected one.
        db.cached(
              "INSERT INTO workflows(workflow_id, version, node_count, connection_count, "
              "document) VALUES (?, 1, ?, ?, ?) ON CONFLICT(workflow_id) DO UPDATE SET "
              "version = version + 1, node_count = excluded.node_count, "
              "connection_count = excluded.connection_count, document = excluded.document")
            ->bind(1, workflow_id)
            .bind(2, doc.node_count)
            .bind(3, doc.connection_count)
            .bind(4, doc.text)
            .run();
        // The keys the new document refers to. With old references a and b and a document using b
        // and c, this becomes b and c, the outputs of c are inserted if absent, and a is the only
        // candidate for removal.
        std::set<std::string> kept;
        for (const auto& [key, outputs] : doc.outputs) {
            kept.insert(key);
            {
                auto present = db.cached("SELECT 1 FROM node_outputs WHERE cache_key = ?");
                // Outputs already stored under the key are neither encoded nor written again. The
                // key has been put in the set above, so skipping here does not lose its reference.
                if (present->bind(1, key).step()) continue;
            }
            db.cached("INSERT INTO node_outputs(cache_key, data) VALUES (?, ?)")
                ->bind(1, key)
                .bind_blob(2, encode_outputs(*outputs))
                .run();
        }
        std::vector<std::string> dropped;
        // The old references have to be read before the DELETE below removes them.
        for (auto& key : referred_keys(db, workflow_id))
            if (!kept.contains(key)) dropped.push_back(std::move(key));
        db.cached("DELETE FROM output_refs WHERE workflow_id = ?")->bind(1, workflow_id).run();
        for (const auto& key : kept)
            db.cached("INSERT INTO output_refs(workflow_id, cache_key) VALUES (?, ?)")
                ->bind(1, workflow_id)
                .bind(2, key)
                .run();
        // Runs after the new references are in place. A dropped key that another workflow still
        // refers to survives.
        drop_unreferred(db, dropped);
        t.commit();
    };
    co_await file_->run(job);
}

asio::awaitable<void> SqliteWorkflowStorage::store_workflow(
    std::string workflow_id, std::shared_ptr<WorkflowGraph> workflow) {
    if (!workflow) throw ValueError("Cannot store an empty workflow");
    // Set before the write suspends, so a read arriving meanwhile gets this object instead of
    // loading the older document. A graph it replaces can no longer be saved, as save_workflow
    // compares pointers.
    live_[workflow_id] = workflow;
    co_await write_or_forget(workflow_id, workflow);
}

asio::awaitable<void> SqliteWorkflowStorage::write_or_forget(
    const std::string& workflow_id, const std::shared_ptr<WorkflowGraph>& workflow) {
    std::exception_ptr failure;
    try {
        co_await write(workflow_id, *workflow);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    // The object holds what the file does not (an edit answered with a failure): the next read
    // loads what the file holds.
    if (auto found = live_.find(workflow_id); found != live_.end() && found->second == workflow) {
        live_.erase(found);
        ++removals_;
    }
    // Rethrown only after the cleanup, so a caller that retries a read on failure no longer meets
    // the unsaved object. If a newer graph has taken the id meanwhile, that one stays.
    std::rethrow_exception(failure);
}

asio::awaitable<bool> SqliteWorkflowStorage::save_workflow(
    std::string workflow_id, std::shared_ptr<WorkflowGraph> workflow) {
    if (!workflow) throw ValueError("Cannot store an empty workflow");
    // Another object under the id (or none) means the workflow was deleted meanwhile.
    auto found = live_.find(workflow_id);
    // Identity counts, not content: an equal copy of the graph is refused too, and nothing is
    // written.
    if (found == live_.end() || found->second != workflow) co_return false;
    co_await write_or_forget(workflow_id, workflow);
    co_return true;
}

asio::awaitable<std::shared_ptr<WorkflowGraph>> SqliteWorkflowStorage::get_workflow(
    std::string workflow_id) {
    for (;;) {
        if (auto found = live_.find(workflow_id); found != live_.end()) co_return found->second;
        // Taken before suspending, to be compared once the load is back.
        const std::uint64_t removals = removals_;
        auto job = [&](Database& db) { return load(db, workflow_id); };
        std::optional<Loaded> loaded = co_await file_->run(job);
        // Read or stored by another request meanwhile: that object is the workflow.
        if (auto found = live_.find(workflow_id); found != live_.end()) co_return found->second;
        // Say the counter was 3 and a delete raised it to 4 during the load: the document may
        // predate the delete, and keeping it would bring the workflow back. The next round finds
        // no row and returns null. The counter covers all ids, so removing another workflow merely
        // costs one more read.
        if (removals != removals_) continue;
        if (!loaded) co_return nullptr;
        std::shared_ptr<WorkflowGraph> graph;
        try {
            graph = workflow_from_document(loaded->document, [&](const std::string& key) {
                auto at = loaded->outputs.find(key);
                // Null stands for outputs that are absent or could not be decoded.
                return at == loaded->outputs.end() ? nullptr : at->second;
            });
        } catch (const ValueError&) {
            // Passed on unchanged; other exceptions are turned into a ValueError naming the
            // workflow, so callers have one type to handle.
            throw;
        } catch (const std::exception& e) {
            throw ValueError("Stored workflow '" + workflow_id + "' cannot be read: " + e.what());
        }
        // Nothing suspends between the checks above and this line, so two reads of the same id
        // that overlap end up sharing one graph.
        live_[workflow_id] = graph;
        co_return graph;
    }
}

asio::awaitable<std::vector<std::string>> SqliteWorkflowStorage::list_workflows() {
    auto job = [](Database& db) {
        std::vector<std::string> ids;
        auto list = db.cached("SELECT workflow_id FROM workflows ORDER BY position");
        while (list->step()) ids.push_back(list->column_text(0));
        return ids;
    };
    co_return co_await file_->run(job);
}

asio::awaitable<bool> SqliteWorkflowStorage::delete_workflow(std::string workflow_id) {
    // Forgotten before the file is touched, so a save of the old graph during the delete is
    // refused rather than writing the workflow again.
    live_.erase(workflow_id);
    ++removals_;
    auto job = [&](Database& db) {
        sqlite::Transaction t(db);
        const std::vector<std::string> keys = referred_keys(db, workflow_id);
        db.cached("DELETE FROM workflows WHERE workflow_id = ?")->bind(1, workflow_id).run();
        // Taken right after the workflow's own DELETE, because the statements that follow would
        // change the count.
        const bool removed = db.changes() > 0;
        db.cached("DELETE FROM output_refs WHERE workflow_id = ?")->bind(1, workflow_id).run();
        drop_unreferred(db, keys);
        t.commit();
        return removed;
    };
    co_return co_await file_->run(job);
}

asio::awaitable<void> SqliteWorkflowStorage::clear_all() {
    live_.clear();
    ++removals_;
    // All three tables are emptied in one transaction, so references and outputs never outlast
    // their workflows halfway.
    auto job = [](Database& db) {
        sqlite::Transaction t(db);
        db.cached("DELETE FROM workflows")->run();
        db.cached("DELETE FROM output_refs")->run();
        db.cached("DELETE FROM node_outputs")->run();
        t.commit();
    };
    co_await file_->run(job);
}

asio::awaitable<StorageStats> SqliteWorkflowStorage::get_storage_stats() {
    struct Row {
        std::string id;
        std::int64_t nodes, connections;
    };
    auto job = [](Database& db) {
        std::vector<Row> rows;
        auto list = db.cached("SELECT workflow_id, node_count, connection_count FROM workflows");
        while (list->step())
            rows.push_back({list->column_text(0), list->column_int(1), list->column_int(2)});
        return rows;
    };
    // The rows are copied out of the job first, since the live graphs they are combined with may
    // be read only on the loop.
    const std::vector<Row> rows = co_await file_->run(job);
    std::int64_t node_total = 0;
    std::int64_t connection_total = 0;
    for (const auto& row : rows) {
        // A workflow saved with 5 nodes whose live graph now has 7 adds 7. A live graph without a
        // row in the file is not counted at all.
        if (auto found = live_.find(row.id); found != live_.end()) {
            node_total += static_cast<std::int64_t>(found->second->nodes.size());
            connection_total += static_cast<std::int64_t>(found->second->connections.size());
        } else {
            node_total += row.nodes;
            connection_total += row.connections;
        }
    }
    StorageStats stats;
    stats.insert_or_assign("total_workflows", static_cast<std::int64_t>(rows.size()));
    stats.insert_or_assign("total_nodes", node_total);
    stats.insert_or_assign("total_connections", connection_total);
    co_return stats;
}

}  // namespace ombrel::storage
