// Attaching the event relay and the id arbiters when the workflows are in PostgreSQL.
#include "tulmex_ombrel/api/other_instances.hpp"

#include "platform/http/application.hpp"
#include "platform/pg/connection.hpp"
#include "tulmex_ombrel/api/id_allocator.hpp"
#include "tulmex_ombrel/api/services.hpp"
#include "tulmex_ombrel/events/event_manager.hpp"
#include "tulmex_ombrel/events/postgres_event_relay.hpp"
#include "tulmex_ombrel/storage/id_numbers_postgres.hpp"
#include "tulmex_ombrel/storage/storage_unavailable.hpp"
#include "tulmex_ombrel/storage/workflow_postgres.hpp"
#include "tulmex_ombrel/workflow/engine.hpp"

namespace ombrel::api {

namespace {

// The callback owns a share of the database, so it stays usable for as long as the allocator holds
// it. `space` names the number series, which keeps claims for workflow ids apart from those for
// node ids.
IdAllocator::Arbiter arbiter(std::shared_ptr<storage::PostgresDatabase> db, std::string space) {
    return [db = std::move(db), space = std::move(space)](std::int64_t wanted) {
        return storage::claim_id_number(*db, space, wanted);
    };
}

}  // namespace

void join_other_instances(Services& services, http::Application& app) {
    // The cast is also the test: it gives null for any other kind of store, and for no store at
    // all.
    auto store =
        std::dynamic_pointer_cast<storage::PostgresWorkflowStorage>(services.engine.storage());
    if (!store) return;
    const std::shared_ptr<storage::PostgresDatabase>& db = store->database();

    std::shared_ptr<events::PostgresEventRelay> relay;
    events::PostgresEventRelay::Options options;
    options.url = db->url();
    try {
        relay = events::PostgresEventRelay::open(services.events, std::move(options));
    } catch (const std::exception& e) {
        // At this point neither set_relay nor set_arbiter has been called, so a failed open leaves
        // the id allocators without arbiters. The URL may hold a password and enters the message
        // only through redact_password.
        throw storage::StorageUnavailable("Cannot share events through the PostgreSQL database " +
                                          pg::redact_password(db->url()) + ": " + e.what());
    }
    services.events.set_relay(relay);

    workflow_ids().set_arbiter(arbiter(db, "workflow_ids"));
    node_ids().set_arbiter(arbiter(db, "node_ids"));

    // The hook shares ownership of the store but refers to the event manager, so `services` must
    // outlive the hook's run.
    app.add_stop_hook([&events = services.events, store] {
        events.stop_relay();
        store->stop_listening();
    });
}

}  // namespace ombrel::api
