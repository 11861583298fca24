#include "tulmex_ombrel/api/workflow_connections.hpp"

#include <boost/json/array.hpp>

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

workflow::NodeConnection edge_of(const record::Record& body) {
    return workflow::NodeConnection{.source_node_id = body.get_string("source_node_id"),
                                    .target_node_id = body.get_string("target_node_id"),
                                    .source_output_key = body.get_string("source_output_key"),
                                    .target_input_key = body.get_string("target_input_key")};
}

asio::awaitable<Response> add_connection(Request& req) {
    auto workflow = co_await require_workflow(req.path_param("workflow_id"));
    std::optional<workflow::ConnectionValidationResult> result;
    try {
        const workflow::NodeConnection edge = edge_of(*req.body_record);
        result = workflow->add_connection(edge, true);
        co_await store_again(workflow);
    } catch (const ValueError& e) {
        const std::string message = e.what();
        if (message.find("Connection validation failed") != std::string::npos)
            throw HttpError(422, message);
        throw HttpError(400, "Failed to add connection: " + message);
    } catch (const std::exception& e) {
        throw HttpError(500, std::string("Failed to add connection: ") + e.what());
    }
    co_return http::json_response(
        201, validation_response(result.value_or(workflow::ConnectionValidationResult{}), true));
}

asio::awaitable<Response> validate_connection(Request& req) {
    auto workflow = co_await require_workflow(req.path_param("workflow_id"));
    workflow::ConnectionValidationResult result;
    try {
        result = workflow->validate_connection_preview(edge_of(*req.body_record));
    } catch (const std::exception& e) {
        throw HttpError(400, std::string("Failed to validate connection: ") + e.what());
    }
    co_return http::json_response(200, validation_response(result, result.is_valid));
}

asio::awaitable<Response> list_connections(Request& req) {
    auto workflow = co_await require_workflow(req.path_param("workflow_id"));
    bj::array answer;
    answer.reserve(workflow->connections.size());
    for (const auto& edge : workflow->connections) answer.emplace_back(edge.to_json());
    co_return http::json_response(200, answer);
}

asio::awaitable<Response> remove_connection(Request& req) {
    auto workflow = co_await require_workflow(req.path_param("workflow_id"));
    if (!workflow->remove_connection(
            req.param_string("source_node_id"), req.param_string("target_node_id"),
            req.param_string("source_output_key"), req.param_string("target_input_key")))
        throw HttpError(404, "Connection not found");
    co_await store_again(workflow);
    co_return http::empty_response(204);
}

}  // namespace

http::RouteGroup make_workflow_connections_router() {
    get_execution_engine();
    const auto workflow_id = workflow_id_param();
    http::RouteGroup group("/workflows", "Workflow Connections");
    group.add({.method = "POST",
               .path = "/{workflow_id}/connections",
               .operation = "add_connection",
               .description = "Adds an edge after checking both nodes, duplicates and the "
                              "declared types; answers with the validation findings.",
               .params = {workflow_id},
               .body = connection_request_record(),
               .response = http::ResponseDoc::of(connection_validation_response_record()),
               .status = 201,
               .handler = add_connection});
    group.add({.method = "POST",
               .path = "/{workflow_id}/connections/validate",
               .operation = "validate_connection",
               .description = "Validates an edge without adding it.",
               .params = {workflow_id},
               .body = connection_request_record(),
               .response = http::ResponseDoc::of(connection_validation_response_record()),
               .handler = validate_connection});
    group.add({.method = "GET",
               .path = "/{workflow_id}/connections",
               .operation = "list_connections",
               .description = "Lists the edges in the order they were added.",
               .params = {workflow_id},
               .response = http::ResponseDoc::list_of(workflow::NodeConnection::record_type()),
               .handler = list_connections});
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
         .handler = remove_connection});
    return group;
}

}  // namespace ombrel::api
