#include "tulmex_ombrel/api/workflow_nodes.hpp"

#include <boost/json/array.hpp>

#include "tulmex_ombrel/api/id_allocator.hpp"
#include "tulmex_ombrel/api/workflow_dependencies.hpp"
#include "tulmex_ombrel/api/workflow_lookup.hpp"
#include "tulmex_ombrel/api/workflow_node_runs.hpp"
#include "tulmex_ombrel/nodes/registry.hpp"
#include "tulmex_ombrel/workflow/graph.hpp"

namespace ombrel::api {

namespace asio = boost::asio;
namespace bj = boost::json;
using http::HttpError;
using http::Request;
using http::Response;

namespace {

asio::awaitable<Response> add_node(Request& req) {
    auto workflow = co_await require_workflow(req.path_param("workflow_id"));
    const record::Record& body = *req.body_record;
    const std::string node_type = body.get_string("node_type");
    std::shared_ptr<nodes::WorkflowNode> node;
    try {
        const std::string node_id = node_ids().next();
        const auto& registry = nodes::get_node_registry();
        const auto& node_class = registry.get_node_class(node_type);
        const auto& config_class = registry.get_config_class(node_type);
        const auto& info = registry.get_node_info(node_type);
        bj::object config = body.get("config").as_object();
        // A name that is sent stays as sent, null included (the record then refuses it).
        if (!config.contains("name")) config["name"] = info.metadata.name + " " + node_id;
        record::Record validated = config_class->validate(config);
        node = std::shared_ptr<nodes::WorkflowNode>(node_class->create(node_id, validated));
        if (!node) throw ValueError("Node type '" + node_type + "' made no node");
        workflow->add_node(node);
        co_await store_again(workflow);
    } catch (const std::exception& e) {
        throw HttpError(400, std::string("Failed to add node: ") + e.what());
    }
    co_return http::json_response(201, node_response(*node, node_type));
}

asio::awaitable<Response> update_node_config(Request& req) {
    auto workflow = co_await require_workflow(req.path_param("workflow_id"));
    auto node = require_node(*workflow, req.path_param("node_id"));
    std::string node_type;
    try {
        const auto& registry = nodes::get_node_registry();
        node_type = registry.node_type_of(*node);
        if (node_type == "unknown") throw ValueError("Unable to determine node type");
        const auto& config_class = registry.get_config_class(node_type);
        // Each member sent replaces the current one whole; nested objects are not merged.
        bj::object merged = node->config.to_json();
        for (const auto& [key, value] : req.body_record->get("config").as_object())
            merged[key] = value;
        // Validated before it is assigned, so a refusal keeps the old configuration.
        node->config = config_class->validate(merged);
        co_await store_again(workflow);
    } catch (const std::exception& e) {
        throw HttpError(400, std::string("Failed to update node config: ") + e.what());
    }
    co_return http::json_response(200, node_response(*node, node_type));
}

asio::awaitable<Response> list_nodes(Request& req) {
    auto workflow = co_await require_workflow(req.path_param("workflow_id"));
    const auto filter = req.optional_string("node_type");
    const auto& registry = nodes::get_node_registry();
    bj::array answer;
    for (const auto& [id, node] : workflow->nodes) {
        std::string node_type = registry.node_type_of(*node);
        if (filter && *filter != node_type) continue;
        answer.emplace_back(node_response(*node, node_type));
    }
    co_return http::json_response(200, answer);
}

asio::awaitable<Response> get_node(Request& req) {
    auto workflow = co_await require_workflow(req.path_param("workflow_id"));
    auto node = require_node(*workflow, req.path_param("node_id"));
    co_return http::json_response(
        200, node_response(*node, nodes::get_node_registry().node_type_of(*node)));
}

asio::awaitable<Response> remove_node(Request& req) {
    auto workflow = co_await require_workflow(req.path_param("workflow_id"));
    const std::string& node_id = req.path_param("node_id");
    if (!workflow->remove_node(node_id))
        throw HttpError(404, "Node '" + node_id + "' not found in workflow");
    co_await store_again(workflow);
    co_return http::empty_response(204);
}

asio::awaitable<Response> get_compatible_connections(Request& req) {
    auto workflow = co_await require_workflow(req.path_param("workflow_id"));
    const std::string& node_id = req.path_param("node_id");
    require_node(*workflow, node_id);
    std::vector<bj::object> proposals;
    try {
        proposals = workflow->get_compatible_connections(node_id);
    } catch (const std::exception& e) {
        throw HttpError(500, std::string("Failed to get compatible connections: ") + e.what());
    }
    const auto& fields = compatible_connection_response_record()->fields();
    bj::array answer;
    answer.reserve(proposals.size());
    for (const bj::object& proposal : proposals) {
        bj::object entry;
        entry.reserve(fields.size());
        for (const auto& field : fields) {
            const bj::value* v = proposal.if_contains(field.name);
            entry.emplace(field.name, v ? *v : field.default_value.value_or(nullptr));
        }
        answer.emplace_back(std::move(entry));
    }
    co_return http::json_response(200, answer);
}

bj::object schema_object(std::initializer_list<std::pair<const char*, const char*>> members) {
    bj::object properties;
    for (const auto& [name, type] : members) properties[name] = bj::object{{"type", type}};
    return bj::object{{"type", "object"}, {"properties", std::move(properties)}};
}

}  // namespace

http::RouteGroup make_workflow_nodes_router() {
    get_execution_engine();
    const auto workflow_id = workflow_id_param();
    const auto node_id = node_id_param();
    http::RouteGroup group("/workflows", "Workflow Nodes");
    group.add({.method = "POST",
               .path = "/{workflow_id}/nodes",
               .operation = "add_node",
               .description = "Adds a node of a registered type; a config without a name gets "
                              "the type's display name and the new node id.",
               .params = {workflow_id},
               .body = node_request_record(),
               .response = http::ResponseDoc::of(node_response_record()),
               .status = 201,
               .handler = add_node});
    group.add({.method = "PATCH",
               .path = "/{workflow_id}/nodes/{node_id}",
               .operation = "update_node_config",
               .description = "Lays the members sent over the node's configuration; status, "
                              "outputs and cache stay.",
               .params = {workflow_id, node_id},
               .body = update_node_config_request_record(),
               .response = http::ResponseDoc::of(node_response_record()),
               .handler = update_node_config});
    group.add(
        {.method = "GET",
         .path = "/{workflow_id}/nodes",
         .operation = "list_nodes",
         .description = "Lists the nodes in the order they were added, optionally only "
                        "those of one node type.",
         .params = {workflow_id,
                    {.name = "node_type", .description = "Only nodes of this type (exact match)"}},
         .response = http::ResponseDoc::list_of(node_response_record()),
         .handler = list_nodes});
    group.add({.method = "GET",
               .path = "/{workflow_id}/nodes/{node_id}",
               .operation = "get_node",
               .description = "Reads one node.",
               .params = {workflow_id, node_id},
               .response = http::ResponseDoc::of(node_response_record()),
               .handler = get_node});
    group.add({.method = "DELETE",
               .path = "/{workflow_id}/nodes/{node_id}",
               .operation = "remove_node",
               .description = "Removes the node with every edge from or to it.",
               .params = {workflow_id, node_id},
               .status = 204,
               .handler = remove_node});
    group.add(
        {.method = "POST",
         .path = "/{workflow_id}/nodes/{node_id}/execute",
         .operation = "execute_node",
         .description = "Runs the node, running first every source that has not "
                        "completed; answers from the cache when it can.",
         .params = {workflow_id, node_id},
         .response = http::ResponseDoc::json_schema(schema_object({{"node_id", "string"},
                                                                   {"status", "string"},
                                                                   {"execution_time", "number"},
                                                                   {"outputs", "object"},
                                                                   {"message", "string"}})),
         .handler = node_runs::execute_node});
    group.add({.method = "GET",
               .path = "/{workflow_id}/nodes/{node_id}/outputs",
               .operation = "get_node_outputs",
               .description = "The node's outputs, or one of them; a node without outputs and "
                              "with auto_execute on is run first.",
               .params = {workflow_id,
                          node_id,
                          {.name = "output_key", .description = "Only this output"}},
               .response = http::ResponseDoc::json_schema(schema_object(
                   {{"node_id", "string"}, {"output_key", "string"}, {"outputs", "object"}})),
               .handler = node_runs::get_node_outputs});
    group.add({.method = "GET",
               .path = "/{workflow_id}/nodes/{node_id}/cache",
               .operation = "get_node_cache_info",
               .description = "Size and keys of the node's output cache.",
               .params = {workflow_id, node_id},
               .response = http::ResponseDoc::json_schema(
                   schema_object({{"node_id", "string"},
                                  {"cache_enabled", "boolean"},
                                  {"cache_size", "integer"},
                                  {"cache_keys", "array"},
                                  {"last_execution_cached", "boolean"}})),
               .handler = node_runs::get_node_cache_info});
    group.add({.method = "DELETE",
               .path = "/{workflow_id}/nodes/{node_id}/cache",
               .operation = "clear_node_cache",
               .description = "Empties the node's output cache; status and outputs stay.",
               .params = {workflow_id, node_id},
               .status = 204,
               .handler = node_runs::clear_node_cache});
    group.add({.method = "GET",
               .path = "/{workflow_id}/nodes/{node_id}/compatible-connections",
               .operation = "get_compatible_connections",
               .description = "The edges that could leave the node for the other nodes.",
               .params = {workflow_id, node_id},
               .response = http::ResponseDoc::list_of(compatible_connection_response_record()),
               .handler = get_compatible_connections});
    return group;
}

}  // namespace ombrel::api
