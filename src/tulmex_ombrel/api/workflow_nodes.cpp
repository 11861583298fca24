// The node endpoints' handlers and routes.
#include "tulmex_ombrel/api/workflow_nodes.hpp"

#include <boost/json/array.hpp>

#include "tulmex_ombrel/api/id_allocator.hpp"
#include "tulmex_ombrel/api/node_answers.hpp"
#include "tulmex_ombrel/api/node_bodies.hpp"
#include "tulmex_ombrel/api/output_data.hpp"
#include "tulmex_ombrel/api/render_cache.hpp"
#include "tulmex_ombrel/api/services.hpp"
#include "tulmex_ombrel/api/store_failures.hpp"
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

// The node the request describes, under its new id; every refusal is answered as a failed add.
std::shared_ptr<nodes::WorkflowNode> make_node(const nodes::NodeRegistry& registry,
                                               const record::Record& body,
                                               const std::string& node_id) {
    // Everything that depends on the type name is fetched before the configuration is touched, and
    // the configuration is validated before the node class sees it, so create works on a record
    // that has passed its own type's rules.
    const std::string node_type = body.get_string("node_type");
    const auto& node_class = registry.get_node_class(node_type);
    const auto& config_class = registry.get_config_class(node_type);
    const auto& info = registry.get_node_info(node_type);
    // A copy, so that adding the name leaves the request body as it was sent. With the display
    // name "Filter" and the id "n7", a config without a name gets "Filter n7".
    bj::object config = body.get("config").as_object();
    // A name that is sent stays as sent, null included (the record then refuses it).
    if (!config.contains("name")) config["name"] = info.metadata.name + " " + node_id;
    record::Record validated = config_class->validate(config);
    // The shared pointer takes ownership here, since the workflow and the answer both use the node
    // afterwards.
    auto node = std::shared_ptr<nodes::WorkflowNode>(node_class->create(node_id, validated));
    // Stops a null node before add_node hands it to the engine and dereferences it for the answer.
    if (!node) throw ValueError("Node type '" + node_type + "' made no node");
    return node;
}

// Checks the workflow, claims an id, builds the node apart from the workflow and only then adds
// it, so a refused configuration leaves the workflow unchanged.
asio::awaitable<Response> add_node(Services& services, Request& req) {
    const std::string& workflow_id = req.path_param("workflow_id");
    // An unknown workflow is a 404 even when the node itself would be refused.
    co_await services.engine.require_workflow(workflow_id);
    // Claimed after the workflow check, so a request for an unknown workflow takes no id. It must
    // precede make_node, which puts the id into the node and perhaps into its name.
    const std::string node_id = co_await node_ids().claim();
    auto node = make_node(services.registry, *req.body_record, node_id);
    co_await services.engine.add_node(workflow_id, node);
    // The type is the one the request named, which make_node has just used to find the class; the
    // other handlers have no such name and ask the registry.
    co_return http::json_response(201,
                                  node_response(*node, req.body_record->get_string("node_type")));
}

// The node's configuration with the members sent laid over it, validated (a refusal keeps the
// old one). Each member sent replaces the current one whole; nested objects are not merged.
record::Record merged_config(const nodes::NodeRegistry& registry, const nodes::WorkflowNode& node,
                             const bj::object& sent) {
    // With {"name":"A","limit":5} on the node and {"limit":9} sent, the merged object is
    // {"name":"A","limit":9}. With {"opts":{"x":1}} sent over {"opts":{"x":0,"y":2}}, y is gone.
    const std::string node_type = registry.node_type_of(node);
    // The registry's answer "unknown" is text, not an error, so it has to be caught before it is
    // used to look up a config class.
    if (node_type == "unknown") throw ValueError("Unable to determine node type");
    bj::object merged = node.config.to_json();
    // A member sent as null is laid over too; it does not remove the key, and the validation below
    // decides whether null is acceptable.
    for (const auto& [key, value] : sent) merged[key] = value;
    // The whole merged object is validated, not just the members sent, so a required member
    // missing from the request is satisfied by the node's current value.
    return registry.get_config_class(node_type)->validate(merged);
}

// The merge is passed to the engine as a function, so it works on the configuration the engine
// presents at that moment and not on one read before the suspension.
asio::awaitable<Response> update_node_config(Services& services, Request& req) {
    const std::string& workflow_id = req.path_param("workflow_id");
    const std::string& node_id = req.path_param("node_id");
    // Not found comes before any refusal of the configuration.
    require_node(*co_await services.engine.require_workflow(workflow_id), node_id);
    // A reference into the request's body record, which the function below also captures by
    // reference; the request must stay alive until the engine call has finished.
    const bj::object& sent = req.body_record->get("config").as_object();
    // Happens before the update, so even a refused configuration drops the kept texts. The node's
    // outputs are not touched, and a later read can render them again.
    services.renders.forget_node(workflow_id, node_id);
    auto node = co_await services.engine.update_node_config(
        workflow_id, node_id,
        [&registry = services.registry, &sent](const nodes::WorkflowNode& current) {
            return merged_config(registry, current, sent);
        });
    // Answers from the node the engine returned, which carries the new configuration.
    co_return http::json_response(200, node_response(*node, services.registry.node_type_of(*node)));
}

