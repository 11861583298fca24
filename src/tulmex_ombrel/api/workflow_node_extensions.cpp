// Deriving the node extension routes from the registry, and their handler.
#include "tulmex_ombrel/api/workflow_node_extensions.hpp"

#include <algorithm>
#include <cctype>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/http/response.hpp"
#include "tulmex_ombrel/api/services.hpp"
#include "tulmex_ombrel/api/store_failures.hpp"
#include "tulmex_ombrel/api/workflow_dependencies.hpp"
#include "tulmex_ombrel/workflow/engine.hpp"
#include "tulmex_ombrel/workflow/graph.hpp"

namespace ombrel::api {

namespace asio = boost::asio;
namespace bj = boost::json;
using http::Request;
using http::Response;
using nodes::NodeEndpointDefinition;

namespace {

// Builds one HTTP route for each custom endpoint that the registry's node types declare, all
// served by one handler. make_route stores what a route must know in a shared Target. At a
// request, handle finds the workflow and node, checks the node's type, finds the operation by
// name, calls it and checks its answer against the declared record. Failures are sorted by
// exception type, which the route's failure list turns into statuses. These two texts describe
// endpoints that bring no description of their own.
constexpr const char* BODY_HANDLER_DESCRIPTION =
    "Generated handler: validates the request body and calls the node's operation with it.";
constexpr const char* PLAIN_HANDLER_DESCRIPTION =
    "Generated handler: calls the node's operation, which takes no request body.";

std::string upper(std::string s) {
    // The cast to unsigned char matters: std::toupper has undefined behaviour for a negative char.
    // A method declared as "post" becomes "POST".
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

std::string failure_prefix(const std::string& handler_name) {
    return "Failed to execute " + handler_name + ": ";
}

// A refusal inside the operation is not passed through: it is a failure of the route.
class OperationRefused : public Error {
  public:
    using Error::Error;
};

// The operation answered with something its declared answer record refuses: a fault of the
// node type, not of the request, so the generic 500.
class AnswerDoesNotFit : public Error {
  public:
    using Error::Error;
};

// "smt_surrogate" + "predict" -> "smt_surrogate_predict": what generated clients name it by.
std::string readable_operation_id(const std::string& node_type, const NodeEndpointDefinition& def) {
    // Every character that is not a letter or digit becomes an underscore, so a type "smt" with
    // the path "fit/status" gives "smt_fit_status".
    std::string id = node_type + "_" + def.path;
    for (char& c : id)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return id;
}

// What one extension route knows; shared by the handler's copies.
struct Target {
    // The registry and the engine are not owned: both must outlive the routes. The type name and
    // the definition are copies, so a route does not depend on the registry's own lists for them.
    const nodes::NodeRegistry* registry;
    workflow::ExecutionEngine* engine;
    std::string node_type;
    NodeEndpointDefinition definition;
};

// Calls the operation and turns an HttpError from inside it into OperationRefused. Without that,
// an operation's own 400 would look like one of the refusals that handle throws itself. A 422 with
// the detail "bad" becomes the text "422: bad" behind the route's failure prefix, sent as 500.
asio::awaitable<bj::value> call_operation(const nodes::NodeOperation& op, nodes::WorkflowNode& node,
                                          const record::Record* body,
                                          workflow::WorkflowGraph& workflow) {
    try {
        // The co_await has to stay inside the try block, or an exception raised after a suspension
        // would miss the handler. The graph is passed only to operations that ask for it; others
        // get a null pointer.
        co_return co_await op.call(node, body, op.takes_workflow ? &workflow : nullptr);
    } catch (const http::HttpError& e) {
        throw OperationRefused(std::to_string(e.status()) + ": " + e.detail());
    }
}

// The target is taken by value so that the coroutine shares its ownership for as long as it runs,
// suspensions included.
asio::awaitable<Response> handle(std::shared_ptr<const Target> t, Request& req) {
    const std::string workflow_id = req.path_param("workflow_id");
    const std::string node_id = req.path_param("node_id");
    std::shared_ptr<workflow::WorkflowGraph> workflow =
        co_await t->engine->require_workflow(workflow_id);
    // Held here so that a node removed while the operation suspends stays alive until it ends.
    std::shared_ptr<nodes::WorkflowNode> node = workflow::require_node(*workflow, node_id);

    // The path names both a type and a node id, so the two can disagree. The check comes before
    // the operation lookup, so a node of another type gets a 400 and never has a like-named
    // operation called.
    const nodes::NodeClassPtr& cls = t->registry->get_node_class(t->node_type);
    if (!cls || !nodes::is_instance_of(*node, *cls))
        throw http::HttpError(400, "Node '" + node_id + "' is not of type '" + t->node_type + "'");

    const std::string& handler = t->definition.handler_name;
    // The operation is looked up by the name in the endpoint definition. A missing one is a 500,
    // not a 4xx, because the node type declared an endpoint that it does not provide.
    std::optional<nodes::NodeOperation> op = node->find_operation(handler);
    if (!op || !op->call)
        throw http::HttpError(500, "Node does not have handler method '" + handler + "'");

    // Null when the endpoint declares no request record or the request brought no body. Otherwise
    // it points into the request, so it is valid only while the request lives.
    const record::Record* body =
        t->definition.request_model && req.body_record ? &*req.body_record : nullptr;
    bj::value result = co_await call_operation(*op, *node, body, *workflow);

    // With a declared record, the validated form replaces the raw result and is what the client
    // gets; without one, the result is sent as the operation returned it.
    if (const auto& model = t->definition.response_model) {
        try {
            result = model->validate(result).to_json();
        } catch (const record::ValidationError& e) {
            // A type of its own because the route lists it as unmapped: the mismatch then ends as
            // the generic 500, not as the prefixed failure text that other exceptions get.
            throw AnswerDoesNotFit("The answer of " + handler + " does not fit " + model->name() +
                                   ": " + e.what());
        }
    }
    co_return http::json_response(200, result);
}

http::Route make_route(const nodes::NodeRegistry& registry, workflow::ExecutionEngine& engine,
                       const std::string& node_type, const NodeEndpointDefinition& def) {
    // Made once per route; the handler lambda captures the pointer, so its copies share one
    // constant target.
    auto target = std::make_shared<const Target>(Target{&registry, &engine, node_type, def});
    // Type "smt_surrogate" with path "predict" is served at
    // /{workflow_id}/smt_surrogate/{node_id}/predict below the group's prefix. An empty summary or
    // description counts as absent, so the summary here would fall back to "smt_surrogate -
    // predict". The failure list lets handle's own 400 and 500 through and prefixes other
    // exceptions.
    http::Route route{
        .method = upper(def.method),
        .path = "/{workflow_id}/" + node_type + "/{node_id}/" + def.path,
        .operation = "endpoint_handler",
        .operation_id = readable_operation_id(node_type, def),
        .summary =
            def.summary && !def.summary->empty() ? *def.summary : node_type + " - " + def.path,
        .description =
            def.description && !def.description->empty()
                ? *def.description
                : (def.request_model ? BODY_HANDLER_DESCRIPTION : PLAIN_HANDLER_DESCRIPTION),
        .tags = def.tags.empty() ? std::vector<std::string>{"Node: " + node_type} : def.tags,
        .params = {{.name = "workflow_id",
                    .location = http::ParamLocation::PATH,
                    .description = "Id of the workflow"},
                   {.name = "node_id",
                    .location = http::ParamLocation::PATH,
                    .description = "Id of the node in the workflow"}},
        .body = def.request_model,
        .handler = [target](Request& req) { return handle(target, req); },
        .failures = {http::unmapped<AnswerDoesNotFit>(), http::refusal(400), http::refusal(500),
                     http::on<std::exception>(500, failure_prefix(def.handler_name))},
    };
    if (def.response_model) route.response = http::ResponseDoc::of(def.response_model);
    return route;
}

}  // namespace

// The group's own tag is empty because each route brings its tags, from the definition or as
// "Node: " and the type. The registry is walked once, here, so a type registered later has no
// routes in this group.
http::RouteGroup create_node_extensions_router(const nodes::NodeRegistry& registry,
                                               workflow::ExecutionEngine& engine) {
    http::RouteGroup group("/workflows", "", {store_unavailable(), http::on<NotFound>(404)});
    for (const std::string& node_type : registry.list_nodes_with_custom_endpoints())
        for (const NodeEndpointDefinition& def : registry.get_custom_endpoints(node_type))
            group.add(make_route(registry, engine, node_type, def));
    return group;
}

// Takes both parts from the Services; the function above needs only a registry and an engine, so
// it can also be used without a Services object.
http::RouteGroup make_workflow_node_extensions_router(Services& services) {
    return create_node_extensions_router(services.registry, services.engine);
}

}  // namespace ombrel::api
