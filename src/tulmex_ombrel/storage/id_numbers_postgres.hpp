#pragma once
// Numbers for new ids that several instances on one database hand out without clashing. The
// database keeps the last number of each id space (a row of `counters`); a claim takes the
// number wanted, or one more than the last when that one is taken, in one statement, and
// concurrent claims on a space wait their turn for its row, so no number is handed out twice.
//
//   std::int64_t n = co_await claim_id_number(*db, "workflow_ids", unix_millis());
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "tulmex_ombrel/storage/postgres_database.hpp"

namespace ombrel::storage {

// The number to use: `wanted`, or the next free one above the last handed out. Throws
// pg::Unavailable when the database cannot be reached.
boost::asio::awaitable<std::int64_t> claim_id_number(PostgresDatabase& db, std::string space,
                                                     std::int64_t wanted);

}  // namespace ombrel::storage
