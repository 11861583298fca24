// Writes the OpenAPI document of an application with the catalog, the UI store and extension
// routes of test node types to the file named on the command line, for the validator test.
#include <fstream>
#include <iostream>

#include "extension_test_nodes.hpp"
#include "platform/http/application.hpp"
#include "platform/json/text.hpp"
#include "tulmex_ombrel/api/noderegistry.hpp"
#include "tulmex_ombrel/api/services.hpp"
#include "tulmex_ombrel/api/ui_store.hpp"
#include "tulmex_ombrel/api/workflow_dependencies.hpp"
#include "tulmex_ombrel/api/workflow_node_extensions.hpp"

int main(int argc, char** argv) {
    using namespace ombrel;
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " <output.json>\n";
        return 2;
    }
    nodes::NodeRegistry registry;
    testing::fill_extension_registry(registry);
    http::Application app({.title = "Catalog API", .version = "1.0.0"});
    app.include(api::make_noderegistry_router(registry));
    app.include(api::make_ui_store_router(api::process_services()));
    app.include(api::create_node_extensions_router(registry, api::get_execution_engine()));
    std::ofstream out(argv[1]);
    out << json::write(app.openapi());
    return out ? 0 : 1;
}
