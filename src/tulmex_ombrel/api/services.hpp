#pragma once
// The instances the route groups work with, in one object that the application assembly builds
// and hands to each make_*_router, so no handler reaches for a process-wide slot of its own.
//
//   Services& services = process_services();
//   app.include(make_workflow_core_router(services));
//
// A route group keeps the reference for the application's lifetime, so the object must
// outlive every application built over it. The stores are held as their slots, not as
// instances: the UI store's handlers take the slot's store at every request, so a reset or set
// takes effect with the next request, while the engine keeps the workflow store it was made
// with. Nothing here takes a lock but the render cache; the rest is used on the event loop's
// thread.
#include <boost/asio/awaitable.hpp>

#include "platform/http/route.hpp"
#include "tulmex_ombrel/storage/dataset_storage.hpp"
#include "tulmex_ombrel/storage/ui_store_storage.hpp"
#include "tulmex_ombrel/storage/workflow_storage.hpp"

namespace ombrel::nodes {
class NodeRegistry;
}
namespace ombrel::events {
class EventManager;
}
namespace ombrel::workflow {
class ExecutionEngine;
}
namespace ombrel::integrations {
class TulmexClientSlot;
}

namespace ombrel::api {

class RenderCache;

struct Services {
    nodes::NodeRegistry& registry;
    events::EventManager& events;
    workflow::ExecutionEngine& engine;
    storage::StoreSlot<storage::DataSetStorage>& datasets;
    storage::StoreSlot<storage::WorkflowStorage>& workflows;
    storage::StoreSlot<storage::UIStoreStorage>& ui_store;
    // The design-tool client and the settings it is made from.
    integrations::TulmexClientSlot& tulmex;
    // The rendered texts of node outputs (render_cache.hpp); thread-safe.
    RenderCache& renders;
};

// The service's one set: the process-wide registry, event manager, store slots, design-tool
// client and render cache, and the one engine, made here over the workflow slot's store. Made on
// first use (by create_app in the service) and never destroyed: the workflows the engine reaches
// hold nodes whose code lives in plug-ins.
Services& process_services();

// A route handler that works with the services it is given.
using ServicesHandler = boost::asio::awaitable<http::Response> (*)(Services&, http::Request&);
// `handler` as a route's handler, over `services` (which must outlive the route).
http::Handler with_services(Services& services, ServicesHandler handler);

}  // namespace ombrel::api
