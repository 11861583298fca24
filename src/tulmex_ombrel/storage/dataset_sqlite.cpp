#include "tulmex_ombrel/storage/dataset_sqlite.hpp"

#include "platform/support/error.hpp"
#include "tulmex_ombrel/models/dataset.hpp"
#include "tulmex_ombrel/storage/value_codec.hpp"

namespace ombrel::storage {

namespace asio = boost::asio;
using sqlite::Database;

SqliteDataSetStorage::SqliteDataSetStorage(std::shared_ptr<SqliteFile> file)
    : file_(std::move(file)) {}

asio::awaitable<void> SqliteDataSetStorage::store_dataset(
    std::int64_t dataset_id, std::shared_ptr<models::DataSet> dataset) {
    if (!dataset) throw ValueError("Cannot store an empty data set");
    // Encoded on the file's thread: stored values are not changed by their holders.
    auto job = [&](Database& db) {
        const std::vector<std::uint8_t> bytes = encode_dataset(*dataset);
        sqlite::Transaction t(db);
        db.cached(
              "INSERT INTO datasets(dataset_id, designs, data) VALUES (?, ?, ?) "
              "ON CONFLICT(dataset_id) DO UPDATE SET designs = excluded.designs, "
              "data = excluded.data")
            ->bind(1, dataset_id)
            .bind(2, static_cast<std::int64_t>(dataset->n_designs()))
            .bind_blob(3, bytes)
            .run();
        // Storing under an id at or above the counter moves the counter past it.
        db.cached("UPDATE counters SET value = ? + 1 WHERE name = 'next_dataset_id' AND value <= ?")
            ->bind(1, dataset_id)
            .bind(2, dataset_id)
            .run();
        t.commit();
    };
    co_await file_->run(job);
}

asio::awaitable<std::shared_ptr<models::DataSet>> SqliteDataSetStorage::get_dataset(
    std::int64_t dataset_id) {
    auto job = [&](Database& db) -> std::shared_ptr<models::DataSet> {
        auto get = db.cached("SELECT data FROM datasets WHERE dataset_id = ?");
        if (!get->bind(1, dataset_id).step()) return nullptr;
        return decode_dataset(get->column_blob(0));
    };
    co_return co_await file_->run(job);
}

asio::awaitable<std::vector<std::int64_t>> SqliteDataSetStorage::list_datasets() {
    auto job = [](Database& db) {
        std::vector<std::int64_t> ids;
        auto list = db.cached("SELECT dataset_id FROM datasets ORDER BY position");
        while (list->step()) ids.push_back(list->column_int(0));
        return ids;
    };
    co_return co_await file_->run(job);
}

asio::awaitable<bool> SqliteDataSetStorage::delete_dataset(std::int64_t dataset_id) {
    auto job = [&](Database& db) {
        db.cached("DELETE FROM datasets WHERE dataset_id = ?")->bind(1, dataset_id).run();
        return db.changes() > 0;
    };
    co_return co_await file_->run(job);
}

asio::awaitable<std::int64_t> SqliteDataSetStorage::get_next_id() {
    auto job = [](Database& db) {
        auto next = db.cached(
            "UPDATE counters SET value = value + 1 WHERE name = 'next_dataset_id' "
            "RETURNING value - 1");
        next->step();
        return next->column_int(0);
    };
    co_return co_await file_->run(job);
}

asio::awaitable<void> SqliteDataSetStorage::clear_all() {
    auto job = [](Database& db) {
        sqlite::Transaction t(db);
        db.cached("DELETE FROM datasets")->run();
        db.cached("UPDATE counters SET value = 1 WHERE name = 'next_dataset_id'")->run();
        t.commit();
    };
    co_await file_->run(job);
}

asio::awaitable<StorageStats> SqliteDataSetStorage::get_storage_stats() {
    auto job = [](Database& db) {
        auto totals = db.cached(
            "SELECT count(*), coalesce(sum(designs), 0), "
            "(SELECT value FROM counters WHERE name = 'next_dataset_id') FROM datasets");
        totals->step();
        StorageStats stats;
        stats.insert_or_assign("total_datasets", totals->column_int(0));
        stats.insert_or_assign("total_designs", totals->column_int(1));
        stats.insert_or_assign("next_dataset_id", totals->column_int(2));
        return stats;
    };
    co_return co_await file_->run(job);
}

}  // namespace ombrel::storage