// Walks the nodes and asks the registry for each one's type name, which serves both the filter and
// the answer. No match gives an empty list with status 200, not a 404.
asio::awaitable<Response> list_workflow_nodes(Services& services, Request& req) {
    auto workflow = co_await services.engine.require_workflow(req.path_param("workflow_id"));
    const auto filter = req.optional_string("node_type");
    const auto& registry = services.registry;
    bj::array answer;
    for (const auto& [id, node] : workflow->nodes) {
        std::string node_type = registry.node_type_of(*node);
        // An empty node_type in the query is still a filter and matches only an empty type name,
        // unlike the empty output_key of the outputs handler, which counts as absent.
        if (filter && *filter != node_type) continue;
        answer.emplace_back(node_response(*node, node_type));
    }
    co_return http::json_response(200, answer);
}

// The workflow pointer is kept in a local, so the workflow stays alive while the node is read and
// rendered.
asio::awaitable<Response> get_node(Services& services, Request& req) {
    auto workflow = co_await services.engine.require_workflow(req.path_param("workflow_id"));
    auto node = require_node(*workflow, req.path_param("node_id"));
    co_return http::json_response(200, node_response(*node, services.registry.node_type_of(*node)));
}

asio::awaitable<Response> remove_node(Services& services, Request& req) {
    const std::string& node_id = req.path_param("node_id");
    // The kept texts are filed under workflow and node id, so they are dropped by those ids here
    // rather than through the node object.
    services.renders.forget_node(req.path_param("workflow_id"), node_id);
    // The engine reports a missing node as false and not by throwing. The NotFound raised from it
    // becomes a 404 through the group's failure list in make_workflow_nodes_router.
    if (!co_await services.engine.remove_node(req.path_param("workflow_id"), node_id))
        throw NotFound("Node '" + node_id + "' not found in workflow");
    co_return http::empty_response(204);
}

// Reshapes the workflow's proposals to the answer record: members follow the record's order, and a
// proposal member the record does not list is left out.
asio::awaitable<Response> get_compatible_connections(Services& services, Request& req) {
    auto workflow = co_await services.engine.require_workflow(req.path_param("workflow_id"));
    const std::string& node_id = req.path_param("node_id");
    // The result is dropped on purpose; the call is there to refuse an unknown node before
    // proposals are computed for it.
    require_node(*workflow, node_id);
    const std::vector<bj::object> proposals = workflow->get_compatible_connections(node_id);
    const auto& fields = compatible_connection_response_record()->fields();
    bj::array answer;
    answer.reserve(proposals.size());
    for (const bj::object& proposal : proposals) {
        bj::object entry;
        entry.reserve(fields.size());
        for (const auto& field : fields) {
            const bj::value* v = proposal.if_contains(field.name);
            // A missing member takes the field's default, or null when the field has none. A
            // proposal without warnings therefore answers "warnings": [].
            entry.emplace(field.name, v ? *v : field.default_value.value_or(nullptr));
        }
        answer.emplace_back(std::move(entry));
    }
    co_return http::json_response(200, answer);
}

}  // namespace

