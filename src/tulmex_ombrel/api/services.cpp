// The service's one set of instances.
#include "tulmex_ombrel/api/services.hpp"

#include "tulmex_ombrel/api/render_cache.hpp"
#include "tulmex_ombrel/events/event_manager.hpp"
#include "tulmex_ombrel/integrations/tulmex_client.hpp"
#include "tulmex_ombrel/nodes/registry.hpp"
#include "tulmex_ombrel/workflow/engine.hpp"

namespace ombrel::api {

Services& process_services() {
    // Made on first use rather than when the library is loaded: the engine's store reads
    // WORKFLOW_STORAGE_TYPE, which the configuration file may set only after start.
    static auto* services = new Services{
        .registry = nodes::get_node_registry(),
        .events = events::get_event_manager(),
        .engine = *new workflow::ExecutionEngine(storage::get_workflow_storage()),
        .datasets = storage::dataset_storage_slot(),
        .workflows = storage::workflow_storage_slot(),
        .ui_store = storage::ui_store_storage_slot(),
        .tulmex = integrations::tulmex_client_slot(),
        .renders = render_cache(),
    };
    return *services;
}

http::Handler with_services(Services& services, ServicesHandler handler) {
    return [&services, handler](http::Request& req) { return handler(services, req); };
}

}  // namespace ombrel::api
