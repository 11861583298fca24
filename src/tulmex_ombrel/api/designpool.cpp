#include "tulmex_ombrel/api/designpool.hpp"

#include <fmt/format.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "platform/http/response.hpp"
#include "tulmex_ombrel/api/designpool_records.hpp"
#include "tulmex_ombrel/api/services.hpp"
#include "tulmex_ombrel/integrations/tulmex_bridge.hpp"
#include "tulmex_ombrel/integrations/tulmex_client.hpp"

namespace ombrel::api {

namespace asio = boost::asio;
namespace bj = boost::json;
using http::Request;
using http::Response;
using integrations::DesignRuns;
using integrations::DesignsOfRun;
using integrations::TulmexAPIError;

namespace {

enum class PoolRoute { LIST, DATA, INFO };

const char* failure_prefix(PoolRoute route) {
    switch (route) {
        case PoolRoute::LIST:
            return "Failed to retrieve design pools: ";
        case PoolRoute::DATA:
            return "Failed to process design pool data: ";
        case PoolRoute::INFO:
            return "Failed to get design pool info: ";
    }
    return "";
}

// The one mapping of the group, in its order. The client's own message of an error answer
// already starts with "Tulmex API error: ", so that prefix appears twice on purpose.
[[noreturn]] void refuse(PoolRoute route, std::int64_t runid, std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const TulmexAPIError& e) {
        if (route != PoolRoute::LIST && e.status == 404)
            throw http::HttpError(404, fmt::format("Design pool with run ID {} not found", runid));
        throw http::HttpError(e.status.value_or(502), std::string("Tulmex API error: ") + e.what());
    } catch (const boost::system::system_error& e) {
        // A cancelled request (the server stopping) stays a cancellation.
        if (e.code() == asio::error::operation_aborted) throw;
        throw http::HttpError(500, failure_prefix(route) + std::string(e.what()));
    } catch (const std::exception& e) {
        throw http::HttpError(500, failure_prefix(route) + std::string(e.what()));
    }
}

// The name of the first run, in the tool's order, whose id truncated toward zero is `runid`.
// A run id without a 64-bit integer value matches no request.
std::optional<std::string> run_name(const DesignRuns& runs, std::int64_t runid) {
    for (const integrations::Run& run : runs.runs) {
        std::optional<std::int64_t> id;
        try {
            id = run.runid.truncated();
        } catch (const ValueError&) {
        }
        if (id == runid) return run.name;
    }
    return std::nullopt;
}

const http::ParamDecl& runid_param() {
    static const http::ParamDecl decl{.name = "runid",
                                      .location = http::ParamLocation::PATH,
                                      .type = http::ParamType::INTEGER,
                                      .description = "Id of the design tool's run"};
    return decl;
}

asio::awaitable<Response> list_design_pools(Services& services, Request&) {
    // Obtaining the client is outside the mapping: a client that cannot be made is a fault of
    // the service's configuration, answered by the generic 500.
    auto client = co_await services.tulmex.get();
    bj::array items;
    try {
        DesignRuns runs = co_await client->get_design_pools();
        items = design_pool_list(runs);
    } catch (...) {
        refuse(PoolRoute::LIST, 0, std::current_exception());
    }
    co_return http::json_response(200, items);
}

asio::awaitable<Response> get_design_pool_data(Services& services, Request& req) {
    const std::int64_t runid = req.param_int("runid");
    auto client = co_await services.tulmex.get();
    bj::object answer;
    try {
        DesignRuns runs = co_await client->get_design_pools();
        const std::string name =
            run_name(runs, runid).value_or(fmt::format("Tulmex_DesignPool_{}", runid));
        DesignsOfRun pool = co_await client->get_design_pool_data(runid);
        models::DataSet dataset = integrations::tulmex_to_dataset(
            pool, name, fmt::format("Design pool data from Tulmex run ID {}", runid));
        answer = dataset_response(dataset);
    } catch (...) {
        refuse(PoolRoute::DATA, runid, std::current_exception());
    }
    co_return http::json_response(200, answer);
}

asio::awaitable<Response> get_design_pool_info(Services& services, Request& req) {
    const std::int64_t runid = req.param_int("runid");
    auto client = co_await services.tulmex.get();
    bj::object answer;
    try {
        DesignRuns runs = co_await client->get_design_pools();
        const std::string name =
            run_name(runs, runid).value_or(fmt::format("DesignPool_{}", runid));
        DesignsOfRun pool = co_await client->get_design_pool_data(runid);
        answer = design_pool_info(runid, name, pool);
    } catch (...) {
        refuse(PoolRoute::INFO, runid, std::current_exception());
    }
    co_return http::json_response(200, answer);
}

}  // namespace

http::RouteGroup make_designpool_router(Services& services) {
    using http::ResponseDoc;
    http::RouteGroup group("/tulmexproxy", "tulmex-proxy");
    group.add({.method = "GET",
               .path = "/designpool",
               .operation = "list_design_pools",
               .description = "The runs that the design tool lists, in its order.",
               .response = ResponseDoc::list_of(design_pool_list_item_type()),
               .handler = with_services(services, list_design_pools)});
    group.add({.method = "GET",
               .path = "/designpool/{runid}",
               .operation = "get_design_pool_data",
               .description = "The run's design pool, fetched from the design tool and "
                              "converted into a data set; nothing is stored.",
               .params = {runid_param()},
               .response = ResponseDoc::of(dataset_response_type()),
               .handler = with_services(services, get_design_pool_data)});
    group.add({.method = "GET",
               .path = "/designpool/{runid}/info",
               .operation = "get_design_pool_info",
               .description = "Counts of the run's designs, design variables, objectives and "
                              "constraints, as the design tool declares them.",
               .params = {runid_param()},
               .response = ResponseDoc::of(design_pool_info_type()),
               .handler = with_services(services, get_design_pool_info)});
    return group;
}

}  // namespace ombrel::api
