// The UI store's statements on PostgreSQL.
#include "tulmex_ombrel/storage/ui_store_postgres.hpp"

#include "tulmex_ombrel/storage/ui_store_memory.hpp"

namespace ombrel::storage {

namespace asio = boost::asio;

// Maps each store operation to one SQL statement, so an operation takes effect whole or not at all
// without a transaction of its own. The pool is asked for in every call and not kept in the
// object, because it belongs to the calling coroutine's event loop. The size is written beside the
// text in the same statement, and the statistics rely on the two staying in step.
PostgresUIStoreStorage::PostgresUIStoreStorage(std::shared_ptr<PostgresDatabase> db)
    : db_(std::move(db)) {}

asio::awaitable<void> PostgresUIStoreStorage::store_ui_data(std::string key, std::string data) {
    // Counted first, since the text is moved away into the query below.
    const std::string code_points = std::to_string(code_point_count(data));
    pg::Pool* pool = co_await db_->pool();
    // The update leaves position alone, so a key stored again keeps its place in the listing.
    co_await pool->query(
        "INSERT INTO ui_store(key, data, code_points) VALUES ($1, $2, $3) "
        "ON CONFLICT (key) DO UPDATE SET data = excluded.data, code_points = excluded.code_points",
        pg::bytes(std::move(key)), pg::bytes(std::move(data)), pg::text(code_points));
}

asio::awaitable<std::optional<std::string>> PostgresUIStoreStorage::get_ui_data(std::string key) {
    pg::Pool* pool = co_await db_->pool();
    pg::Result r =
        co_await pool->query("SELECT data FROM ui_store WHERE key = $1", pg::bytes(std::move(key)));
    // No row means the key is unknown; a stored empty text comes back as an empty string instead.
    if (r.rows() == 0) co_return std::nullopt;
    co_return r.bytes(0, 0);
}

asio::awaitable<std::vector<std::string>> PostgresUIStoreStorage::list_ui_keys() {
    pg::Pool* pool = co_await db_->pool();
    pg::Result r = co_await pool->query("SELECT key FROM ui_store ORDER BY position");
    std::vector<std::string> keys;
    keys.reserve(static_cast<std::size_t>(r.rows()));
    for (int row = 0; row < r.rows(); ++row) keys.push_back(r.bytes(row, 0));
    co_return keys;
}

asio::awaitable<bool> PostgresUIStoreStorage::delete_ui_data(std::string key) {
    pg::Pool* pool = co_await db_->pool();
    pg::Result r =
        co_await pool->query("DELETE FROM ui_store WHERE key = $1", pg::bytes(std::move(key)));
    co_return r.affected() > 0;
}

asio::awaitable<void> PostgresUIStoreStorage::clear_all() {
    pg::Pool* pool = co_await db_->pool();
    co_await pool->query("DELETE FROM ui_store");
}

asio::awaitable<StorageStats> PostgresUIStoreStorage::get_storage_stats() {
    pg::Pool* pool = co_await db_->pool();
    // An aggregate without GROUP BY yields one row even for an empty table, so row 0 can be read
    // unchecked. The sum would be NULL there, which coalesce turns into 0.
    pg::Result r =
        co_await pool->query("SELECT count(*), coalesce(sum(code_points), 0) FROM ui_store");
    StorageStats stats;
    stats.insert_or_assign("total_entries", r.integer(0, 0));
    stats.insert_or_assign("total_size_bytes", r.integer(0, 1));
    co_return stats;
}

}  // namespace ombrel::storage
