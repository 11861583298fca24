// Claiming an id number in the shared database.
#include "tulmex_ombrel/storage/id_numbers_postgres.hpp"

namespace ombrel::storage {

boost::asio::awaitable<std::int64_t> claim_id_number(PostgresDatabase& db, std::string space,
                                                     std::int64_t wanted) {
    pg::Pool* pool = co_await db.pool();
    pg::Result claimed = co_await pool->query(
        "INSERT INTO counters(name, value) VALUES ($1, $2) ON CONFLICT (name) DO UPDATE "
        "SET value = GREATEST(counters.value + 1, excluded.value) RETURNING value",
        pg::text(space), pg::text(std::to_string(wanted)));
    co_return claimed.integer(0, 0);
}

}  // namespace ombrel::storage
