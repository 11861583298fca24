// The design-pool proxy's routes and the mapping of the tool's failures to answers.
#include "tulmex_ombrel/api/designpool.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "platform/http/response.hpp"
#include "tulmex_ombrel/api/designpool_records.hpp"
#include "tulmex_ombrel/api/services.hpp"
#include "tulmex_ombrel/integrations/tulmex_bridge.hpp"
#include "tulmex_ombrel/integrations/tulmex_client.hpp"
#include "tulmex_ombrel/integrations/tulmex_config.hpp"

namespace ombrel::api {

namespace asio = boost::asio;
namespace bj = boost::json;
using http::Request;
using http::Response;
using integrations::DesignRuns;
using integrations::DesignsOfRun;
using integrations::TulmexAPIError;

namespace {

// The group's mapping, in its order. The client's own message of an error answer already starts
// with "Tulmex API error: ", so that prefix appears twice on purpose. The tool's statuses pass
// on unchanged (any 4xx or 5xx); 502 stands for failures without one. Settings that cannot be
// read are a fault of the service: the generic 500. A pool that the tool does not have is told
// by the requested run id on the data and info routes.
http::FailureTable pool_failures(bool names_the_pool, std::string prefix) {
    return {
        http::unmapped<integrations::TulmexSettingError>(),
        http::on<TulmexAPIError>(
            {"404", "4XX", "502", "503", "504", "5XX"},
            [names_the_pool](const TulmexAPIError& e, const Request& req) {
                if (names_the_pool && e.status == 404)
                    return http::Refusal{404, fmt::format("Design pool with run ID {} not found",
                                                          req.param_int("runid"))};
                return http::Refusal{e.status.value_or(502),
                                     std::string("Tulmex API error: ") + e.what()};
            }),
        http::on<std::exception>(500, std::move(prefix)),
    };
}

const http::ParamDecl& runid_param() {
    static const http::ParamDecl decl{.name = "runid",
                                      .location = http::ParamLocation::PATH,
                                      .type = http::ParamType::INTEGER,
                                      .description = "Id of the design tool's run"};
    return decl;
}

asio::awaitable<Response> list_design_pools(Services& services, Request&) {
    auto client = co_await services.tulmex.get();
    DesignRuns runs = co_await client->get_design_pools();
    co_return http::json_response(200, design_pool_list(runs));
}

asio::awaitable<Response> get_design_pool_data(Services& services, Request& req) {
    const std::int64_t runid = req.param_int("runid");
    auto client = co_await services.tulmex.get();
    DesignRuns runs = co_await client->get_design_pools();
    const std::string name =
        runs.run_name(runid).value_or(fmt::format("Tulmex_DesignPool_{}", runid));
    DesignsOfRun pool = co_await client->get_design_pool_data(runid);
    auto dataset = std::make_shared<const models::DataSet>(integrations::tulmex_to_dataset(
        pool, name, fmt::format("Design pool data from Tulmex run ID {}", runid)));
    // The pool's data set is the answer's alone: its rows are rendered as they are sent.
    AnswerText answer;
    answer.append(dataset_response_text(std::move(dataset)));
    co_return std::move(answer).response();
}

asio::awaitable<Response> get_design_pool_info(Services& services, Request& req) {
    const std::int64_t runid = req.param_int("runid");
    auto client = co_await services.tulmex.get();
    DesignRuns runs = co_await client->get_design_pools();
    const std::string name = runs.run_name(runid).value_or(fmt::format("DesignPool_{}", runid));
    DesignsOfRun pool = co_await client->get_design_pool_data(runid);
    co_return http::json_response(200, design_pool_info(runid, name, pool));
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
               .handler = with_services(services, list_design_pools),
               .failures = pool_failures(false, "Failed to retrieve design pools: ")});
    group.add({.method = "GET",
               .path = "/designpool/{runid}",
               .operation = "get_design_pool_data",
               .description = "The run's design pool, fetched from the design tool and "
                              "converted into a data set; nothing is stored.",
               .params = {runid_param()},
               .response = ResponseDoc::of(dataset_response_type()),
               .handler = with_services(services, get_design_pool_data),
               .failures = pool_failures(true, "Failed to process design pool data: ")});
    group.add({.method = "GET",
               .path = "/designpool/{runid}/info",
               .operation = "get_design_pool_info",
               .description = "Counts of the run's designs, design variables, objectives and "
                              "constraints, as the design tool declares them.",
               .params = {runid_param()},
               .response = ResponseDoc::of(design_pool_info_type()),
               .handler = with_services(services, get_design_pool_info),
               .failures = pool_failures(true, "Failed to get design pool info: ")});
    return group;
}

}  // namespace ombrel::api
