// The connection endpoints' handlers and routes.
#include "tulmex_ombrel/api/workflow_connections.hpp"

#include <boost/json/array.hpp>

#include "tulmex_ombrel/api/services.hpp"
#include "tulmex_ombrel/api/store_failures.hpp"
#include "tulmex_ombrel/api/workflow_dependencies.hpp"
#include "tulmex_ombrel/api/workflow_lookup.hpp"
#include "tulmex_ombrel/workflow/graph.hpp"

namespace ombrel::api {

namespace asio = boost::asio;
namespace bj = boost::json;
using http::HttpError;
using http::Request;
using http::Response;

namespace {

// Add and validate both build their edge here, so the same body means the same edge to both. The
// field names must match those of the connection request record.
workflow::NodeConnection edge_of(const record::Record& body) {
    return workflow::NodeConnection{.source_node_id = body.get_string("source_node_id"),
                                    .target_node_id = body.get_string("target_node_id"),
                                    .source_output_key = body.get_string("source_output_key"),
                                    .target_input_key = body.get_string("target_input_key")};
}

asio::awaitable<Response> add_connection(Services& services, Request& req) {
    auto result = co_await services.engine.add_connection(req.path_param("workflow_id"),
                                                          edge_of(*req.body_record));
    // Passes true instead of the result's own is_valid: an edge that gets this far is reported as
    // valid, and the result supplies the findings. When the engine returns no result, a
    // default-constructed one takes its place. A refusal arrives as an exception instead and is
    // mapped in the route's failures.
    co_return http::json_response(
        201, validation_response(result.value_or(workflow::ConnectionValidationResult{}), true));
}

asio::awaitable<Response> validate_connection(Services& services, Request& req) {
    auto workflow = co_await services.engine.require_workflow(req.path_param("workflow_id"));
    // An edge that fails the check is still a successful request: the answer is 200 with the
    // verdict in its body, unlike the add route, which answers a failed validation with 422.
    const auto result = workflow->validate_connection_preview(edge_of(*req.body_record));
    co_return http::json_response(200, validation_response(result, result.is_valid));
}

asio::awaitable<Response> list_connections(Services& services, Request& req) {
    auto workflow = co_await services.engine.require_workflow(req.path_param("workflow_id"));
    bj::array answer;
    // Nothing is awaited from here to the end of the loop, so other work on the event loop's
    // thread cannot change the edges while they are copied. A workflow without edges gives an
    // empty array.
    answer.reserve(workflow->connections.size());
    for (const auto& edge : workflow->connections) answer.emplace_back(edge.to_json());
    co_return http::json_response(200, answer);
}

asio::awaitable<Response> remove_connection(Services& services, Request& req) {
    // The edge comes from request parameters because this route declares no body, so edge_of
    // cannot be used here.
    const workflow::NodeConnection edge{.source_node_id = req.param_string("source_node_id"),
                                        .target_node_id = req.param_string("target_node_id"),
                                        .source_output_key = req.param_string("source_output_key"),
                                        .target_input_key = req.param_string("target_input_key")};
    // False means that no edge was removed. The NotFound thrown for it is turned into 404 by the
    // group's table, not by an entry of this route.
    if (!co_await services.engine.remove_connection(req.path_param("workflow_id"), edge))
        throw NotFound("Connection not found");
    co_return http::empty_response(204);
}

}  // namespace

http::RouteGroup make_workflow_connections_router(Services& services) {
    const auto workflow_id = workflow_id_param();
    // The group's entries come ahead of a route's own. That matters for the routes below that
    // catch std::exception: without this order an unreachable store or a missing workflow would be
    // reported with their 400 or 500.
    http::RouteGroup group("/workflows", "Workflow Connections",
                           {store_unavailable(), http::on<NotFound>(404)});
    // The failures run from narrow to broad: a failed validation gives 422, another bad value 400
    // and the rest 500. The std::exception entry has to stay last, since it matches the others
    // too.
    group.add({.method = "POST",
               .path = "/{workflow_id}/connections",
               .operation = "add_connection",
               .description = "Adds an edge after checking both nodes, duplicates and the "
                              "declared types; answers with the validation findings.",
               .params = {workflow_id},
               .body = connection_request_record(),
               .response = http::ResponseDoc::of(connection_validation_response_record()),
               .status = 201,
               .handler = with_services(services, add_connection),
               .failures = {http::on<workflow::ConnectionValidationFailed>(422),
                            http::on<ValueError>(400, "Failed to add connection: "),
                            http::on<std::exception>(500, "Failed to add connection: ")}});
    // The catch-all answers 400 here, where the add route uses 500 for unexpected exceptions. An
    // invalid edge does not come this way, as the handler returns it as a normal answer.
    group.add({.method = "POST",
               .path = "/{workflow_id}/connections/validate",
               .operation = "validate_connection",
               .description = "Validates an edge without adding it.",
               .params = {workflow_id},
               .body = connection_request_record(),
               .response = http::ResponseDoc::of(connection_validation_response_record()),
               .handler = with_services(services, validate_connection),
               .failures = {http::on<std::exception>(400, "Failed to validate connection: ")}});
    // Has no failures of its own, so only the group's 503 and 404 apply.
    group.add({.method = "GET",
               .path = "/{workflow_id}/connections",
               .operation = "list_connections",
               .description = "Lists the edges in the order they were added.",
               .params = {workflow_id},
               .response = http::ResponseDoc::list_of(workflow::NodeConnection::record_type()),
               .handler = with_services(services, list_connections)});
    // The node IDs are required, while the two keys have defaults. Naming only nodes a and b
    // therefore asks for the edge from a's "output" to b's "dataset"; an edge between other keys
    // has to be named in full, or the answer is 404 even though the nodes are connected.
    group.add(
        {.method = "DELETE",
         .path = "/{workflow_id}/connections",
         .operation = "remove_connection",
         .description = "Removes the edge with exactly these four values.",
         .params = {workflow_id,
                    {.name = "source_node_id", .required = true, .description = "Source node ID"},
                    {.name = "target_node_id", .required = true, .description = "Target node ID"},
                    {.name = "source_output_key",
                     .default_value = "output",
                     .description = "Source output key"},
                    {.name = "target_input_key",
                     .default_value = "dataset",
                     .description = "Target input key"}},
         .status = 204,
         .handler = with_services(services, remove_connection)});
    return group;
}

}  // namespace ombrel::api
