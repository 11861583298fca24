// The data-set store's statements on PostgreSQL.
#include "tulmex_ombrel/storage/dataset_postgres.hpp"

#include "tulmex_ombrel/models/dataset.hpp"
#include "tulmex_ombrel/storage/value_codec.hpp"

namespace ombrel::storage {

namespace asio = boost::asio;

PostgresDataSetStorage::PostgresDataSetStorage(std::shared_ptr<PostgresDatabase> db)
    : db_(std::move(db)) {}

asio::awaitable<void> PostgresDataSetStorage::store_dataset(
    std::int64_t dataset_id, std::shared_ptr<models::DataSet> dataset) {
    if (!dataset) throw ValueError("Cannot store an empty data set");
    const std::vector<std::uint8_t> encoded = encode_dataset(*dataset);
    std::string data(reinterpret_cast<const char*>(encoded.data()), encoded.size());
    const std::string designs = std::to_string(dataset->n_designs());
    pg::Pool* pool = co_await db_->pool();
    // An id beyond the counter moves the counter past it, so it is never handed out.
    co_await pool->query(
        "WITH stored AS (INSERT INTO datasets(dataset_id, designs, data) VALUES ($1, $2, $3) "
        "ON CONFLICT (dataset_id) DO UPDATE SET designs = excluded.designs, data = excluded.data) "
        "UPDATE counters SET value = greatest(value, $1::bigint + 1) "
        "WHERE name = 'next_dataset_id'",
        pg::text(std::to_string(dataset_id)), pg::text(designs), pg::bytes(std::move(data)));
}

asio::awaitable<std::shared_ptr<models::DataSet>> PostgresDataSetStorage::get_dataset(
    std::int64_t dataset_id) {
    pg::Pool* pool = co_await db_->pool();
    pg::Result r = co_await pool->query("SELECT data FROM datasets WHERE dataset_id = $1",
                                        pg::text(std::to_string(dataset_id)));
    if (r.rows() == 0) co_return nullptr;
    const std::string bytes = r.bytes(0, 0);
    co_return decode_dataset({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

asio::awaitable<std::vector<std::int64_t>> PostgresDataSetStorage::list_datasets() {
    pg::Pool* pool = co_await db_->pool();
    pg::Result r = co_await pool->query("SELECT dataset_id FROM datasets ORDER BY position");
    std::vector<std::int64_t> ids;
    ids.reserve(static_cast<std::size_t>(r.rows()));
    for (int row = 0; row < r.rows(); ++row) ids.push_back(r.integer(row, 0));
    co_return ids;
}

asio::awaitable<bool> PostgresDataSetStorage::delete_dataset(std::int64_t dataset_id) {
    pg::Pool* pool = co_await db_->pool();
    pg::Result r = co_await pool->query("DELETE FROM datasets WHERE dataset_id = $1",
                                        pg::text(std::to_string(dataset_id)));
    co_return r.affected() > 0;
}

asio::awaitable<std::int64_t> PostgresDataSetStorage::get_next_id() {
    pg::Pool* pool = co_await db_->pool();
    // One statement, so instances racing for an id each get their own.
    pg::Result r = co_await pool->query(
        "UPDATE counters SET value = value + 1 WHERE name = 'next_dataset_id' "
        "RETURNING value - 1");
    co_return r.integer(0, 0);
}

asio::awaitable<void> PostgresDataSetStorage::clear_all() {
    pg::Pool* pool = co_await db_->pool();
    co_await pool->query(
        "WITH d AS (DELETE FROM datasets) "
        "UPDATE counters SET value = 1 WHERE name = 'next_dataset_id'");
}

asio::awaitable<StorageStats> PostgresDataSetStorage::get_storage_stats() {
    pg::Pool* pool = co_await db_->pool();
    pg::Result r = co_await pool->query(
        "SELECT count(*), coalesce(sum(designs), 0), "
        "(SELECT value FROM counters WHERE name = 'next_dataset_id') FROM datasets");
    StorageStats stats;
    stats.insert_or_assign("total_datasets", r.integer(0, 0));
    stats.insert_or_assign("total_designs", r.integer(0, 1));
    stats.insert_or_assign("next_dataset_id", r.integer(0, 2));
    co_return stats;
}

}  // namespace ombrel::storage
