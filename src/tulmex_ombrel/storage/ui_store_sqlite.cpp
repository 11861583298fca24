// The UI store in the SQLite file.
#include "tulmex_ombrel/storage/ui_store_sqlite.hpp"

#include "tulmex_ombrel/storage/ui_store_memory.hpp"

namespace ombrel::storage {

namespace asio = boost::asio;
using sqlite::Database;

// Wraps each operation in a job that the file's worker thread runs while the calling coroutine
// waits for its result. Jobs capture the coroutine's parameters and locals by reference, which
// holds only because the job is awaited before the coroutine goes on or returns. A job must
// therefore never be started and left behind.
SqliteUIStoreStorage::SqliteUIStoreStorage(std::shared_ptr<SqliteFile> file)
    : file_(std::move(file)) {}

asio::awaitable<void> SqliteUIStoreStorage::store_ui_data(std::string key, std::string data) {
    // Counted before the job is handed over, so the worker thread does not spend time on it.
    const auto code_points = static_cast<std::int64_t>(code_point_count(data));
    auto job = [&](Database& db) {
        db.cached(
              "INSERT INTO ui_store(key, data, code_points) VALUES (?, ?, ?) "
              "ON CONFLICT(key) DO UPDATE SET data = excluded.data, "
              "code_points = excluded.code_points")
            ->bind(1, key)
            .bind(2, data)
            .bind(3, code_points)
            .run();
    };
    co_await file_->run(job);
}

asio::awaitable<std::optional<std::string>> SqliteUIStoreStorage::get_ui_data(std::string key) {
    // The return type is spelled out because nullopt and the text would otherwise deduce two
    // different types.
    auto job = [&](Database& db) -> std::optional<std::string> {
        auto get = db.cached("SELECT data FROM ui_store WHERE key = ?");
        if (!get->bind(1, key).step()) return std::nullopt;
        return get->column_text(0);
    };
    co_return co_await file_->run(job);
}

asio::awaitable<std::vector<std::string>> SqliteUIStoreStorage::list_ui_keys() {
    auto job = [](Database& db) {
        std::vector<std::string> keys;
        auto list = db.cached("SELECT key FROM ui_store ORDER BY position");
        while (list->step()) keys.push_back(list->column_text(0));
        return keys;
    };
    co_return co_await file_->run(job);
}

asio::awaitable<bool> SqliteUIStoreStorage::delete_ui_data(std::string key) {
    auto job = [&](Database& db) {
        db.cached("DELETE FROM ui_store WHERE key = ?")->bind(1, key).run();
        // Read in the same job as the delete: the count belongs to the connection, and another job
        // in between could change it.
        return db.changes() > 0;
    };
    co_return co_await file_->run(job);
}

asio::awaitable<void> SqliteUIStoreStorage::clear_all() {
    // Deleting the rows does not reset the AUTOINCREMENT counter: after positions 1 to 3 are
    // cleared, the next new key still gets one above 3.
    auto job = [](Database& db) { db.cached("DELETE FROM ui_store")->run(); };
    co_await file_->run(job);
}

asio::awaitable<StorageStats> SqliteUIStoreStorage::get_storage_stats() {
    auto job = [](Database& db) {
        auto totals = db.cached("SELECT count(*), coalesce(sum(code_points), 0) FROM ui_store");
        // The aggregate gives one row even when the table is empty, so the result of the step is
        // not checked.
        totals->step();
        StorageStats stats;
        stats.insert_or_assign("total_entries", totals->column_int(0));
        stats.insert_or_assign("total_size_bytes", totals->column_int(1));
        return stats;
    };
    co_return co_await file_->run(job);
}

}  // namespace ombrel::storage
