// Fetching a design pool as a data set, and the list of the tool's runs.
#include "tulmex_ombrel/nodes/data_input/tulmex_data/design_pool_source.hpp"

#include <fmt/format.h>

#include <boost/json/object.hpp>
#include <utility>

#include "platform/async/compute_pool.hpp"
#include "tulmex_ombrel/integrations/tulmex_bridge.hpp"

namespace ombrel::nodes::tulmex_data {

namespace asio = boost::asio;
namespace bj = boost::json;

asio::awaitable<std::shared_ptr<models::DataSet>> fetch_design_pool(
    integrations::TulmexClient& client, std::int64_t run_id,
    std::optional<std::string> dataset_name) {
    // The list only names the pool: with a name given it is not asked, so that its failure
    // cannot fail the node.
    std::string name;
    if (dataset_name && !dataset_name->empty()) {
        name = std::move(*dataset_name);
    } else {
        const integrations::DesignRuns runs = co_await client.get_design_pools();
        name = runs.run_name(run_id).value_or(fmt::format("Tulmex_DesignPool_{}", run_id));
    }
    integrations::DesignsOfRun pool = co_await client.get_design_pool_data(run_id);

    // Large pools take a while to convert; named before the co_await (see compute_pool.hpp).
    auto convert = [pool = std::move(pool), name = std::move(name), run_id] {
        return std::make_shared<models::DataSet>(integrations::tulmex_to_dataset(
            pool, name, fmt::format("Design pool data from Tulmex run ID {}", run_id)));
    };
    co_return co_await async::run_on_compute_pool(std::move(convert));
}

asio::awaitable<bj::array> list_runs(integrations::TulmexClient& client) {
    const integrations::DesignRuns runs = co_await client.get_design_pools();
    bj::array out;
    out.reserve(runs.runs.size());
    for (const integrations::Run& run : runs.runs)
        out.emplace_back(bj::object{{"runid", run.runid.truncated()}, {"name", run.name}});
    co_return out;
}

}  // namespace ombrel::nodes::tulmex_data
