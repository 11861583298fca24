#pragma once
// Design pools of the design tool as data sets, for the tulmex_data node type: fetched and
// converted as the proxy's data route does, through a client the caller passes (the service's
// process-wide one).
#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tulmex_ombrel/integrations/tulmex_client.hpp"
#include "tulmex_ombrel/models/dataset.hpp"

namespace ombrel::nodes::tulmex_data {

// The run's pool as a data set named `dataset_name`, or else after its run in the tool's list
// ("Tulmex_DesignPool_{run_id}" when the list lacks it; the list is asked only then), described
// as "Design pool data from Tulmex run ID {run_id}". The conversion runs on the compute pool.
// Throws the client's TulmexAPIError unchanged, and the conversion's ValueError when the pool's
// values do not fit its declarations.
boost::asio::awaitable<std::shared_ptr<models::DataSet>> fetch_design_pool(
    integrations::TulmexClient& client, std::int64_t run_id,
    std::optional<std::string> dataset_name = std::nullopt);

// [{"runid", "name"}, ...] in the tool's order, the ids truncated toward zero. Throws the
// client's TulmexAPIError, and ValueError for a run id without a 64-bit integer value.
boost::asio::awaitable<boost::json::array> list_runs(integrations::TulmexClient& client);

}  // namespace ombrel::nodes::tulmex_data