// Builds the route table once. The handlers keep a reference to services, which must outlive the
// group.
http::RouteGroup make_workflow_nodes_router(Services& services) {
    // These two parameters are shared by the routes below. Their names have to match the braces in
    // the paths and the names the handlers pass to path_param.
    const auto workflow_id = workflow_id_param();
    const auto node_id = node_id_param();
    // Typed from the output types the registered node types declare.
    const auto answers =
        std::make_shared<const NodeAnswerRecords>(node_answer_records(services.registry));
    // These failure entries belong to the group, so they serve the routes without a list of their
    // own, such as the removal, whose NotFound is answered as 404.
    http::RouteGroup group("/workflows", "Workflow Nodes",
                           {store_unavailable(), http::on<NotFound>(404)});
    // The body record checks only that node_type is a string and config an object. What a given
    // node type accepts is checked in make_node, and a refusal there comes back as 400 with the
    // prefix below.
    group.add({.method = "POST",
               .path = "/{workflow_id}/nodes",
               .operation = "add_node",
               .description = "Adds a node of a registered type; a config without a name gets "
                              "the type's display name and the new node id.",
               .params = {workflow_id},
               .body = node_request_record(),
               .body_doc = add_node_body_doc(services.registry),
               .response = http::ResponseDoc::of(node_response_record()),
               .status = 201,
               .handler = with_services(services, add_node),
               .failures = {http::on<std::exception>(400, "Failed to add node: ")}});
    // The record used for the body leaves config open, while the body documentation is built from
    // the registry. The checks that differ by node type run in merged_config.
    group.add({.method = "PATCH",
               .path = "/{workflow_id}/nodes/{node_id}",
               .operation = "update_node_config",
               .description = "Lays the members sent over the node's configuration; status, "
                              "outputs and cache stay.",
               .params = {workflow_id, node_id},
               .body = update_node_config_request_record(),
               .body_doc = update_node_body_doc(services.registry),
               .response = http::ResponseDoc::of(node_response_record()),
               .handler = with_services(services, update_node_config),
               .failures = {http::on<std::exception>(400, "Failed to update node config: ")}});
    group.add(
        {.method = "GET",
         .path = "/{workflow_id}/nodes",
         .operation = "list_nodes",
         .description = "Lists the nodes in the order they were added, optionally only "
                        "those of one node type.",
         .params = {workflow_id,
                    {.name = "node_type", .description = "Only nodes of this type (exact match)"}},
         .response = http::ResponseDoc::list_of(node_response_record()),
         .handler = with_services(services, list_workflow_nodes)});
    group.add({.method = "GET",
               .path = "/{workflow_id}/nodes/{node_id}",
               .operation = "get_node",
               .description = "Reads one node.",
               .params = {workflow_id, node_id},
               .response = http::ResponseDoc::of(node_response_record()),
               .handler = with_services(services, get_node)});
    group.add({.method = "DELETE",
               .path = "/{workflow_id}/nodes/{node_id}",
               .operation = "remove_node",
               .description = "Removes the node with every edge from or to it.",
               .params = {workflow_id, node_id},
               .status = 204,
               .handler = with_services(services, remove_node)});
    // The failure prefix repeats the one node_runs::execute_node writes itself, so a run that
    // throws and a run that leaves the node failed read alike. Change both together.
    group.add({.method = "POST",
               .path = "/{workflow_id}/nodes/{node_id}/execute",
               .operation = "execute_node",
               .description = "Runs the node, running first every source that has not "
                              "completed; answers from the cache when it can.",
               .params = {workflow_id, node_id},
               .response = http::ResponseDoc::of(node_execution_report_record()),
               .handler = with_services(services, node_runs::execute_node),
               .failures = {http::on<std::exception>(500, "Node execution failed: ")}});
    // The response is documented as either of two records, because output_key switches between the
    // answer for one output and the answer for all.
    group.add({.method = "GET",
               .path = "/{workflow_id}/nodes/{node_id}/outputs",
               .operation = "get_node_outputs",
               .description = "The node's outputs, or one of them; a node without outputs and "
                              "with auto_execute on is run first.",
               .params = {workflow_id,
                          node_id,
                          {.name = "output_key", .description = "Only this output"}},
               .response = http::ResponseDoc::of_type(record::any_of(
                   {record::record_of(answers->output), record::record_of(answers->outputs)})),
               .handler =
                   [&services, answers](Request& req) {
                       // Written out instead of with_services because the handler takes a third
                       // argument. The captured shared pointer keeps the records alive for as long
                       // as the route holds this function; the coroutine itself receives only a
                       // reference to them.
                       return node_runs::get_node_outputs(services, req, *answers);
                   },
               .failures = {http::unmapped<OutputNotSerializable>(), http::refusal(404),
                            http::on<std::exception>(500, "Auto-execution failed: ")}});
    group.add({.method = "GET",
               .path = "/{workflow_id}/nodes/{node_id}/cache",
               .operation = "get_node_cache_info",
               .description = "Size and keys of the node's output cache.",
               .params = {workflow_id, node_id},
               .response = http::ResponseDoc::of(node_cache_info_record()),
               .handler = with_services(services, node_runs::get_node_cache_info)});
    group.add({.method = "DELETE",
               .path = "/{workflow_id}/nodes/{node_id}/cache",
               .operation = "clear_node_cache",
               .description = "Empties the node's output cache; status and outputs stay.",
               .params = {workflow_id, node_id},
               .status = 204,
               .handler = with_services(services, node_runs::clear_node_cache)});
    group.add(
        {.method = "GET",
         .path = "/{workflow_id}/nodes/{node_id}/compatible-connections",
         .operation = "get_compatible_connections",
         .description = "The edges that could leave the node for the other nodes.",
         .params = {workflow_id, node_id},
         .response = http::ResponseDoc::list_of(compatible_connection_response_record()),
         .handler = with_services(services, get_compatible_connections),
         .failures = {http::on<std::exception>(500, "Failed to get compatible connections: ")}});
    return group;
}

}  // namespace ombrel::api
