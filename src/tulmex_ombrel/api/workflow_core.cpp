// The workflow endpoints' handlers and routes.
#include "tulmex_ombrel/api/workflow_core.hpp"

#include <boost/json/array.hpp>
#include <boost/json/value_to.hpp>

#include "tulmex_ombrel/api/id_allocator.hpp"
#include "tulmex_ombrel/api/render_cache.hpp"
#include "tulmex_ombrel/api/services.hpp"
#include "tulmex_ombrel/api/store_failures.hpp"
#include "tulmex_ombrel/api/workflow_dependencies.hpp"
#include "tulmex_ombrel/api/workflow_lookup.hpp"
#include "tulmex_ombrel/workflow/engine.hpp"
#include "tulmex_ombrel/workflow/graph.hpp"

namespace ombrel::api {

namespace asio = boost::asio;
namespace bj = boost::json;
using http::HttpError;
using http::Request;
using http::Response;

namespace {

// Turns workflow requests into calls on the execution engine and its graphs into JSON answers. The
// route table at the end pairs each handler with its path, body record and failure mappings;
// with_services supplies the shared Services. A body is validated before its handler runs, so
// handlers read it without checks of their own. They hold no state: graphs come from the engine at
// each request, and workflow_response shapes each one. A missing workflow leaves as NotFound,
// which the group maps to 404.
asio::awaitable<Response> create_workflow(Services& services, Request& req) {
    // Dereferenced without a test because the POST route declares a body record; a route without
    // one must not reuse this handler.
    const record::Record& body = *req.body_record;
    const std::string workflow_id = co_await workflow_ids().claim();
    workflow::WorkflowMetadata metadata{
        .name = body.get_string("name"),
        .description = body.get_optional_string("description"),
        .tags = bj::value_to<std::vector<std::string>>(body.get("tags"))};
    // The answer is filled from the graph that the engine hands back, not from the request, so its
    // status, times and counts are the engine's own.
    auto created = co_await services.engine.create_workflow(workflow_id, metadata);
    co_return http::json_response(201, workflow_response(*created, workflow_id));
}

asio::awaitable<Response> list_workflows(Services& services, Request&) {
    auto& engine = services.engine;
    bj::array answer;
    // Only the ids are listed here and each graph is fetched by its own co_await, so the list is
    // no snapshot: changes made between two fetches can show in the later entries.
    const std::vector<std::string> ids = co_await engine.list_workflows();
    for (const std::string& id : ids) {
        // A workflow deleted between the listing and its fetch is left out.
        if (auto found = co_await engine.get_workflow(id))
            answer.emplace_back(workflow_response(*found, id));
    }
    co_return http::json_response(200, answer);
}

asio::awaitable<Response> get_workflow(Services& services, Request& req) {
    const std::string& id = req.path_param("workflow_id");
    // Throws NotFound for an unknown id, so the pointer can be used below without a test.
    auto found = co_await services.engine.require_workflow(id);
    co_return http::json_response(200, workflow_response(*found, id));
}

asio::awaitable<Response> update_workflow(Services& services, Request& req) {
    const std::string& id = req.path_param("workflow_id");
    const record::Record& body = *req.body_record;
    // A member that is absent or null reaches the engine as an empty optional and leaves that
    // field alone: a body with only a name keeps the old description. Tags are not passed and
    // cannot be changed by this route.
    auto updated = co_await services.engine.update_workflow(
        id, body.get_optional_string("name"), body.get_optional_string("description"));
    co_return http::json_response(200, workflow_response(*updated, id));
}

asio::awaitable<Response> delete_workflow(Services& services, Request& req) {
    const std::string& id = req.path_param("workflow_id");
    // Comes before the delete is known to succeed, so a request for an unknown id also passes here
    // before it gets its 404.
    services.renders.forget_workflow(id);
    // The engine reports a missing workflow by returning false here, unlike require_workflow,
    // which throws; the throw below gives both the same 404.
    if (!co_await services.engine.delete_workflow(id))
        throw NotFound("Workflow '" + id + "' not found");
    co_return http::empty_response(204);
}

}  // namespace

http::RouteGroup make_workflow_core_router(Services& services) {
    // These two mappings hold for the whole group; create and update add a mapping of their own.
    http::RouteGroup group("/workflows", "Workflows",
                           {store_unavailable(), http::on<NotFound>(404)});
    // The status declared here repeats the 201 that create_workflow sends; change both together.
    group.add({.method = "POST",
               .path = "/",
               .operation = "create_workflow",
               .description = "Creates an empty workflow under an id made from the clock.",
               .body = create_workflow_request_record(),
               .response = http::ResponseDoc::of(workflow_response_record()),
               .status = 201,
               .handler = with_services(services, create_workflow),
               .failures = {http::on<std::exception>(400, "Failed to create workflow: ")}});
    group.add({.method = "GET",
               .path = "/",
               .operation = "list_workflows",
               .description = "Lists every workflow in the order of creation.",
               .response = http::ResponseDoc::list_of(workflow_response_record()),
               .handler = with_services(services, list_workflows)});
    group.add({.method = "GET",
               .path = "/{workflow_id}",
               .operation = "get_workflow",
               .description = "Reads one workflow.",
               .params = {workflow_id_param()},
               .response = http::ResponseDoc::of(workflow_response_record()),
               .handler = with_services(services, get_workflow)});
    group.add({.method = "PATCH",
               .path = "/{workflow_id}",
               .operation = "update_workflow",
               .description = "Changes the name and/or description; null members leave a field "
                              "as it is.",
               .params = {workflow_id_param()},
               .body = update_workflow_request_record(),
               .response = http::ResponseDoc::of(workflow_response_record()),
               .handler = with_services(services, update_workflow),
               .failures = {http::on<std::exception>(400, "Failed to update workflow: ")}});
    // Declares no response record, in step with the handler's empty 204 answer.
    group.add({.method = "DELETE",
               .path = "/{workflow_id}",
               .operation = "delete_workflow",
               .description = "Removes the workflow from the store; open event streams stay open "
                              "and a run in progress goes on to its end.",
               .params = {workflow_id_param()},
               .status = 204,
               .handler = with_services(services, delete_workflow)});
    return group;
}

}  // namespace ombrel::api
