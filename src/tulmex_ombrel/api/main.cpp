// The application assembly: create_app, the root and health routes and the front end's place.
#include "tulmex_ombrel/api/main.hpp"

#include <unistd.h>
#include <array>
#include <boost/json.hpp>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "platform/http/response.hpp"
#include "platform/support/install_layout.hpp"
#include "tulmex_ombrel/api/data_files.hpp"
#include "tulmex_ombrel/api/designpool.hpp"
#include "tulmex_ombrel/api/noderegistry.hpp"
#include "tulmex_ombrel/api/other_instances.hpp"
#include "tulmex_ombrel/api/services.hpp"
#include "tulmex_ombrel/api/ui_store.hpp"
#include "tulmex_ombrel/api/workflow_connections.hpp"
#include "tulmex_ombrel/api/workflow_core.hpp"
#include "tulmex_ombrel/api/workflow_events.hpp"
#include "tulmex_ombrel/api/workflow_execution.hpp"
#include "tulmex_ombrel/api/workflow_node_extensions.hpp"
#include "tulmex_ombrel/api/workflow_nodes.hpp"
#include "tulmex_ombrel/api/workflow_surrogates.hpp"
#include "tulmex_ombrel/nodes/discovery.hpp"
#include "tulmex_ombrel/storage/dataset_storage.hpp"
#include "tulmex_ombrel/storage/ui_store_storage.hpp"

namespace ombrel::api {
namespace {

namespace bj = boost::json;

// The route groups' tags in mounting order, with what each holds.
std::vector<http::TagDoc> api_tags() {
    return {
        {"tulmex-proxy", "The design tool's runs and their design pools, converted to data sets"},
        {"Workflows", "Create, list, read, rename and delete workflows"},
        {"Workflow Nodes", "Nodes of a workflow: add, configure, run, read outputs and cache"},
        {"Workflow Connections", "Type-checked edges between nodes"},
        {"Workflow Execution", "Runs, status, execution order and data flow"},
        {"Surrogates", "The surrogate-model nodes of all workflows"},
        {"Workflow Events", "Live events of a workflow's runs as Server-Sent Events"},
        {"noderegistry", "The catalog of node types and their configuration schemas"},
        {"UI Store", "Small JSON texts the front end keeps under keys of its own"},
        {"Data Files", "CSV and JSON files sent from a browser, for file_input nodes to read"},
    };
}

// A record of constant strings, each field an enumeration of its one value, for the two fixed
// answers below; the values are what the answer holds.
record::RecordTypePtr constant_record(std::string name,
                                      std::initializer_list<std::array<const char*, 3>> members) {
    std::vector<record::Field> fields;
    for (const auto& [field, type_name, value] : members)
        fields.push_back({.name = field,
                          .type = record::enum_of(std::make_shared<const record::EnumType>(
                              record::EnumType{.name = type_name, .values = {value}})),
                          .default_value = value});
    return record::RecordType::make({.name = std::move(name), .fields = std::move(fields)});
}

const record::RecordTypePtr& root_record() {
    static const auto type =
        constant_record("RootResponse", {{"message", "ServiceName", "Tulmex Ombrel API"},
                                         {"docs", "DocsPath", "/docs"},
                                         {"redoc", "RedocPath", "/redoc"}});
    return type;
}

const record::RecordTypePtr& health_record() {
    static const auto type =
        constant_record("HealthResponse", {{"status", "HealthStatus", "healthy"}});
    return type;
}

void add_root_routes(http::Application& app) {
    app.add_route({
        .method = "GET",
        .path = "/",
        .operation = "root",
        .description = "Name of the service and where its API documentation lies.",
        .response = http::ResponseDoc::of(root_record()),
        .handler = [](http::Request&) -> boost::asio::awaitable<http::Response> {
            co_return http::json_response(root_record()->arrange({}));
        },
        .stateless = true,
    });
    app.add_route({
        .method = "GET",
        .path = "/health",
        .operation = "health_check",
        .description = "Answers whenever the server can answer at all.",
        .response = http::ResponseDoc::of(health_record()),
        .handler = [](http::Request&) -> boost::asio::awaitable<http::Response> {
            co_return http::json_response(health_record()->arrange({}));
        },
        .stateless = true,
    });
}

}  // namespace

std::filesystem::path frontend_directory() {
    const std::filesystem::path relative = std::filesystem::path("frontend") / "ombrelfrontend";
    if (support::running_from_build_tree()) return std::filesystem::current_path() / relative;
    auto data_dir = support::installed_data_directory() / relative;
    std::error_code ec;
    if (std::filesystem::is_directory(data_dir, ec)) return data_dir;
    return support::executable_directory() / relative;
}

void ensure_nodes_discovered() {
    static std::once_flag once;
    std::call_once(once, [] { nodes::discover_and_register_nodes(); });
}

std::unique_ptr<http::Application> create_app() {
    // The node framework and the shared instances come first: the extension routes are
    // derived from the filled registry.
    ensure_nodes_discovered();
    Services& services = process_services();
    // Made now rather than at their first request, so a store that cannot be opened stops the
    // start (StorageUnavailable) instead of failing requests later.
    services.ui_store.get();
    services.datasets.get();

    auto app = std::make_unique<http::Application>(http::AppInfo{
        .title = "Tulmex Ombrel API",
        .description = "REST API for managing engineering design data",
        .version = "1.0.0",
        .tags = api_tags(),
    });
    // Unset, only pages from this machine may read answers: any site a user of the service
    // visits could otherwise drive the API and read what it returns.
    const char* origins = std::getenv("CORS_ORIGINS");
    app->set_cors(origins ? http::CorsPolicy::from_origins_text(origins)
                          : http::CorsPolicy::local_origins());
    join_other_instances(services, *app);

    app->include(make_designpool_router(services));
    app->include(make_workflow_core_router(services));
    app->include(make_workflow_nodes_router(services));
    app->include(make_workflow_connections_router(services));
    app->include(make_workflow_execution_router(services));
    app->include(make_workflow_surrogates_router(services));
    app->include(make_workflow_events_router(services));
    app->include(make_noderegistry_router(services));
    app->include(make_ui_store_router(services));
    app->include(make_workflow_node_extensions_router(services));
    app->include(make_data_files_router());

    add_root_routes(*app);

    auto frontend = frontend_directory();
    std::error_code ec;
    if (std::filesystem::is_directory(frontend, ec)) app->mount_static("/frontend", frontend);
    return app;
}

}  // namespace ombrel::api
