// The execution, status, execution-order and data-flow handlers and routes.
#include "tulmex_ombrel/api/workflow_execution.hpp"

#include <boost/json/array.hpp>
#include <boost/json/value_from.hpp>

#include "tulmex_ombrel/api/node_answers.hpp"
#include "tulmex_ombrel/api/render_cache.hpp"
#include "tulmex_ombrel/api/services.hpp"
#include "tulmex_ombrel/api/store_failures.hpp"
#include "tulmex_ombrel/api/workflow_dependencies.hpp"
#include "tulmex_ombrel/api/workflow_lookup.hpp"
#include "tulmex_ombrel/nodes/registry.hpp"
#include "tulmex_ombrel/workflow/graph.hpp"

namespace ombrel::api {

namespace asio = boost::asio;
namespace bj = boost::json;
using http::HttpError;
using http::Request;
using http::Response;

namespace {

// Runs whole workflows and reports their status, execution order and data flow. Each handler first
// gets the graph through require_workflow, so an unknown id ends as the group's 404 before any
// other work. Running goes through the engine, while the three reports read the graph that the
// engine holds and can therefore show a run in progress. Answers are arranged by their records,
// and the route table at the end adds a failure text for running and for ordering.
asio::awaitable<Response> execute_workflow(Services& services, Request& req) {
    // Not found is told apart from a failed run by the engine's own check before the run.
    co_await services.engine.require_workflow(req.path_param("workflow_id"));
    // Renders kept for this workflow are dropped before the run, since its nodes may produce new
    // outputs. An unknown id has already thrown by now and touches no cache.
    services.renders.forget_workflow(req.path_param("workflow_id"));
    // Suspends until the run is over, so the client gets the final summary; events reach stream
    // clients meanwhile. The parallel flag has a declared default of true, so it can be read when
    // the query leaves it out.
    const bj::object summary = co_await services.engine.execute_workflow(
        req.path_param("workflow_id"), req.param_bool("parallel"));
    co_return http::json_response(200, execution_response(summary));
}

asio::awaitable<Response> get_workflow_status(Services& services, Request& req) {
    auto workflow = co_await services.engine.require_workflow(req.path_param("workflow_id"));
    // The same filling as after a run, so both answers have the same members.
    co_return http::json_response(200, execution_response(workflow->get_execution_summary()));
}

asio::awaitable<Response> get_execution_order(Services& services, Request& req) {
    const std::string& workflow_id = req.path_param("workflow_id");
    auto workflow = co_await services.engine.require_workflow(workflow_id);
    // A workflow with a cycle is refused here by an exception, which the route turns into a 400,
    // so the code below is reached only once an order has been found.
    const auto order = workflow->get_execution_order();
    const bool is_dag = workflow->validate_dag();
    co_return http::json_response(
        200, execution_order_response_record()->arrange(
                 {{"workflow_id", workflow_id},
                  {"execution_order", bj::value_from(order)},
                  {"is_valid_dag", is_dag},
                  {"node_count", static_cast<std::int64_t>(workflow->nodes.size())},
                  {"connection_count", static_cast<std::int64_t>(workflow->connections.size())}}));
}

// Describes one node for the data-flow answer: its recorded inputs and the keys of its outputs.
// Output values are not sent, only their names.
bj::object node_flow(const nodes::WorkflowNode& node, const std::string& node_type) {
    bj::object inputs;
    // Each input key maps to a list because several edges may feed it: a key with two edges
    // becomes one member holding an array of two records.
    for (const auto& [key, edges] : node.inputs) {
        bj::array records;
        records.reserve(edges.size());
        for (const auto& edge : edges)
            records.emplace_back(node_input_record()->arrange(edge.to_json()));
        inputs[key] = std::move(records);
    }
    return data_flow_node_record()->arrange(
        {{"name", node.config.get("name")},
         {"type", node_type},
         {"status", nodes::to_string(node.status)},
         {"has_outputs", !node.outputs->empty()},
         {"inputs", std::move(inputs)},
         {"output_keys", bj::value_from(node.outputs->keys())}});
}

// No error mapping of its own: a failure here is the generic 500.
asio::awaitable<Response> get_data_flow(Services& services, Request& req) {
    const std::string& workflow_id = req.path_param("workflow_id");
    // No co_await follows, so this coroutine reads nodes, edges and order without giving up its
    // loop in between.
    auto workflow = co_await services.engine.require_workflow(workflow_id);
    const auto& registry = services.registry;
    bj::object node_map;
    // The type name is looked up in the registry from the node itself, and the node's id becomes
    // the member name in the answer.
    for (const auto& [id, node] : workflow->nodes)
        node_map[id] = node_flow(*node, registry.node_type_of(*node));
    bj::array edges;
    edges.reserve(workflow->connections.size());
    // The members have shorter names than the edge's fields, so the edge cannot simply be sent as
    // its own JSON here.
    for (const auto& edge : workflow->connections)
        edges.emplace_back(
            data_flow_connection_record()->arrange({{"source", edge.source_node_id},
                                                    {"target", edge.target_node_id},
                                                    {"source_output", edge.source_output_key},
                                                    {"target_input", edge.target_input_key}}));
    // The order is null when the workflow holds none. Since no order is asked for, a cycle does
    // not refuse the request as it does for the execution-order route; it shows in is_valid_dag.
    co_return http::json_response(
        200,
        data_flow_response_record()->arrange(
            {{"workflow_id", workflow_id},
             {"nodes", std::move(node_map)},
             {"connections", std::move(edges)},
             // Read as the workflow holds it, never computed here.
             {"execution_order",
              workflow->execution_order ? bj::value_from(*workflow->execution_order) : nullptr},
             {"is_valid_dag", workflow->validate_dag()}}));
}

}  // namespace

// The workflow id parameter is declared once and copied into the four routes, so their validation
// and documentation stay alike.
http::RouteGroup make_workflow_execution_router(Services& services) {
    const auto workflow_id = workflow_id_param();
    http::RouteGroup group("/workflows", "Workflow Execution",
                           {store_unavailable(), http::on<NotFound>(404)});
    // The only route here with a query parameter. A failed run is reported as 500 with the prefix
    // below, followed by the error's own text.
    group.add({.method = "POST",
               .path = "/{workflow_id}/execute",
               .operation = "execute_workflow",
               .description = "Runs the whole workflow, concurrently or one node after the "
                              "other, publishing its events; answers with the execution summary.",
               .params = {workflow_id,
                          {.name = "parallel",
                           .type = http::ParamType::BOOLEAN,
                           .default_value = true,
                           .description = "Run independent nodes concurrently"}},
               .response = http::ResponseDoc::of(execution_response_record()),
               .handler = with_services(services, execute_workflow),
               .failures = {http::on<std::exception>(500, "Workflow execution failed: ")}});
    group.add({.method = "GET",
               .path = "/{workflow_id}/status",
               .operation = "get_workflow_status",
               .description = "The execution summary as it stands, also during a run.",
               .params = {workflow_id},
               .response = http::ResponseDoc::of(execution_response_record()),
               .handler = with_services(services, get_workflow_status)});
    // Answers 400 where a failed run gives 500: an order that cannot be found is put down to the
    // workflow sent, not to the server.
    group.add(
        {.method = "GET",
         .path = "/{workflow_id}/execution-order",
         .operation = "get_execution_order",
         .description = "The order in which the nodes run; refused for a workflow with a "
                        "cycle.",
         .params = {workflow_id},
         .response = http::ResponseDoc::of(execution_order_response_record()),
         .handler = with_services(services, get_execution_order),
         .failures = {http::on<std::exception>(400, "Failed to determine execution order: ")}});
    group.add({.method = "GET",
               .path = "/{workflow_id}/data-flow",
               .operation = "get_data_flow",
               .description = "Nodes with their recorded inputs and output keys, the edges and "
                              "the execution order the workflow holds.",
               .params = {workflow_id},
               .response = http::ResponseDoc::of(data_flow_response_record()),
               .handler = with_services(services, get_data_flow)});
    return group;
}

}  // namespace ombrel::api
