// The surrogate listing's handler and route.
#include "tulmex_ombrel/api/workflow_surrogates.hpp"

#include <boost/json/array.hpp>

#include "tulmex_ombrel/api/services.hpp"
#include "tulmex_ombrel/api/store_failures.hpp"
#include "tulmex_ombrel/api/workflow_dependencies.hpp"
#include "tulmex_ombrel/nodes/registry.hpp"
#include "tulmex_ombrel/workflow/engine.hpp"
#include "tulmex_ombrel/workflow/graph.hpp"

namespace ombrel::api {

namespace asio = boost::asio;
namespace bj = boost::json;

namespace {

// The ids come from one call and each workflow from another, so the answer is gathered over
// several suspensions and is not a snapshot of one moment.
asio::awaitable<http::Response> list_surrogate_nodes(Services& services, http::Request&) {
    auto& engine = services.engine;
    bj::array answer;
    const std::vector<std::string> ids = co_await engine.list_workflows();
    for (const std::string& id : ids) {
        auto workflow = co_await engine.get_workflow(id);
        // An id that no longer yields a workflow is left out; the rest of the listing still goes
        // out.
        if (!workflow) continue;
        // Looked up per workflow and unmapped: an unregistered type is the generic 500.
        const nodes::NodeClassPtr surrogate = services.registry.get_node_class("smt_surrogate");
        for (const auto& [node_id, node] : workflow->nodes) {
            if (!nodes::is_instance_of(*node, *surrogate)) continue;
            // One flat entry for each match: a workflow with two such nodes adds two entries with
            // the same workflow_id, and one without such nodes adds nothing.
            answer.emplace_back(bj::object{{"workflow_id", id},
                                           {"node_id", node_id},
                                           {"node_name", node->config.get("name")},
                                           {"status", nodes::to_string(node->status)}});
        }
    }
    // Without workflows the loop never reaches the registry, and the answer is an empty array with
    // status 200.
    co_return http::json_response(200, answer);
}

}  // namespace

http::RouteGroup make_workflow_surrogates_router(Services& services) {
    http::RouteGroup group("/surrogates", "Surrogates", {store_unavailable()});
    // The response record documents the members that list_surrogate_nodes writes, so the two have
    // to change together.
    group.add({.method = "GET",
               .path = "/list",
               .operation = "list_surrogate_nodes",
               .description = "Every surrogate-model node of every workflow, grouped by workflow "
                              "in store order.",
               .response = http::ResponseDoc::list_of(surrogate_node_info_record()),
               .handler = with_services(services, list_surrogate_nodes)});
    return group;
}

}  // namespace ombrel::api
